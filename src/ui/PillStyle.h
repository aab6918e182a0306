#pragma once

#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QVector>

class QPainter;

namespace kelto::pill {

// Colour tokens: all white at some opacity.
struct DT {
    static QColor accent() { return QColor(255, 255, 255); }
    static QColor accentGlow() { return white(0.18); }
    static QColor borderTop() { return white(0.32); }
    static QColor borderBot() { return white(0.12); }
    static QColor textPrimary() { return QColor(255, 255, 255); }
    static QColor textMuted() { return white(0.45); }
    static QColor white(double opacity)
    {
        QColor c(255, 255, 255);
        c.setAlphaF(float(opacity));
        return c;
    }
};

// A font of `size` device-independent pixels (sizes here are in points of a 72-per-inch
// design, drawn one point to one pixel).
QFont font(double size, QFont::Weight weight, bool monospaced = false);

// Panel sizes of the two forms.
inline constexpr QSizeF kQuickPanelSize{120, 50};
inline constexpr QSizeF kStandardPanelSize{480, 260};

// Level bars.
inline constexpr double kBarWidth = 3.5;
inline constexpr double kBarMinHeight = 3.5;
inline constexpr double kBarMaxHeight = 18.0;
inline constexpr double kBarActiveThreshold = 0.04;
// A bar is lit when its band exists and is above the threshold.
bool barIsActive(int index, const QVector<float>& bands);
// The bar's resting height in points for the given bands.
double barHeight(int index, const QVector<float>& bands);
// The band index bar `bar` of the action pill shows (bars 6 and 7 repeat 0 and 1).
inline int actionPillBandIndex(int bar) { return bar % 6; }

// Width of the band above the action pill that belongs to the pill (the bubble and the banner
// must lie within it: outside it the window has no shape).
inline constexpr double kBubbleBandWidth = 460;

// Whether a click at `point` belongs to the pill. `point` has its origin at the bottom left of
// a view of size `size`, y upwards. `controllerAlive` false makes every point a hit.
bool hitTest(const QSizeF& size, const QPointF& point, bool quickMode, bool controllerAlive = true);
// The same for a point in widget coordinates (origin top left, y downwards).
bool hitTestTopLeft(const QSizeF& size, const QPointF& point, bool quickMode, bool controllerAlive = true);

// Words: the non-empty pieces of `text` split at space characters (line breaks do not separate).
qint64 wordCount(const QString& text);
QString wordCountText(const QString& text);

// The common surface of every pill part: a dark translucent fill (there is no blur behind
// windows on this platform) under a black layer at 0.3, and the 1.3-point border of a vertical
// gradient from borderTop to borderBot. `shadow` adds a soft drop shadow first.
struct Shadow {
    QColor colour;
    double radius = 0;
    double dy = 0;
};
void paintSurface(QPainter& painter, const QPainterPath& shape, const QVector<Shadow>& shadows = {});
// A blurred shadow of `shape`, approximated by concentric strokes.
void paintShadow(QPainter& painter, const QPainterPath& shape, const Shadow& shadow);

// The fill under the black layer where there is no blur.
inline QColor surfaceFill() { return QColor(38, 38, 44, 215); }

} // namespace kelto::pill
