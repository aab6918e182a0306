/*
 * Lays out and paints the dictation pill in one of two forms: a small capsule of level bars in
 * quick mode, otherwise a transcript bubble above an action pill. Changes in the app state, the
 * recorder and the language service arrive as signals and end in a text sync, new bar targets, a
 * relayout or a repaint; the user's edits, caret moves and language choice go back to those
 * objects, while close and paste leave as signals. Child placement and painting both take their
 * geometry from pillLayout, so they agree. Springs and a repeating timer animate only what is
 * painted.
 */
#include "ui/FloatingPillWidget.h"

#include "recording/DictationRecorder.h"
#include "text/LanguageDetectorService.h"
#include "ui/AppBrand.h"
#include "ui/EditableTextView.h"
#include "ui/PillStyle.h"

#include <QActionGroup>
#include <QEnterEvent>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

#include <cmath>

namespace kelto {

using pill::DT;

namespace {

using pill::kActionBarCount;
using pill::kBarSpacing;
using pill::kQuickBarCount;
using pill::kStackSpacing;
constexpr double kBreathPeriod = 2.4;
constexpr double kBreathFrame = 1.0 / 30.0;

QPainterPath roundedPath(const QRectF& r, double radius)
{
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    return path;
}

// The language menu's label: the name and a small chevron on a faint capsule.
class LanguageMenuButton : public QToolButton {
public:
    explicit LanguageMenuButton(QWidget* parent) : QToolButton(parent)
    {
        setPopupMode(QToolButton::InstantPopup);
        setCursor(Qt::PointingHandCursor);
        // FloatingPanel takes the keyboard focus when a press lands on a child that accepts focus
        // by click. With no focus policy, the button can be used while the keyboard stays with the
        // window it was in.
        setFocusPolicy(Qt::NoFocus);
    }
    QSize sizeHint() const override
    {
        const QFontMetricsF fm(pill::font(10, QFont::DemiBold));
        // Left padding 7, the text, a gap of 3, a chevron slot of 7, right padding 7: a label 40
        // wide gives 64. paintEvent places the text and chevron by the same numbers, so change
        // both together.
        return QSize(int(std::ceil(7 + fm.horizontalAdvance(text()) + 3 + 7 + 7)), 19);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(Qt::NoPen);
        p.setBrush(DT::white(0.08));
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        const QFont f = pill::font(10, QFont::DemiBold);
        p.setFont(f);
        p.setPen(DT::textPrimary());
        const QFontMetricsF fm(f);
        const double textWidth = fm.horizontalAdvance(text());
        p.drawText(QRectF(7, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
        // The centre of the chevron's 7-wide slot: with a label 40 wide it is 53.5, and the stroke
        // runs from 50.5 to 56.5 inside the slot from 50 to 57.
        const double cx = 7 + textWidth + 3 + 3.5, cy = height() / 2.0;
        QPen chevron(DT::textMuted(), 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(chevron);
        p.drawPolyline(QPolygonF({QPointF(cx - 3, cy - 1.5), QPointF(cx, cy + 1.5), QPointF(cx + 3, cy - 1.5)}));
    }
};

// The points are fractions of half the size: size 11 gives a half of 5.5, so the mark reaches
// 4.675 to each side of the centre and 3.3 above and below it. The painter keeps the pen and empty
// brush set here, so callers set their own before they draw on.
void paintCheckmark(QPainter& p, const QPointF& centre, double size, const QColor& colour, double width)
{
    QPen pen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const double s = size / 2;
    p.drawPolyline(QPolygonF({centre + QPointF(-s * 0.85, 0.05 * s), centre + QPointF(-s * 0.25, s * 0.6),
                              centre + QPointF(s * 0.85, -s * 0.6)}));
}

} // namespace

PillButton::PillButton(Kind kind, QWidget* parent) : QAbstractButton(parent), kind_(kind)
{
    setFixedSize(28, 28);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true);
    setToolTip(kind == Kind::close ? QStringLiteral("Close without pasting (Esc)") : QStringLiteral("Paste & Finish"));
    setAccessibleName(toolTip());
}

void PillButton::enterEvent(QEnterEvent* event)
{
    isHovering_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void PillButton::leaveEvent(QEvent* event)
{
    isHovering_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void PillButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF circle(0, 0, 28, 28);
    const QPointF c = circle.center();
    if (kind_ == Kind::close) {
        p.setPen(Qt::NoPen);
        p.setBrush(DT::white(isHovering_ ? 0.14 : 0.06));
        p.drawEllipse(circle);
        QColor x = DT::textPrimary();
        x.setAlphaF(isHovering_ ? 1.0f : 0.65f);
        p.setPen(QPen(x, 1.8, Qt::SolidLine, Qt::RoundCap));
        const double s = 3.6;
        p.drawLine(c + QPointF(-s, -s), c + QPointF(s, s));
        p.drawLine(c + QPointF(-s, s), c + QPointF(s, -s));
        return;
    }
    pill::paintShadow(
        p,
        [&] {
            QPainterPath e;
            e.addEllipse(circle.adjusted(2, 2, -2, -2));
            return e;
        }(),
        isHovering_ ? pill::Shadow{DT::white(0.35), 8, 0} : pill::Shadow{QColor(0, 0, 0, 51), 3, 0});
    QLinearGradient fill = isHovering_ ? QLinearGradient(circle.topLeft(), circle.bottomRight())
                                       : QLinearGradient(circle.topLeft(), circle.bottomLeft());
    fill.setColorAt(0, DT::white(isHovering_ ? 1.0 : 0.95));
    fill.setColorAt(1, DT::white(isHovering_ ? 0.82 : 0.88));
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(circle);
    paintCheckmark(p, c, 11, Qt::black, 2.0);
}

FloatingPillWidget::FloatingPillWidget(Scheduler& scheduler, DictationRecorder& recorder, AppState& appState,
                                       LanguageDetectorService& languages, QWidget* parent)
    : QWidget(parent), scheduler_(scheduler), recorder_(recorder), appState_(appState), languages_(languages),
      quickBars_(scheduler, kQuickBarCount, 0.11, 0.6, pill::kBarMinHeight),
      actionBars_(scheduler, kActionBarCount, 0.12, 0.58, pill::kBarMinHeight), banner_(scheduler, 1, 0.28, 0.72, 0.0)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);

