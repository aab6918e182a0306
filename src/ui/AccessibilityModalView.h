#pragma once

#include "support/Scheduler.h"

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace kelto {

// Explains why Kelto needs permission to type into other applications and leads the user to
// grant it. While shown it re-reads the trust state every 0.8 s and, once the permission
// appears, closes itself 1.2 s later so the granted state is seen first.
class AccessibilityModalView : public QWidget {
    Q_OBJECT
public:
    static constexpr double kPollInterval = 0.8;
    static constexpr double kDismissDelay = 1.2;

    explicit AccessibilityModalView(std::function<void()> onDismiss, QWidget* parent = nullptr);
    ~AccessibilityModalView() override;

    bool isTrusted() const { return isTrusted_; }
    QString titleText() const;
    QString statusText() const;
    QPushButton* laterButton() const { return laterButton_; }
    QPushButton* openSettingsButton() const { return openButton_; }

protected:
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    void tick();
    void schedulePoll();
    void refresh();

    std::function<void()> onDismiss_;
    bool isTrusted_ = false;
    TaskHandle poll_;
    TaskHandle dismiss_;
    QLabel* symbol_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* laterButton_ = nullptr;
    QPushButton* openButton_ = nullptr;
};

} // namespace kelto
