/*
 * Builds the window that walks the user through granting input access and keeps it up to date. The
 * constructor lays out fixed numbered steps or, on the waylandMethods route, a box that
 * showMethods refills from live results. isTrusted_ is the one state behind the title, the status
 * line and the painted symbol, so code that changes it has to call refresh to keep them in
 * agreement. Showing the view reads that state again and starts a chain of timed ticks, hiding it
 * ends the chain, and a tick that finds the permission newly granted schedules onDismiss_.
 */
#include "ui/AccessibilityModalView.h"

#include "platform/AccessibilityPermissions.h"
#include "support/Messages.h"
#include "ui/AppBrand.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace kelto {

namespace {

// One step of the route that gives Kelto input access in this session.
struct Step {
    QString title;
    QString description;
};

// Picks the steps for routes whose guidance is fixed text. uinput has its own list and any other
// value falls through to the X11 steps, so a new route needs a branch here. The constructor does
// not pass waylandMethods, because showMethods builds those rows. Numbering is left to the caller,
// which counts as it adds rows.
QList<Step> accessSteps(InputAccessRoute route)
{
    const Step start{QStringLiteral("Start Dictating"),
                     QStringLiteral("Return to any app and press Shift + Super + Space to dictate.")};
    if (route == InputAccessRoute::uinput)
        return {{QStringLiteral("Allow the virtual keyboard"),
                 QStringLiteral("Without an X server Kelto types through /dev/uinput. In a terminal, run:\n"
                                "sudo modprobe uinput\n"
                                "echo 'KERNEL==\"uinput\", GROUP=\"input\", MODE=\"0660\"' | "
                                "sudo tee /etc/udev/rules.d/60-kelto-uinput.rules\n"
                                "sudo udevadm trigger\n"
                                "sudo usermod -aG input $USER")},
                {QStringLiteral("Enable Kelto"),
                 QStringLiteral("Sign out and back in so your account joins the input group, then start Kelto again.")},
                start};
    return {{QStringLiteral("Use an X11 session with input extensions"),
             QStringLiteral("Kelto types and watches its shortcuts through the XTest and XInput2 extensions of the "
                            "X server, which this session does not offer.")},
            {QStringLiteral("Enable Kelto"),
             QStringLiteral("Sign out, choose the standard Xorg session at the login screen, and sign in again.")},
            start};
}

// The row belongs to parent, and its badge and labels belong to the row, so deleting the row
// removes them too. showMethods relies on this when it clears its box.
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
    // The radius of 13 is half the 26-pixel side, which turns the square label into a circle; the
    // two numbers have to change together.
    badge->setStyleSheet(QStringLiteral("#stepBadge { background: palette(highlight); color: palette(highlighted-text);"
                                        " border-radius: 13px; font-weight: bold; }"));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* t = new QLabel(title, row);
    QFont f = t->font();
    f.setBold(true);
    t->setFont(f);
    t->setWordWrap(true);
    auto* d = new QLabel(description, row);
    d->setWordWrap(true);
    // Commands can be copied from the window.
    d->setTextInteractionFlags(Qt::TextSelectableByMouse);
    d->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(t);
    texts->addWidget(d);
    // Top alignment keeps the badge beside the title when the description wraps to several lines.
    layout->addWidget(badge, 0, Qt::AlignTop);
    layout->addLayout(texts, 1);
    return row;
}

} // namespace