    transcript_ = new EditableTextView(this);
    // The placeholder is painted by this widget in the same rectangle the editor fills. With the
    // default document margin, typed text would start inset from it.
    transcript_->document()->setDocumentMargin(0);
    // The text is stored before the caret, so the caret refers to a text the state already holds.
    // When the state announces the new text, updateFromModel finds it already shown and returns,
    // which leaves the user's selection and undo history alone.
    connect(transcript_, &EditableTextView::textManuallyEdited, this, [this](const QString& text, int caret) {
        appState_.setText(text);
        appState_.setCursorPosition(caret);
        recorder_.syncManualEdit(text, caret);
        update();
    });
    // The app state holds only where the selection starts; the recorder gets the length as well.
    // Selecting characters 5 to 9 stores 5 and passes on 5 and 4. The stored position coming back
    // equals the selection's start, so updateCaretFromModel does not collapse the selection.
    connect(transcript_, &EditableTextView::cursorMoved, this, [this](int location, int length) {
        appState_.setCursorPosition(location);
        recorder_.setCursor(appState_.text(), location, length);
    });

    languageButton_ = new LanguageMenuButton(this);
    languageMenu_ = new QMenu(this);
    languageButton_->setMenu(languageMenu_);
    // The entries are built as the menu opens, so the check mark follows a language that was
    // changed elsewhere in the meantime.
    connect(languageMenu_, &QMenu::aboutToShow, this, &FloatingPillWidget::rebuildLanguageMenu);

    closeButton_ = new PillButton(PillButton::Kind::close, this);
    pasteButton_ = new PillButton(PillButton::Kind::paste, this);
    connect(closeButton_, &QAbstractButton::clicked, this, &FloatingPillWidget::closeRequested);
    connect(pasteButton_, &QAbstractButton::clicked, this, &FloatingPillWidget::pasteAndCloseRequested);

    brandMark_ = new BrandMark(DT::textMuted(), this);
    brandMark_->setFixedSize(12, 14);

