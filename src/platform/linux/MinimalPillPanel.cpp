/*
 * Holds one word-wrapped label in a frameless window, which is centred near the bottom of the
 * primary screen and shown without being activated.
 */
#include "platform/linux/MinimalPillPanel.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

namespace kelto::linux_platform {

namespace {
constexpr double kBottomMargin = 60.0;
}

MinimalPillPanel::MinimalPillPanel(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      label_(new QLabel(this))
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowTitle(QStringLiteral("Kelto Dictation"));
    label_->setWordWrap(true);
    label_->setAlignment(Qt::AlignCenter);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->addWidget(label_);
    resize(360, 64);
}

void MinimalPillPanel::setText(const QString& text) { label_->setText(text); }

std::optional<QRectF> MinimalPillPanel::mainScreenVisibleFrame() const
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return std::nullopt;
    return QRectF(screen->availableGeometry());
}

// Rounds outwards to whole pixels, so the window covers the entire requested frame.
void MinimalPillPanel::setFrame(const QRectF& frame) { setGeometry(frame.toAlignedRect()); }

void MinimalPillPanel::showPillAtBottom()
{
    // On a 1920 by 1080 area at the origin, the 360 by 64 panel lands at x 960 - 180 = 780 and y
    // 1080 - 60 - 64 = 956. Without a screen it is shown wherever it was.
    if (const auto visible = mainScreenVisibleFrame())
        move(int(visible->center().x() - width() / 2.0), int(visible->bottom() - kBottomMargin - height()));
    show();
    raise();
}

void MinimalPillPanel::orderOut() { hide(); }

} // namespace kelto::linux_platform
