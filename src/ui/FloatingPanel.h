#pragma once

#include "platform/PillPanel.h"
#include "ui/SpringAnimator.h"

#include <QList>
#include <QPointer>
#include <QRect>
#include <QRectF>
#include <QScreen>
#include <QWidget>

#include <functional>
#include <optional>

namespace kelto {

// The borderless window that carries the dictation pill: always on top, translucent, shown
// without taking the keyboard focus. It takes the focus only once the user clicks into the
// transcript, and gives it up again when hidden. Clicks outside the pill's visible parts reach
// the windows below: the hit-test rule becomes the window's input region.
class FloatingPanel : public QWidget, public PillPanel {
    Q_OBJECT
public:
    explicit FloatingPanel(Scheduler& scheduler, QWidget* parent = nullptr);

    // Hosts `content` filling the panel.
    void setContentWidget(QWidget* content);
    QWidget* contentWidget() const { return content_; }

    // The hit test in widget coordinates (origin top left). Null: every point is a hit.
    using HitTest = std::function<bool(const QSizeF& size, const QPointF& point)>;
    void setHitTestCallback(HitTest callback);
    bool hitTest(const QPointF& point) const;
    // Recomputes the input region (call when the hit test's inputs change).
    void updateInputRegion();
    QRegion inputRegion() const { return inputRegion_; }

    // A screen as the choice below sees it: its geometry in device-independent pixels and its
    // scale. In the window system's pixels it starts at the same origin (Qt scales each screen
    // about its own origin) and is `devicePixelRatio` times as large.
    struct ScreenGeometry {
        QRect geometry;
        qreal devicePixelRatio = 1;
        QRect nativeGeometry() const;
    };
    // Which of `screens` the pill opens on: the one that shows the largest part of the target
    // window (window-system pixels), else the one that holds the pointer (device-independent
    // pixels); none when neither decides (the primary screen then).
    static std::optional<qsizetype> chooseScreenIndex(const QList<ScreenGeometry>& screens,
                                                      const std::optional<QRect>& targetWindowFrame,
                                                      const std::optional<QPoint>& pointer);

    void chooseScreen(const std::optional<QRect>& targetWindowFrame) override;
    QScreen* chosenScreen() const;
    // The visible frame of the chosen screen (the primary one until a choice), none without a screen.
    std::optional<QRectF> mainScreenVisibleFrame() const override;
    void setFrame(const QRectF& frame) override;
    // Centred horizontally, 60 points above the bottom of the visible frame, in front, not focused.
    void showPillAtBottom() override;
    void orderOut() override;

    // Lets the panel take the keyboard focus. Called when a press lands on a child that takes
    // the focus on click (the transcript); presses elsewhere leave the focus where it is.
    void becomeKey();
    bool acceptsFocus() const { return acceptsFocus_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    void setAcceptsFocus(bool accepts);
    // Puts the window on the chosen screen before its frame is set there.
    void moveToChosenScreen();

    QPointer<QScreen> chosenScreen_;
    QWidget* content_ = nullptr;
    HitTest hitTest_;
    QRegion inputRegion_;
    bool acceptsFocus_ = false;
    // Fades the pill in each time it is shown.
    SpringAnimator appearance_;
};

} // namespace kelto
