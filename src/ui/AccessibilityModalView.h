#pragma once

#include "platform/InputMethods.h"
#include "support/Scheduler.h"

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace kelto {

class AccessibilityPermissions;

// Explains why Kelto needs permission to type into other applications and shows, in the window
// itself, the steps that grant it in this session. While shown it re-reads the trust state every 0.8 s and, once the permission
// appears, closes itself 1.2 s later so the granted state is seen first.
class AccessibilityModalView : public QWidget {
    Q_OBJECT
public:
    static constexpr double kPollInterval = 0.8;
    static constexpr double kDismissDelay = 1.2;
    static constexpr int kWidth = 480;
    static constexpr int kMinimumHeight = 430;

    // `trust` and `scheduler` outlive the view.
    AccessibilityModalView(AccessibilityPermissions& trust, Scheduler& scheduler, std::function<void()> onDismiss,
                           QWidget* parent = nullptr);

    bool isTrusted() const { return isTrusted_; }
    QString titleText() const;
    QString statusText() const;
    QPushButton* laterButton() const { return laterButton_; }
    // Reads the trust state at once ("Check Again"): the steps to grant it are in the window.
    QPushButton* checkAgainButton() const { return openButton_; }
    // The height the content needs at the window's fixed width (480).
    int heightForWidth(int width) const override;
    bool hasHeightForWidth() const override { return true; }
    QSize sizeHint() const override;

signals:
    // The texts changed; the window fits its height again.
    void contentChanged();

protected:
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    void tick();
    void schedulePoll();
    void refresh();
    // Wayland sessions: one row per road, the method in use or, for a missing one, why and the
    // steps; rebuilt when a check finds other methods.
    void showMethods();

    AccessibilityPermissions& trust_;
    Scheduler& scheduler_;
    std::function<void()> onDismiss_;
    bool isTrusted_ = false;
    TaskHandle poll_;
    TaskHandle dismiss_;
    QLabel* symbol_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* laterButton_ = nullptr;
    QPushButton* openButton_ = nullptr;
    QWidget* methodsBox_ = nullptr;
    std::optional<InputMethods> methods_;
};

} // namespace kelto
