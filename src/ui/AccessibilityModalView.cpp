#include "ui/AccessibilityModalView.h"

#include "delivery/AccessibilityPermissions.h"
#include "ui/AppBrand.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace kelto {

namespace {

QWidget* stepRow(const QString& number, const QString& title, const QString& description, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto* badge = new QLabel(number, row);
    badge->setObjectName(QStringLiteral("stepBadge"));
    badge->setAlignment(Qt::AlignCenter);
    badge->setFixedSize(26, 26);
    badge->setStyleSheet(QStringLiteral("#stepBadge { background: palette(highlight); color: palette(highlighted-text);"
                                        " border-radius: 13px; font-weight: bold; }"));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* t = new QLabel(title, row);
    QFont f = t->font();
    f.setBold(true);
    t->setFont(f);
    auto* d = new QLabel(description, row);
    d->setWordWrap(true);
    d->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(t);
    texts->addWidget(d);
    layout->addWidget(badge, 0, Qt::AlignTop);
    layout->addLayout(texts, 1);
    return row;
}

} // namespace

AccessibilityModalView::AccessibilityModalView(std::function<void()> onDismiss, QWidget* parent)
    : QWidget(parent), onDismiss_(std::move(onDismiss)), isTrusted_(AccessibilityPermissions::isProcessTrusted(false))
{
    setFixedWidth(480);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 28, 32, 24);
    layout->setSpacing(14);

    symbol_ = new QLabel(this);
    symbol_->setAlignment(Qt::AlignCenter);
    symbol_->setFixedHeight(56);
    title_ = new QLabel(this);
    title_->setAlignment(Qt::AlignCenter);
    QFont titleFont = title_->font();
    titleFont.setPixelSize(20);
    titleFont.setBold(true);
    title_->setFont(titleFont);
    auto* explanation = new QLabel(QStringLiteral("Kelto needs Accessibility permission to type your spoken words directly "
                                                  "into active applications (Notes, Chrome, Slack, Word, etc.)."), this);
    explanation->setWordWrap(true);
    explanation->setAlignment(Qt::AlignCenter);
    layout->addWidget(symbol_);
    layout->addWidget(title_);
    layout->addWidget(explanation);
    layout->addWidget(stepRow(QStringLiteral("1"), QStringLiteral("Open macOS System Settings"),
                              QStringLiteral("Click the 'Open System Settings' button below."), this));
    layout->addWidget(stepRow(QStringLiteral("2"), QStringLiteral("Enable Kelto"),
                              QStringLiteral("In Privacy & Security > Accessibility, toggle the switch next to Kelto to ON."), this));
    layout->addWidget(stepRow(QStringLiteral("3"), QStringLiteral("Start Dictating"),
                              QStringLiteral("Return to any app and press Shift + Cmd + Space to dictate."), this));
    status_ = new QLabel(this);
    status_->setAlignment(Qt::AlignCenter);
    layout->addWidget(status_);
    layout->addStretch(1);

    auto* buttons = new QHBoxLayout;
    laterButton_ = new QPushButton(QStringLiteral("Later"), this);
    openButton_ = new QPushButton(QStringLiteral("⚙  Open System Settings"), this);
    openButton_->setAccessibleName(QStringLiteral("Open System Settings"));
    openButton_->setDefault(true);
    buttons->addStretch(1);
    buttons->addWidget(laterButton_);
    buttons->addWidget(openButton_);
    layout->addLayout(buttons);

    connect(laterButton_, &QPushButton::clicked, this, [this] {
        if (onDismiss_)
            onDismiss_();
    });
    connect(openButton_, &QPushButton::clicked, this, [] {
        // Registers the application where the platform has such a list; the answer is not needed.
        AccessibilityPermissions::isProcessTrusted(true);
        AccessibilityPermissions::openAccessibilitySettings();
    });
    refresh();
}

AccessibilityModalView::~AccessibilityModalView()
{
    poll_.cancel();
    dismiss_.cancel();
}

QString AccessibilityModalView::titleText() const
{
    return isTrusted_ ? QStringLiteral("Accessibility Granted!") : QStringLiteral("Accessibility Permission Required");
}

QString AccessibilityModalView::statusText() const
{
    return isTrusted_ ? QStringLiteral("Permission Active — You're all set!")
                      : QStringLiteral("Waiting for permission in System Settings...");
}

void AccessibilityModalView::refresh()
{
    title_->setText(titleText());
    status_->setText(isTrusted_ ? QStringLiteral("✔ ") + statusText() : statusText());
    status_->setStyleSheet(isTrusted_ ? QStringLiteral("color: #2e9d4f; font-weight: bold;") : QString());
    symbol_->setAccessibleName(isTrusted_ ? QStringLiteral("checkmark.seal.fill") : QStringLiteral("accessibility"));
    update();
}

void AccessibilityModalView::showEvent(QShowEvent*)
{
    isTrusted_ = AccessibilityPermissions::isProcessTrusted(false);
    refresh();
    schedulePoll();
}

void AccessibilityModalView::hideEvent(QHideEvent*) { poll_.cancel(); }

void AccessibilityModalView::schedulePoll()
{
    poll_.cancel();
    poll_ = Scheduler::main().postAfter(kPollInterval, [this] {
        tick();
        schedulePoll();
    });
}

void AccessibilityModalView::tick()
{
    const bool trusted = AccessibilityPermissions::isProcessTrusted(false);
    if (trusted == isTrusted_)
        return;
    isTrusted_ = trusted;
    refresh();
    if (trusted) {
        dismiss_.cancel();
        dismiss_ = Scheduler::main().postAfter(kDismissDelay, [this] {
            if (onDismiss_)
                onDismiss_();
        });
    }
}

void AccessibilityModalView::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    // The symbol: the mark on a seal when granted, a person in a circle while waiting.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect r = symbol_->geometry();
    const QPointF c = r.center();
    const QColor colour = isTrusted_ ? QColor(0x2e, 0x9d, 0x4f) : palette().color(QPalette::Highlight);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(c, 26, 26);
    p.setPen(QPen(Qt::white, 3.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    if (isTrusted_) {
        p.drawPolyline(QPolygonF({c + QPointF(-11, 1), c + QPointF(-3, 9), c + QPointF(12, -8)}));
    } else {
        p.setBrush(Qt::white);
        p.drawEllipse(c + QPointF(0, -11), 3.5, 3.5);
        p.setBrush(Qt::NoBrush);
        p.drawLine(c + QPointF(-11, -4), c + QPointF(11, -4));
        p.drawLine(c + QPointF(0, -4), c + QPointF(0, 5));
        p.drawLine(c + QPointF(0, 5), c + QPointF(-6, 14));
        p.drawLine(c + QPointF(0, 5), c + QPointF(6, 14));
    }
}

} // namespace kelto
