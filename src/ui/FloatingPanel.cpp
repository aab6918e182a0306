#include "ui/FloatingPanel.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace kelto {

FloatingPanel::FloatingPanel(Scheduler& scheduler, QWidget* parent)
    : QWidget(parent,
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                  Qt::NoDropShadowWindowHint),
      appearance_(scheduler, 1, 0.28, 0.72, 1.0)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_X11NetWmWindowTypeUtility);
    setAutoFillBackground(false);
    setWindowTitle(QStringLiteral("Kelto Dictation"));
    appearance_.onFrame = [this] { setWindowOpacity(std::clamp(appearance_.value(0), 0.0, 1.0)); };
    resize(480, 260);
    // Presses reach the children first; watch them to learn when a text field was clicked.
    qApp->installEventFilter(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void FloatingPanel::setContentWidget(QWidget* content)
{
    if (content_)
        content_->deleteLater();
    content_ = content;
    if (content_)
        layout()->addWidget(content_);
    updateInputRegion();
}

void FloatingPanel::setHitTestCallback(HitTest callback)
{
    hitTest_ = std::move(callback);
    updateInputRegion();
}

bool FloatingPanel::hitTest(const QPointF& point) const { return !hitTest_ || hitTest_(QSizeF(size()), point); }

void FloatingPanel::updateInputRegion()
{
    // The rule is made of axis-aligned bands, so sampling it at whole pixels is exact.
    QRegion region;
    if (!hitTest_) {
        region = QRegion(rect());
    } else {
        for (int y = 0; y < height(); ++y) {
            int runStart = -1;
            for (int x = 0; x <= width(); ++x) {
                const bool in = x < width() && hitTest(QPointF(x + 0.5, y + 0.5));
                if (in && runStart < 0)
                    runStart = x;
                if (!in && runStart >= 0) {
                    region += QRect(runStart, y, x - runStart, 1);
                    runStart = -1;
                }
            }
        }
    }
    inputRegion_ = region;
    // On X11 the mask is the window's shape, which is also its input region; the pill draws
    // nothing of substance outside it.
    setMask(region);
}

QRect FloatingPanel::ScreenGeometry::nativeGeometry() const
{
    return QRect(geometry.topLeft(), (QSizeF(geometry.size()) * devicePixelRatio).toSize());
}

std::optional<qsizetype> FloatingPanel::chooseScreenIndex(const QList<ScreenGeometry>& screens,
                                                          const std::optional<QRect>& targetWindowFrame,
                                                          const std::optional<QPoint>& pointer)
{
    if (targetWindowFrame) {
        std::optional<qsizetype> best;
        qint64 bestArea = 0;
        for (qsizetype i = 0; i < screens.size(); ++i) {
            const QRect shown = screens[i].nativeGeometry().intersected(*targetWindowFrame);
            const qint64 area = qint64(shown.width()) * shown.height();
            if (!shown.isEmpty() && area > bestArea) {
                best = i;
                bestArea = area;
            }
        }
        if (best)
            return best;
    }
    if (pointer)
        for (qsizetype i = 0; i < screens.size(); ++i)
            if (screens[i].geometry.contains(*pointer))
                return i;
    return std::nullopt;
}

void FloatingPanel::chooseScreen(const std::optional<QRect>& targetWindowFrame)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    QList<ScreenGeometry> geometries;
    for (QScreen* screen : screens)
        geometries.append({screen->geometry(), screen->devicePixelRatio()});
    const auto index = chooseScreenIndex(geometries, targetWindowFrame, QCursor::pos());
    chosenScreen_ = index ? screens[*index] : QGuiApplication::primaryScreen();
}

QScreen* FloatingPanel::chosenScreen() const
{
    return chosenScreen_ ? chosenScreen_.data() : QGuiApplication::primaryScreen();
}

std::optional<QRectF> FloatingPanel::mainScreenVisibleFrame() const
{
    QScreen* screen = chosenScreen();
    if (!screen)
        return std::nullopt;
    return QRectF(screen->availableGeometry());
}

void FloatingPanel::moveToChosenScreen()
{
    // A geometry alone does not carry the window to another screen: when it is applied the window
    // changes screens, and on some Qt versions that change puts the window's previous place and
    // size back into the widget (the native window lands right, the widget keeps the old frame,
    // its layout and input region with it). Changing the screen first, while the frame is still
    // the old one, leaves nothing for the geometry to change but the geometry.
    QScreen* screen = chosenScreen();
    if (screen && this->screen() != screen)
        setScreen(screen);
}

void FloatingPanel::setFrame(const QRectF& frame)
{
    moveToChosenScreen();
    setGeometry(frame.toRect());
    updateInputRegion();
    if (content_)
        content_->update();
}

void FloatingPanel::showPillAtBottom()
{
    moveToChosenScreen();
    if (const auto frame = mainScreenVisibleFrame()) {
        const double x = frame->center().x() - width() / 2.0;
        const double y = frame->y() + frame->height() - 60 - height();
        move(qRound(x), qRound(y));
    }
    updateInputRegion();
    if (!isVisible()) {
        appearance_.reset({0.0});
        setWindowOpacity(0.0);
        appearance_.setTargets({1.0});
    }
    show();
    raise();
}

void FloatingPanel::orderOut() { hide(); }

void FloatingPanel::becomeKey()
{
    setAcceptsFocus(true);
    if (QWindow* w = windowHandle())
        w->requestActivate();
}

void FloatingPanel::setAcceptsFocus(bool accepts)
{
    acceptsFocus_ = accepts;
    // Changing the flag on the native window keeps it mapped (a widget flag change would
    // recreate and hide it).
    if (QWindow* w = windowHandle())
        w->setFlag(Qt::WindowDoesNotAcceptFocus, !accepts);
}

bool FloatingPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress && !acceptsFocus_ && watched->isWidgetType()) {
        for (auto* w = static_cast<QWidget*>(watched); w && w != this; w = w->parentWidget())
            if (w->window() == this && (w->focusPolicy() & Qt::ClickFocus) == Qt::ClickFocus) {
                becomeKey();
                break;
            }
    }
    return QWidget::eventFilter(watched, event);
}

void FloatingPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateInputRegion();
}

void FloatingPanel::hideEvent(QHideEvent* event)
{
    setAcceptsFocus(false);
    QWidget::hideEvent(event);
}

} // namespace kelto
