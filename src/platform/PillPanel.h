#pragma once

#include <QRect>
#include <QRectF>

#include <optional>

namespace kelto {

// The floating panel that holds the dictation pill. Coordinates are the desktop's (origin top
// left, y grows downwards), in device-independent pixels.
class PillPanel {
public:
    virtual ~PillPanel() = default;
    // Picks the screen the pill opens on, the main screen from now on: the one that shows most
    // of the target window (`targetWindowFrame` in the window system's pixels), else the one
    // under the mouse pointer, else the primary screen.
    virtual void chooseScreen(const std::optional<QRect>& targetWindowFrame) = 0;
    // The visible frame of the main screen (without panels and docks); none without a screen.
    virtual std::optional<QRectF> mainScreenVisibleFrame() const = 0;
    // Sets the frame without animation and redraws.
    virtual void setFrame(const QRectF& frame) = 0;
    // Centres the panel horizontally 60 pixels above the bottom of the visible frame and brings
    // it to the front without taking the keyboard focus.
    virtual void showPillAtBottom() = 0;
    // Hides the panel.
    virtual void orderOut() = 0;
};

} // namespace kelto
