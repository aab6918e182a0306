#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>

namespace kelto::pill {

// Where every part of the pill goes in a widget of a given size, in widget coordinates (origin
// top left). Pure arithmetic: the widget paints, places its child widgets and reports geometry
// from this one place. Parts of the other form are null rectangles.
struct Layout {
    // The push-to-talk form.
    QRectF quickCapsule;

    // The standard form: the action pill at the bottom, the bubble stacked above it.
    QRectF actionPill;
    QRectF actionBars; // the level bars inside the action pill
    QPointF closeButton;
    QPointF pasteButton;
    QRectF bubble;
    // The bubble's header row: the brand mark at its left, the title, the language button at its right.
    QPointF brandMark;
    QRectF title;
    double headerTop = 0;
    double headerRight = 0;  // the language button ends here
    QRectF transcriptArea;   // between header and divider
    QRectF transcriptEditor; // the text view inside it
    QRectF divider;
    double footerMiddle = 0; // the footer row's vertical centre
    QPointF footerDot;
    QRectF statusText;
    QRectF wordCountText;
};

inline constexpr int kQuickBarCount = 6;
inline constexpr int kActionBarCount = 8;
inline constexpr double kBarSpacing = 4;
inline constexpr double kStackSpacing = 8;
inline constexpr double kBubbleWidth = 360;
inline constexpr double kBubbleHeight = 172;

Layout layout(const QSizeF& size, bool quickMode);

} // namespace kelto::pill
