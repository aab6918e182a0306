#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QWidget>

namespace kelto {

// Registers the compiled-in resources (images, licence texts) once.
void ensureResources();

// The brand images, each read once on first use.
class AppBrand {
public:
    // "AppIcon": the application icon.
    static const QPixmap& icon();
    // "AppLogoTransparent": the mark alone on a transparent background.
    static const QPixmap& mark();
    // "LogoHorizontal": the mark and the name.
    static const QPixmap& logo();
    // The status item's icon. Tray hosts do not recolour template images, so the icon carries
    // its own dark plate to stay visible on light and dark panels.
    static const QIcon& menuBarIcon();
    static QString menuBarIconDescription() { return QStringLiteral("Kelto dictation"); }

    // `name` + ".png" from the compiled-in resources, then the installed data directory, then
    // the source tree's resources. A null pixmap when none has it.
    static QPixmap load(const QString& name);
};

// The mark as a single-colour shape, scaled to fit. Hidden from accessibility.
class BrandMark : public QWidget {
public:
    explicit BrandMark(const QColor& colour, QWidget* parent = nullptr);
    void setColour(const QColor& colour);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor colour_;
};

// The mark recoloured to `colour` (its alpha kept), at `size` device-independent pixels.
QPixmap tintedMark(const QColor& colour, const QSize& size, qreal devicePixelRatio = 1.0);

} // namespace kelto