    quickBars_.onFrame = [this] { update(); };
    actionBars_.onFrame = [this] { update(); };
    banner_.onFrame = [this] { update(); };

    connect(&appState_, &AppState::textChanged, this, &FloatingPillWidget::syncFromModel);
    connect(&appState_, &AppState::cursorPositionChanged, this,
            [this] { transcript_->updateCaretFromModel(appState_.text(), appState_.cursorPosition()); });
    connect(&appState_, &AppState::isQuickModeChanged, this, &FloatingPillWidget::relayout);
    connect(&appState_, &AppState::notificationMessageChanged, this, [this] {
        banner_.setTargets({appState_.notificationMessage().isEmpty() ? 0.0 : 1.0});
        relayout();
    });
    connect(&appState_, &AppState::notificationIsErrorChanged, this, qOverload<>(&QWidget::update));
    connect(&appState_, &AppState::isProcessingTextChanged, this, qOverload<>(&QWidget::update));
    connect(&recorder_, &DictationRecorder::stateChanged, this, [this] {
        syncBars();
        update();
    });
    connect(&languages_, &LanguageDetectorService::selectedLanguageLocaleChanged, this,
            &FloatingPillWidget::updateLanguageButton);
    connect(&languages_, &LanguageDetectorService::detectedLanguageNameChanged, this,
            &FloatingPillWidget::updateLanguageButton);

