#pragma once

#include "platform/PillPanel.h"

#include <QWidget>

class QLabel;

namespace kelto::linux_platform {

// A plain always-on-top panel showing the live transcript, for builds without the dictation
// pill: a frameless tool window that never takes the keyboard focus.
class MinimalPillPanel final : public QWidget, public PillPanel {
    Q_OBJECT
public:
    explicit MinimalPillPanel(QWidget* parent = nullptr);

    void setText(const QString& text);

    std::optional<QRectF> mainScreenVisibleFrame() const override;
    void setFrame(const QRectF& frame) override;
    void showPillAtBottom() override;
    void orderOut() override;

private:
    QLabel* label_;
};

} // namespace kelto::linux_platform