AccessibilityModalView::AccessibilityModalView(AccessibilityPermissions& trust, Scheduler& scheduler,
                                               std::function<void()> onDismiss, QWidget* parent)
    : QWidget(parent), trust_(trust), scheduler_(scheduler), onDismiss_(std::move(onDismiss)),
      isTrusted_(trust_.isProcessTrusted(false))
{
    setFixedWidth(kWidth);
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
    auto* explanation =
        new QLabel(QStringLiteral("Kelto needs Accessibility permission to type your spoken words directly "
                                  "into active applications (text editors, browsers, Slack, LibreOffice, etc.)."),
                   this);
    explanation->setWordWrap(true);
    explanation->setAlignment(Qt::AlignCenter);
    title_->setWordWrap(true);
    layout->addWidget(symbol_);
    layout->addWidget(title_);
    layout->addWidget(explanation);
    // methodsBox_ is created on this route alone. On the others it stays null, which is how
    // showMethods knows to do nothing.
    if (trust_.route() == InputAccessRoute::waylandMethods) {
        methodsBox_ = new QWidget(this);
        auto* methodsLayout = new QVBoxLayout(methodsBox_);
        methodsLayout->setContentsMargins(0, 0, 0, 0);
        methodsLayout->setSpacing(10);
        layout->addWidget(methodsBox_);
        showMethods();
    } else {
        int number = 0;
        for (const Step& step : accessSteps(trust_.route()))
            layout->addWidget(stepRow(QString::number(++number), step.title, step.description, this));
    }
    status_ = new QLabel(this);
    status_->setAlignment(Qt::AlignCenter);
    status_->setWordWrap(true);
    layout->addWidget(status_);
    layout->addStretch(1);

    auto* buttons = new QHBoxLayout;
    laterButton_ = new QPushButton(QStringLiteral("Later"), this);
    openButton_ = new QPushButton(QStringLiteral("⟳  Check Again"), this);
    openButton_->setAccessibleName(QStringLiteral("Check Again"));
    openButton_->setDefault(true);
    buttons->addStretch(1);
    buttons->addWidget(laterButton_);
    buttons->addWidget(openButton_);
    layout->addLayout(buttons);

    connect(laterButton_, &QPushButton::clicked, this, [this] {
        if (onDismiss_)
            onDismiss_();
    });
    connect(openButton_, &QPushButton::clicked, this, [this] {
        // The steps are in the window; after following them the user need not wait for the next
        // poll. The prompting check lets a platform that keeps a list of trusted programs add
        // Kelto to it; its answer is read again by the ordinary check.
        trust_.isProcessTrusted(true);
        tick();
    });
    // This comes last because refresh writes to title_, status_ and symbol_, which have to exist
    // by then.
    refresh();
}

QString AccessibilityModalView::titleText() const
{
    return isTrusted_ ? msg::windows::accessibilityGrantedTitle : msg::windows::accessibilityRequiredTitle;
}

QString AccessibilityModalView::statusText() const
{
    return isTrusted_ ? msg::windows::accessibilityActive : msg::windows::accessibilityWaiting;
}

// Takes the layout's height for the wrapped labels at this width, margins included. Content that
// needs 390 gives 430, and content that needs 510 gives 510.
int AccessibilityModalView::heightForWidth(int width) const
{
    // At least the designed 430 points; taller when larger fonts or longer steps need it.
    return std::max(kMinimumHeight, layout()->totalHeightForWidth(width));
}

QSize AccessibilityModalView::sizeHint() const { return {kWidth, heightForWidth(kWidth)}; }

void AccessibilityModalView::refresh()
{
    title_->setText(titleText());
    status_->setText(isTrusted_ ? QStringLiteral("✔ ") + statusText() : statusText());
    status_->setStyleSheet(isTrusted_ ? QStringLiteral("color: #2e9d4f; font-weight: bold;") : QString());
    symbol_->setAccessibleName(isTrusted_ ? QStringLiteral("checkmark.seal.fill") : QStringLiteral("accessibility"));
    // The symbol is painted by this widget and not held by a label, so new label texts alone would
    // not redraw it. The size hint is then announced as changed, because the new texts may wrap
    // onto a different number of lines.
    update();
    updateGeometry();
    emit contentChanged();
}

// No poll runs while the view is hidden, so the state is read again before it is displayed. No
// close is scheduled here: a view opened with the permission already granted does not close by
// itself, because tick acts on a change.
void AccessibilityModalView::showEvent(QShowEvent*)
{
    isTrusted_ = trust_.isProcessTrusted(false);
    showMethods();
    refresh();
    schedulePoll();
}

