/*
 * Loads the brand images and recolours the mark for painting. The accessors get their images
 * through AppBrand::load and keep the result in a function-local static, even a null one, so a
 * failed load is not tried again. BrandMark holds only a colour and asks tintedMark for a fresh
 * picture at each paint.
 */
#include "ui/AppBrand.h"

#include "support/DataDirectories.h"

#include <QFile>
#include <QPainter>

// The compiled-in resources live in a static library; make sure they are registered.
static void initBrandResources() { Q_INIT_RESOURCE(resources); }

namespace kelto {

// Q_INIT_RESOURCE cannot be used inside a namespace, so the macro sits in a file-level function
// that this one wraps.
void ensureResources() { initBrandResources(); }

QPixmap AppBrand::load(const QString& name)
{
    initBrandResources();
    const QString file = name + QStringLiteral(".png");
    for (const QString& dir : QStringList{QStringLiteral(":/kelto")} + dataDirectories()) {
        const QString path = dir + QLatin1Char('/') + file;
        // A file that exists but cannot be decoded does not end the search; the next directory is
        // tried.
        if (QFile::exists(path)) {
            QPixmap pixmap(path);
            if (!pixmap.isNull())
                return pixmap;
        }
    }
    return {};
}

const QPixmap& AppBrand::icon()
{
    static const QPixmap pixmap = load(QStringLiteral("AppIcon"));
    return pixmap;
}

const QPixmap& AppBrand::mark()
{
    static const QPixmap pixmap = load(QStringLiteral("AppLogoTransparent"));
    return pixmap;
}

const QPixmap& AppBrand::logo()
{
    static const QPixmap pixmap = load(QStringLiteral("LogoHorizontal"));
    return pixmap;
}

const QIcon& AppBrand::menuBarIcon()
{
    static const QIcon icon = [] {
        QIcon result;
        if (AppBrand::icon().isNull())
            return result;
        for (int side : {16, 18, 22, 24, 32, 48, 64})
            result.addPixmap(AppBrand::icon().scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        return result;
    }();
    return icon;
}

QPixmap tintedMark(const QColor& colour, const QSize& size, qreal devicePixelRatio)
{
    const QPixmap& source = AppBrand::mark();
    // Sizes are in physical pixels, positions in logical ones. For 20 x 20 at ratio 2 the canvas
    // is 40 x 40; a mark twice as wide as high scales to 40 x 20 and is drawn at (0, 5).
    QPixmap out(size * devicePixelRatio);
    out.setDevicePixelRatio(devicePixelRatio);
    out.fill(Qt::transparent);
    if (source.isNull())
        return out;
    const QPixmap scaled = source.scaled(size * devicePixelRatio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPainter p(&out);
    const QPointF at((out.width() - scaled.width()) / 2.0 / devicePixelRatio,
                     (out.height() - scaled.height()) / 2.0 / devicePixelRatio);
    QPixmap s = scaled;
    s.setDevicePixelRatio(devicePixelRatio);
    p.drawPixmap(at, s);
    // SourceIn takes the new colour but keeps the alpha already drawn, so the fill has to follow
    // the mark.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(QRectF(QPointF(0, 0), QSizeF(size)), colour);
    return out;
}

BrandMark::BrandMark(const QColor& colour, QWidget* parent) : QWidget(parent), colour_(colour)
{
    setAccessibleName(QString());
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void BrandMark::setColour(const QColor& colour)
{
    colour_ = colour;
    update();
}

void BrandMark::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.drawPixmap(0, 0, tintedMark(colour_, size(), devicePixelRatioF()));
}

} // namespace kelto
