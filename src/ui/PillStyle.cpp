/*
 * Supplies the pill's fonts, level-bar heights, hit areas, word count and surface painting as free
 * functions that keep no state between calls. The painting functions save and restore the painter,
 * so the caller's settings survive.
 */
#include "ui/PillStyle.h"

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <array>

namespace kelto::pill {

namespace {
constexpr std::array<double, 6> kBarMultipliers{0.75, 1.15, 1.55, 1.45, 1.05, 0.7};
} // namespace

QFont font(double size, QFont::Weight weight, bool monospaced)
{
    QFont f = monospaced ? QFont(QStringLiteral("DejaVu Sans Mono")) : QFont();
    if (monospaced)
        f.setStyleHint(QFont::Monospace);
    f.setPixelSize(qRound(size));
    f.setWeight(weight);
    return f;
}

// The bounds test comes before the access, so barHeight can rely on it and give a bar without a
// band the minimum height.
bool barIsActive(int index, const QVector<float>& bands)
{
    return index >= 0 && index < bands.size() && bands[index] > kBarActiveThreshold;
}

double barHeight(int index, const QVector<float>& bands)
{
    if (!barIsActive(index, bands))
        return kBarMinHeight;
    // The multipliers repeat after six bars, so bar 7 uses 1.15. A level of 1.0 at bar 2 adds 14.5
    // * 1.55 = 22.475 to the minimum before clamping.
    const double h = double(bands[index]) * 14.5 * kBarMultipliers[size_t(index % 6)] + kBarMinHeight;
    return std::clamp(h, kBarMinHeight, kBarMaxHeight);
}

bool hitTest(const QSizeF& size, const QPointF& point, bool quickMode, bool controllerAlive)
{
    if (!controllerAlive)
        return true;
    // Here y counts upwards from the bottom edge. The lower band ends at 85 and the bubble's
    // starts at 65, so they overlap and leave no gap.
    const double w = size.width(), h = size.height(), x = point.x(), y = point.y();
    const double p = quickMode ? 100 : 260;
    if ((w - p) / 2 <= x && x <= (w + p) / 2 && 0 <= y && y <= 85)
        return true;
    if (!quickMode && (w - kBubbleBandWidth) / 2 <= x && x <= (w + kBubbleBandWidth) / 2 && 65 <= y && y <= h)
        return true;
    return false;
}

bool hitTestTopLeft(const QSizeF& size, const QPointF& point, bool quickMode, bool controllerAlive)
{
    return hitTest(size, QPointF(point.x(), size.height() - point.y()), quickMode, controllerAlive);
}

qint64 wordCount(const QString& text)
{
    qint64 n = 0;
    // Runs of spaces yield empty pieces, which are skipped: "a  b" counts 2.
    for (const auto& piece : QStringView(text).split(QLatin1Char(' ')))
        if (!piece.isEmpty())
            ++n;
    return n;
}

QString wordCountText(const QString& text) { return QStringLiteral("%1 words").arg(wordCount(text)); }

void paintShadow(QPainter& painter, const QPainterPath& shape, const Shadow& shadow)
{
    if (shadow.radius <= 0 || shadow.colour.alpha() == 0)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(0, shadow.dy);
    // Rings of decreasing opacity stand in for a Gaussian blur of the outline.
    const int steps = std::max(4, int(shadow.radius / 2));
    for (int i = steps; i >= 1; --i) {
        const double t = double(i) / steps;
        QColor c = shadow.colour;
        c.setAlphaF(float(shadow.colour.alphaF() * (1.0 - t) * (1.0 - t) / steps * 3.0));
        // The pen straddles the outline, so twice the distance is needed to reach it outwards. The
        // widest ring has t = 1 and therefore no opacity, which fades the edge to nothing.
        painter.setPen(QPen(c, shadow.radius * t * 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(shape);
    }
    painter.restore();
}

void paintSurface(QPainter& painter, const QPainterPath& shape, const QVector<Shadow>& shadows)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Shadows go first because their rings also reach inside the shape, where the fills then paint
    // over them.
    for (const auto& s : shadows)
        paintShadow(painter, shape, s);
    painter.setPen(Qt::NoPen);
    painter.setBrush(surfaceFill());
    painter.drawPath(shape);
    painter.setBrush(QColor(0, 0, 0, 77));
    painter.drawPath(shape);
    const QRectF r = shape.boundingRect();
    QLinearGradient border(r.topLeft(), r.bottomLeft());
    border.setColorAt(0, DT::borderTop());
    border.setColorAt(1, DT::borderBot());
    painter.setPen(QPen(QBrush(border), 1.3));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
    painter.restore();
}

} // namespace kelto::pill