void AccessibilityModalView::hideEvent(QHideEvent*) { poll_.cancel(); }

// Each task runs once and books the next one after its tick, so a slow check cannot make checks
// pile up. Cancelling first keeps a single chain when the view is shown again.
void AccessibilityModalView::schedulePoll()
{
    poll_.cancel();
    poll_ = scheduler_.postAfter(this, kPollInterval, [this] {
        tick();
        schedulePoll();
    });
}

void AccessibilityModalView::showMethods()
{
    const std::optional<InputMethods> methods = trust_.inputMethods();
    // Compares the roads pairwise and in order; the four-iterator form of std::equal also reports
    // lists of different length. On a match the rows are left alone. Rebuilding them at every poll
    // would drop a text selection the user is making to copy a command.
    const auto sameTexts = [](const InputMethods& a, const InputMethods& b) {
        return std::equal(a.roads.begin(), a.roads.end(), b.roads.begin(), b.roads.end(),
                          [](const RoadStatus& x, const RoadStatus& y) {
                              return x.method == y.method && x.works == y.works && x.reason == y.reason &&
                                  x.steps == y.steps;
                          });
    };
    if (!methodsBox_ || (methods_ && methods && sameTexts(*methods_, *methods)))
        return;
    methods_ = methods;
    // findChildren returns its own list, so deleting widgets does not disturb the loop, and a
    // deleted widget leaves the layout at once. Only direct children are listed: the labels inside
    // a row go with it, and listing them too would delete them twice.
    for (QWidget* child : methodsBox_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        delete child;
    if (!methods)
        return;
    // What works, in one list; then a numbered row with the steps for each road that does not.
    QStringList working;
    for (const RoadStatus& road : methods->roads)
        if (road.works)
            working << QStringLiteral("✔ %1: %2").arg(roadName(road.road), road.method);
    auto* inUse = new QLabel(working.join(QLatin1Char('\n')), methodsBox_);
    inUse->setObjectName(QStringLiteral("methodsInUse"));
    inUse->setWordWrap(true);
    methodsBox_->layout()->addWidget(inUse);
    // Working roads take no number. If two roads do not work they become 1 and 2 and the closing
    // row is 3; if all work, the closing row is 1.
    int number = 0;
    for (const RoadStatus& road : methods->roads) {
        if (road.works)
            continue;
        const QString description =
            road.steps.isEmpty() ? road.reason : road.reason + QStringLiteral(".\n") + road.steps;
        methodsBox_->layout()->addWidget(stepRow(QString::number(++number),
                                                 QStringLiteral("%1: %2").arg(roadName(road.road), road.method),
                                                 description, methodsBox_));
    }
    methodsBox_->layout()->addWidget(stepRow(QString::number(++number), QStringLiteral("Start Dictating"),
                                             QStringLiteral("Return to any app and press your shortcut to dictate."),
                                             methodsBox_));
    // Rows made while the window is open show at once, not on the next turn of the event loop.
    for (QWidget* child : methodsBox_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        child->show();
    updateGeometry();
    emit contentChanged();
}

void AccessibilityModalView::tick()
{
    const bool trusted = trust_.isProcessTrusted(false);
    // The check probes the session again: the methods may have changed without the verdict.
    showMethods();
    // Only a change goes further. Polls come every 0.8 s and the close waits 1.2 s, so if each
    // trusted poll restarted the delay it would never run out.
    if (trusted == isTrusted_)
        return;
    isTrusted_ = trusted;
    refresh();
    if (trusted) {
        dismiss_.cancel();
        dismiss_ = scheduler_.postAfter(this, kDismissDelay, [this] {
            if (onDismiss_)
                onDismiss_();
        });
    }
}

// symbol_ has no text or picture: it reserves a strip in the layout and tells this method where to
// paint. Child widgets are drawn over their parent, so content or an opaque background on that
// label would cover the symbol.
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
    // A radius of 26 makes a disc 52 pixels high, which leaves 2 pixels above and below in the
    // 56-pixel label.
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