    // The connections above report only later changes, so the state as it stands now is taken over
    // once by hand. The banner's spring is reset rather than given a target, so a message that is
    // already there does not slide in.
    banner_.reset({appState_.notificationMessage().isEmpty() ? 0.0 : 1.0});
    updateLanguageButton();
    syncFromModel();
    syncBars();
    relayout();
}

// Computed anew from the current size and mode on each call, so there is no stored geometry to go
// stale after a resize or a mode switch. A part the current form lacks can be null, and callers
// such as bannerRect and paintedTexts test the bubble for that.
pill::Layout FloatingPillWidget::pillLayout() const { return pill::layout(QSizeF(size()), appState_.isQuickMode()); }

QRectF FloatingPillWidget::quickCapsuleRect() const { return pillLayout().quickCapsule; }

QRectF FloatingPillWidget::actionPillRect() const { return pillLayout().actionPill; }

QRectF FloatingPillWidget::bubbleRect() const { return pillLayout().bubble; }

namespace {

// The banner's row: padding 18, a 15-point symbol, spacing 8, the message, padding 18.
constexpr double kBannerPaddingX = 18, kBannerPaddingY = 11, kBannerSymbol = 15, kBannerSpacing = 8;
// The banner's border is stroked on its outline: keep the outline this far inside the band
// that belongs to the window's shape.
constexpr double kBannerShapeMargin = 2;

QFont bannerFont() { return pill::font(13, QFont::Medium); }

// Wrapped between words; anywhere only when a word is too long for a line.
int bannerWrap(const QString& message, double lineWidth)
{
    const QFontMetricsF fm(bannerFont());
    for (const QString& word : message.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        if (fm.horizontalAdvance(word) > lineWidth)
            return Qt::TextWrapAnywhere;
    return Qt::TextWordWrap;
}

} // namespace

// The banner's resting place, without the slide that paintStandard adds. It is null when there is
// no bubble or no message, and other methods use that as the test for whether a banner is shown.
QRectF FloatingPillWidget::bannerRect() const
{
    const QRectF bubble = bubbleRect();
    if (bubble.isNull() || appState_.notificationMessage().isEmpty())
        return {};
    const QString message = appState_.notificationMessage();
    const QFontMetricsF fm(bannerFont());
    // The width that is not text: 18 + 15 + 8 + 18 = 59. A message 200 wide therefore asks for a
    // banner of 259, if the band allows it. The wrapped height is measured at the width less this
    // amount, the same column paintedTexts hands out, so the measured lines match the painted
    // ones.
    const double chrome = kBannerPaddingX + kBannerSymbol + kBannerSpacing + kBannerPaddingX;
    const double widest = std::min(double(width()), pill::kBubbleBandWidth) - 2 * kBannerShapeMargin;
    // One line when the message fits; otherwise the widest banner, the message wrapped in it.
    const double oneLine = std::ceil(fm.horizontalAdvance(message));
    const double w = std::min(widest, chrome + oneLine);
    const double textHeight =
        fm.boundingRect(QRectF(0, 0, w - chrome, 1e6), bannerWrap(message, w - chrome), message).height();
    // The symbol sets the least height: text 10 high gives 11 + 15 + 11 = 37, text 32 high gives
    // 54.
    const double h = kBannerPaddingY + std::max(kBannerSymbol, std::ceil(textHeight)) + kBannerPaddingY;
    // The stack above the action pill is taller than the panel with a banner in it: keep the
    // banner inside the panel, over the top of the bubble, rather than cut it off.
    const double top = std::max(kBannerShapeMargin, bubble.top() - kStackSpacing - h);
    return {(width() - w) / 2, top, w, h};
}

// The texts this widget paints itself, each with its font, rectangle, flags and colour. The
// transcript and the language name are missing because child widgets draw them. Empty in quick
// mode, where there is no bubble.
QList<FloatingPillWidget::PaintedText> FloatingPillWidget::paintedTexts() const
{
    QList<PaintedText> texts;
    const pill::Layout l = pillLayout();
    if (l.bubble.isNull())
        return texts;
    const QRectF banner = bannerRect();
    if (banner.isNull()) // a banner covers the header while it is shown
        texts.append({QStringLiteral("Dictation"), pill::font(11, QFont::DemiBold), l.title,
                      Qt::AlignVCenter | Qt::AlignLeft, DT::textMuted()});
    if (isPlaceholderShown())
        texts.append({placeholderText(), pill::font(14.5, QFont::Normal), l.transcriptEditor,
                      Qt::AlignTop | Qt::AlignLeft | Qt::TextWordWrap, DT::white(0.35)});
    texts.append({statusText(), pill::font(10.5, QFont::DemiBold), l.statusText, Qt::AlignVCenter | Qt::AlignLeft,
                  DT::textMuted()});
    texts.append({wordCountText(), pill::font(10, QFont::Medium, true), l.wordCountText,
                  Qt::AlignVCenter | Qt::AlignRight, DT::textMuted()});
    // The message has to stay the last entry: paintStandard leaves the last one out of its text
    // loop when a banner is shown and draws it later with the banner.
    if (!banner.isNull()) {
        const double textLeft = banner.left() + kBannerPaddingX + kBannerSymbol + kBannerSpacing;
        const double textWidth = banner.right() - kBannerPaddingX - textLeft;
        const QString message = appState_.notificationMessage();
        texts.append(
            {message, bannerFont(),
             QRectF(textLeft, banner.top() + kBannerPaddingY, textWidth, banner.height() - 2 * kBannerPaddingY),
             int(Qt::AlignVCenter | Qt::AlignLeft) | bannerWrap(message, textWidth), DT::textPrimary()});
    }
    return texts;
}

// Looks the selected id up among the supported languages. An id that matches none of them falls
// through to the name the service has detected.
QString FloatingPillWidget::currentDictationLanguageName() const
{
    const QString selected = languages_.selectedLanguageLocale();
    for (const auto& language : LanguageDetectorService::supportedLanguages())
        if (language.id == selected)
            return language.name;
    return languages_.detectedLanguageName();
}

QString FloatingPillWidget::statusText() const
{
    return appState_.isProcessingText() ? QStringLiteral("Processing…") : QStringLiteral("Dictating");
}

QString FloatingPillWidget::wordCountText() const { return pill::wordCountText(appState_.text()); }

bool FloatingPillWidget::isPlaceholderShown() const { return appState_.text().isEmpty(); }

QString FloatingPillWidget::placeholderText() const { return recorder_.statusText(); }

int FloatingPillWidget::barCount() const { return appState_.isQuickMode() ? kQuickBarCount : kActionBarCount; }

// Quick bars map one to one onto the frequency bands; the action pill's bars go through a mapping
// of their own. syncBars uses the same two mappings for the heights, so a bar's height and its lit
// state come from the same band.
int FloatingPillWidget::bandIndexForBar(int bar) const
{
    return appState_.isQuickMode() ? bar : pill::actionPillBandIndex(bar);
}

double FloatingPillWidget::targetBarHeight(int bar) const
{
    return pill::barHeight(bandIndexForBar(bar), recorder_.frequencyBands());
}

// The height the spring has reached at this moment, while targetBarHeight is where the recorder's
// current bands would put it. The two differ while a bar is still moving.
double FloatingPillWidget::displayedBarHeight(int bar) const
{
    return appState_.isQuickMode() ? quickBars_.value(bar) : actionBars_.value(bar);
}

bool FloatingPillWidget::isBarActive(int bar) const
{
    return pill::barIsActive(bandIndexForBar(bar), recorder_.frequencyBands());
}

// Rebuilt before it is handed out, so a caller that reads the menu without opening it also finds
// current entries and check marks.
QMenu* FloatingPillWidget::languageMenu()
{
    rebuildLanguageMenu();
    return languageMenu_;
}

void FloatingPillWidget::rebuildLanguageMenu()
{
    // Clearing deletes the actions the menu owns and their connections with them, so repeated
    // rebuilds do not pile up handlers.
    languageMenu_->clear();
    const QString selected = languages_.selectedLanguageLocale();
    for (const auto& language : LanguageDetectorService::supportedLanguages()) {
        QAction* action = languageMenu_->addAction(language.name);
        action->setCheckable(true);
        action->setChecked(language.id == selected);
        // The handler runs long after this loop has ended, so it captures its own copy of the id
        // instead of the loop's reference.
        const QString id = language.id;
        connect(action, &QAction::triggered, this, [this, id] {
            languages_.setSelectedLanguageLocale(id);
            emit dictationLanguageChosen();
        });
    }
}

// The button's width follows its text and its right edge is fixed, so a new name needs a relayout
// to move the left edge.
void FloatingPillWidget::updateLanguageButton()
{
    languageButton_->setText(currentDictationLanguageName());
    languageButton_->setAccessibleName(QStringLiteral("Dictation language: ") + languageButton_->text());
    relayout();
}

// The repaint is needed even when the editor already shows the text, since the placeholder and the
// word count depend on it and are painted here.
void FloatingPillWidget::syncFromModel()
{
    transcript_->updateFromModel(appState_.text(), appState_.cursorPosition());
    update();
}

// Both sets of springs get new targets whatever the mode, so the bars that appear after a mode
// switch already follow the current level.
void FloatingPillWidget::syncBars()
{
    const QVector<float> bands = recorder_.frequencyBands();
    std::vector<double> quick, action;
    for (int i = 0; i < kQuickBarCount; ++i)
        quick.push_back(pill::barHeight(i, bands));
    for (int i = 0; i < kActionBarCount; ++i)
        action.push_back(pill::barHeight(pill::actionPillBandIndex(i), bands));
    quickBars_.setTargets(quick);
    actionBars_.setTargets(action);
}

void FloatingPillWidget::relayout()
{
    const bool quick = appState_.isQuickMode();
    // This shows or hides the whole group first; the banner then hides two of its members again.
    // In the other order the loop would bring them back over the banner.
    for (QWidget* w :
         {static_cast<QWidget*>(transcript_), static_cast<QWidget*>(languageButton_),
          static_cast<QWidget*>(closeButton_), static_cast<QWidget*>(pasteButton_), static_cast<QWidget*>(brandMark_)})
        w->setVisible(!quick);
    if (!quick) {
        // A banner covers the bubble's header while it is shown.
        const bool banner = !appState_.notificationMessage().isEmpty();
        // Child widgets are painted on top of their parent, so a banner drawn in paintEvent cannot
        // cover these two and they have to be hidden.
        brandMark_->setVisible(!banner);
        languageButton_->setVisible(!banner);
        const pill::Layout l = pillLayout();
        brandMark_->move(int(l.brandMark.x()), int(l.brandMark.y()));
        const QSize lang = languageButton_->sizeHint();
        languageButton_->setGeometry(int(l.headerRight - lang.width()), int(l.headerTop), lang.width(), lang.height());
        transcript_->setGeometry(l.transcriptEditor.toRect());
        closeButton_->move(int(l.closeButton.x()), int(l.closeButton.y()));
        pasteButton_->move(int(l.pasteButton.x()), int(l.pasteButton.y()));
    }
    update();
}

void FloatingPillWidget::resizeEvent(QResizeEvent*) { relayout(); }

void FloatingPillWidget::mousePressEvent(QMouseEvent* event)
{
    // A press anywhere on the quick capsule closes the pill, as the capsule has no buttons. A null
    // rectangle contains no point, so without a capsule the press goes on to the base class.
    if (quickCapsuleRect().contains(event->position())) {
        emit closeRequested();
        return;
    }
    QWidget::mousePressEvent(event);
}

void FloatingPillWidget::showEvent(QShowEvent*)
{
    breathPhase_ = true;
    scheduleBreath();
}

// The breath timer posts itself again after each tick and would run on behind a hidden window, so
// it is cancelled here. With clock and level back at zero, the next show starts from the dimmest
// point.
void FloatingPillWidget::hideEvent(QHideEvent*)
{
    breathTick_.cancel();
    breathPhase_ = false;
    breathClock_ = 0;
    breathLevel_ = 0;
}

void FloatingPillWidget::scheduleBreath()
{
    // Leaves at most one tick pending, even if this is called while an earlier one still waits;
    // two chains would run the breath at double speed.
    breathTick_.cancel();
    breathTick_ = scheduler_.postAfter(this, kBreathFrame, [this] {
        // Adds the nominal frame time, not the time measured, so late ticks slow the breath down
        // instead of making it jump.
        breathClock_ += kBreathFrame;
        // Ease in and out, then back: one half-cycle per period.
        const double phase = std::fmod(breathClock_, 2 * kBreathPeriod) / kBreathPeriod;
        // The second half runs the first one backwards. At clock 2.4 the phase is 1 and the level
        // 1; at 3.6 the phase is 1.5, t is 0.5 and the level 0.5; at 4.8 both start again from 0.
        const double t = phase <= 1 ? phase : 2 - phase;
        breathLevel_ = 0.5 - 0.5 * std::cos(t * M_PI);
        // Only the bubble holds the breathing dot, so only that area is repainted. In quick mode
        // the clock still runs but nothing is redrawn.
        if (!appState_.isQuickMode())
            update(bubbleRect().toAlignedRect());
        scheduleBreath();
    });
}

void FloatingPillWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Source mode replaces the pixels, alpha included. In the usual source-over mode, filling with
    // a transparent colour would leave what was there before.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(rect(), Qt::transparent);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (appState_.isQuickMode())
        paintQuick(p);
    else
        paintStandard(p);
}

// Centres the row of bars in the area and lets each bar grow equally up and down from the middle
// line. Whether a bar is lit is asked through isBarActive, which goes by the current mode, so the
// springs and count passed in must belong to that mode too.
void FloatingPillWidget::paintBars(QPainter& p, const QRectF& area, int count, double cornerRadius,
                                   const SpringAnimator& springs, double spacing)
{
    // There is one gap fewer than there are bars: 5 bars take 5 widths and 4 spacings.
    const double total = count * pill::kBarWidth + (count - 1) * spacing;
    double x = area.left() + (area.width() - total) / 2;
    p.setPen(Qt::NoPen);
    for (int bar = 0; bar < count; ++bar, x += pill::kBarWidth + spacing) {
        const double h = springs.value(bar);
        const QRectF r(x, area.center().y() - h / 2, pill::kBarWidth, h);
        if (isBarActive(bar)) {
            QLinearGradient g(r.bottomLeft(), r.topLeft());
            g.setColorAt(0, DT::white(0.6));
            g.setColorAt(1, DT::white(1.0));
            p.setBrush(g);
        } else {
            p.setBrush(DT::white(0.22));
        }
        // The radius is held to half the height, so a low bar stays a clean capsule: a height of 3
        // with a corner radius of 2 is drawn with 1.5.
        p.drawRoundedRect(r, std::min(cornerRadius, h / 2), std::min(cornerRadius, h / 2));
    }
}

void FloatingPillWidget::paintQuick(QPainter& p)
{
    const QRectF capsule = quickCapsuleRect();
    pill::paintSurface(p, roundedPath(capsule, 18), {{QColor(0, 0, 0, 102), 14, 4}});
    paintBars(p, capsule, kQuickBarCount, 2, quickBars_, kBarSpacing);
}

// Paints from back to front: the bubble, its texts and footer, the action pill, then the banner
// above them. The transcript and the buttons are child widgets and draw themselves after this.
void FloatingPillWidget::paintStandard(QPainter& p)
{
    // Bubble.
    const pill::Layout l = pillLayout();
    pill::paintSurface(p, roundedPath(l.bubble, 18), {{QColor(0, 0, 0, 102), 20, 8}, {DT::white(0.18 * 0.08), 26, 0}});
    const QList<PaintedText> texts = paintedTexts();
    const bool hasBanner = !bannerRect().isNull();
    // Header title, placeholder and footer texts; the banner's message is drawn with the banner.
    for (qsizetype i = 0; i < texts.size() - (hasBanner ? 1 : 0); ++i) {
        p.setFont(texts[i].font);
        p.setPen(texts[i].colour);
        p.drawText(texts[i].rect, texts[i].flags, texts[i].text);
    }

    p.fillRect(l.divider, DT::white(0.07));

    // Footer: breathing dot, "Dictating", word count.
    const QPointF dot = l.footerDot;
    // At level 0 the glow reaches 2 beyond the dot at opacity 0.3, at level 1 it reaches 6 at 0.9.
    // The dot, with its fixed radius of 3, is painted over it afterwards.
    const double glowRadius = 2 + 4 * breathLevel_, glowOpacity = 0.3 + 0.6 * breathLevel_;
    QRadialGradient glow(dot, 3 + glowRadius);
    glow.setColorAt(0, DT::white(glowOpacity));
    glow.setColorAt(1, DT::white(0));
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    p.drawEllipse(dot, 3 + glowRadius, 3 + glowRadius);
    p.setBrush(DT::accent());
    p.drawEllipse(dot, 3, 3);

    // Action pill.
    pill::paintSurface(p, roundedPath(l.actionPill, 25), {{QColor(0, 0, 0, 77), 16, 6}});
    paintBars(p, l.actionBars, kActionBarCount, 1.8, actionBars_, kBarSpacing);

    // Banner, drawn last so it stays readable over the bubble.
    // The banner slides down a little and fades in on a spring.
    const double shown = std::clamp(banner_.value(0), 0.0, 1.0);
    // At 0.25 the banner sits 6 above its resting place with a quarter of its opacity; at 1 the
    // offset is gone.
    const QRectF banner = bannerRect().translated(0, -8 * (1 - shown));
    if (!bannerRect().isNull() && shown > 0.01) {
        p.save();
        p.setOpacity(shown);
        pill::paintSurface(p, roundedPath(banner, 14));
        const QPointF symbol(banner.left() + kBannerPaddingX + kBannerSymbol / 2, banner.center().y());
        if (appState_.notificationIsError()) {
            // The triangle is 15 wide, as is the disc in the other branch, so both fill the symbol
            // slot that bannerRect reserves and the message starts at the same place.
            QPainterPath triangle;
            triangle.moveTo(symbol + QPointF(0, -7));
            triangle.lineTo(symbol + QPointF(7.5, 6));
            triangle.lineTo(symbol + QPointF(-7.5, 6));
            triangle.closeSubpath();
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(255, 149, 0));
            p.drawPath(triangle);
            p.setPen(QPen(Qt::black, 1.6, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(symbol + QPointF(0, -2.5), symbol + QPointF(0, 1.5));
            // With a round cap, a single point comes out as a dot as wide as the pen, which makes
            // the lower part of the exclamation mark.
            p.drawPoint(symbol + QPointF(0, 4));
        } else {
            p.setPen(Qt::NoPen);
            p.setBrush(DT::accent());
            p.drawEllipse(symbol, 7.5, 7.5);
            paintCheckmark(p, symbol, 8, Qt::black, 1.8);
        }
        const PaintedText& message = texts.last();
        p.setFont(message.font);
        p.setPen(message.colour);
        // paintedTexts gives the message at the banner's resting place, so it is moved by the same
        // offset as the banner and the two slide together.
        p.drawText(message.rect.translated(0, banner.top() - bannerRect().top()), message.flags, message.text);
        p.restore();
    }
}

} // namespace kelto
