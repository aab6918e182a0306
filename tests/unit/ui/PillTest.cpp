// The pill panel and the pill: hit test, level bars, word count, language menu, transcript.
#include "TextFit.h"
#include "UiFakes.h"
#include "VirtualScheduler.h"

#include "recording/AppState.h"
#include "support/Messages.h"
#include "ui/EditableTextView.h"
#include "ui/FloatingPanel.h"
#include "ui/FloatingPillWidget.h"
#include "ui/PillLayout.h"
#include "ui/PillStyle.h"

#include <QApplication>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace kelto::test {
namespace {

// The table fixes two bands with their limits included. On a 480x260 panel the lower band runs
// from x 110 to 370 and up to y 85, and the bubble band from x 10 to 470 and from y 65 to the top.
// The point (240, 64) hits through the lower band alone, since the bubble band starts at 65. Quick
// mode has neither band: on 120x50, x 10 to 110 hits over the full height.
TEST(PillHitTest, TableOfPoints)
{
    struct Case {
        QSizeF size;
        QPointF point; // origin bottom left
        bool quick;
        bool hit;
    };
    const Case cases[] = {
        {{480, 260}, {50, 30}, false, false}, // beside the action pill
        {{480, 260}, {240, 30}, false, true}, // the action pill
        {{480, 260}, {50, 100}, false, true}, // the bubble band
        {{480, 260}, {5, 100}, false, false}, // outside the bubble band
        {{480, 260}, {110, 85}, false, true}, // pill band corner, limits included
        {{480, 260}, {109.9, 30}, false, false}, {{480, 260}, {240, 64}, false, true}, // pill band reaches 85
        {{480, 260}, {100, 64.9}, false, false}, // below the bubble band, outside the pill band
        {{480, 260}, {10, 65}, false, true},     // bubble band corner
        {{480, 260}, {470, 260}, false, true},   {{480, 260}, {471, 260}, false, false},
        {{120, 50}, {9.9, 25}, true, false}, // within 10 of the edges
        {{120, 50}, {10, 25}, true, true},       {{120, 50}, {60, 0}, true, true},
        {{120, 50}, {110, 50}, true, true},      {{120, 50}, {110.1, 50}, true, false},
        {{480, 260}, {50, 100}, true, false}, // no bubble band in quick mode
    };
    // The message prints size, point and mode because the rows have no names; a failing row could
    // not be told from its neighbours otherwise.
    for (const auto& c : cases)
        EXPECT_EQ(pill::hitTest(c.size, c.point, c.quick), c.hit)
            << c.size.width() << "x" << c.size.height() << " at " << c.point.x() << "," << c.point.y() << " quick "
            << c.quick;
    // The same point misses in the table. Once the controller is gone the bands no longer count
    // and the point hits.
    EXPECT_TRUE(pill::hitTest({480, 260}, {5, 100}, false, /*controllerAlive=*/false));
    // Widget coordinates flip y.
    EXPECT_TRUE(pill::hitTestTopLeft({480, 260}, {240, 230}, false));
    // 230 from the top of a 260-high panel is 30 from the bottom, so this is the table's first
    // row, beside the action pill.
    EXPECT_FALSE(pill::hitTestTopLeft({480, 260}, {50, 230}, false));
}

// The panel builds its region by asking the callback, so the region has to agree with the hit test
// at the same points. The points count from the top left: (50, 160) is y 100 from the bottom and
// lies in the bubble band, while (5, 160) falls left of it.
TEST(PillHitTest, PanelInputRegionFollowsTheRule)
{
    VirtualScheduler scheduler;
    FloatingPanel panel(scheduler);
    panel.resize(480, 260);
    bool quick = false;
    // The callback holds `quick` by reference, so the assignment further down changes its answers
    // without installing a new callback.
    panel.setHitTestCallback(
        [&](const QSizeF& size, const QPointF& p) { return pill::hitTestTopLeft(size, p, quick); });
    EXPECT_TRUE(panel.inputRegion().contains(QPoint(240, 230)));
    EXPECT_FALSE(panel.inputRegion().contains(QPoint(50, 230)));
    EXPECT_TRUE(panel.inputRegion().contains(QPoint(50, 160)));
    EXPECT_FALSE(panel.inputRegion().contains(QPoint(5, 160)));
    quick = true;
    panel.resize(120, 50);
    // The panel cannot notice that `quick` changed, as it is a plain local variable. The region is
    // therefore asked for again after both the flag and the size are set.
    panel.updateInputRegion();
    EXPECT_FALSE(panel.inputRegion().contains(QPoint(5, 25)));
    EXPECT_TRUE(panel.inputRegion().contains(QPoint(60, 25)));
    // 115 lies within 10 of the right edge of the 120-wide panel, just as 5 does on the left; the
    // accepted span is 10 to 110.
    EXPECT_FALSE(panel.inputRegion().contains(QPoint(115, 25)));
}

// The one layout the widget paints, places its children and answers geometry from.
TEST(PillLayout, TableOfParts)
{
    // Rectangles and points count from the top left. Fields left out of a row stay null, and for
    // the quick rows that is itself an expectation: the action pill, bubble, transcript and
    // divider must be null there.
    struct Case {
        const char* name;
        QSizeF size;
        bool quick;
        QRectF quickCapsule, actionPill, actionBars, bubble, transcriptArea, transcriptEditor, divider;
        QPointF closeButton, pasteButton, brandMark;
        QRectF title, statusText, wordCountText;
    };
    // The stack hangs from the bottom edge: the action pill ends 20 above it (190 + 50 = 240 of
    // 260), and the bubble ends 8 above the pill (10 + 172 = 182). The editor is the transcript
    // area inset by 14 at the sides and 8 above and below. In the 600x300 row each part moves by
    // half the extra width, 60, and the whole extra height, 40. The quick capsule is centred and
    // touches the bottom: 50 - 36 = 14.
    const Case cases[] = {
        {"standard panel",
         {480, 260},
         false,
         {},
         {165, 190, 150, 50},
         {179, 190, 56, 50},
         {60, 10, 360, 172},
         {60, 45.75, 360, 104},
         {74, 53.75, 332, 88},
         {60, 149.75, 360, 0.5},
         {243, 201},
         {277, 201},
         {74, 24.25},
         {92, 21.75, 120, 19},
         {86, 155.75, 100, 16},
         {256, 155.75, 150, 16}},
        // A larger panel keeps the stack centred and on the bottom edge.
        {"wider and taller",
         {600, 300},
         false,
         {},
         {225, 230, 150, 50},
         {239, 230, 56, 50},
         {120, 50, 360, 172},
         {120, 85.75, 360, 104},
         {134, 93.75, 332, 88},
         {120, 189.75, 360, 0.5},
         {303, 241},
         {337, 241},
         {134, 64.25},
         {152, 61.75, 120, 19},
         {146, 195.75, 100, 16},
         {316, 195.75, 150, 16}},
        {"push-to-talk capsule", {120, 50}, true, {20, 14, 80, 36}},
        {"capsule in a larger panel", {480, 260}, true, {200, 224, 80, 36}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const pill::Layout l = pill::layout(c.size, c.quick);
        EXPECT_EQ(l.quickCapsule, c.quickCapsule);
        EXPECT_EQ(l.actionPill, c.actionPill);
        EXPECT_EQ(l.actionBars, c.actionBars);
        EXPECT_EQ(l.bubble, c.bubble);
        EXPECT_EQ(l.transcriptArea, c.transcriptArea);
        EXPECT_EQ(l.transcriptEditor, c.transcriptEditor);
        EXPECT_EQ(l.divider, c.divider);
        // The quick rows give no values for the buttons, the brand mark and the texts, so those
        // are compared for the standard pill alone. The click check below also uses the standard
        // pill's bands.
        if (c.quick)
            continue;
        EXPECT_EQ(l.closeButton, c.closeButton);
        EXPECT_EQ(l.pasteButton, c.pasteButton);
        EXPECT_EQ(l.brandMark, c.brandMark);
        EXPECT_EQ(l.title, c.title);
        EXPECT_EQ(l.statusText, c.statusText);
        EXPECT_EQ(l.wordCountText, c.wordCountText);
        // Every part the user sees lies where the window takes clicks.
        for (const QRectF& part : {l.actionPill, l.bubble, l.transcriptEditor, l.statusText, l.wordCountText})
            EXPECT_TRUE(pill::hitTestTopLeft(c.size, part.center(), false)) << part.x() << "," << part.y();
    }
}

TEST(PillBars, HeightsAndColours)
{
    struct Case {
        QVector<float> bands;
        int index;
        double height;
        bool active;
    };
    const Case cases[] = {
        {{}, 0, 3.5, false},
        {{}, 5, 3.5, false},
        {{0.04f}, 0, 3.5, false},
        {{0.0f, 0.0f, 1.0f}, 2, 18.0, true}, // 25.975 limited to 18
        {{0.1f}, 0, 0.1 * 14.5 * 0.75 + 3.5, true},
        {{0, 0.2f}, 1, 0.2 * 14.5 * 1.15 + 3.5, true},
        {{0, 0, 0, 0, 0, 0.5f}, 5, 0.5 * 14.5 * 0.7 + 3.5, true},
        {{0.1f}, 1, 3.5, false}, // past the end of the list
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(pill::barHeight(c.index, c.bands), c.height, 1e-4) << "index " << c.index;
        EXPECT_EQ(pill::barIsActive(c.index, c.bands), c.active) << "index " << c.index;
    }
    // The action pill has more bars than there are bands, so bars 6 and 7 start again at bands 0
    // and 1.
    EXPECT_EQ(pill::actionPillBandIndex(6), 0);
    EXPECT_EQ(pill::actionPillBandIndex(7), 1);
}

// Runs of spaces and a trailing space add no words, but a line break does not separate them, so
// "one\ntwo" counts as one. The label has no singular form.
TEST(PillWordCount, SplitsAtSpacesOnly)
{
    EXPECT_EQ(pill::wordCount(QStringLiteral("one two three")), 3);
    EXPECT_EQ(pill::wordCount(QStringLiteral("one  two   three ")), 3);
    EXPECT_EQ(pill::wordCount(QStringLiteral("one\ntwo")), 1);
    EXPECT_EQ(pill::wordCount(QString()), 0);
    EXPECT_EQ(pill::wordCountText(QStringLiteral("word")), QStringLiteral("1 words"));
}

// The real widget runs on a virtual clock, with a fake recorder and a live AppState. The tests
// change the state or the recorder's bands and read back what the widget derived from them. The
// widget is never shown unless a test does so itself.
class PillWidgetTest : public ::testing::Test {
protected:
    PillWidgetTest()
    {
        pillWidget = std::make_unique<FloatingPillWidget>(scheduler, recorder, appState, languages);
        QObject::connect(pillWidget.get(), &FloatingPillWidget::pasteAndCloseRequested, [this] { ++pastes; });
        QObject::connect(pillWidget.get(), &FloatingPillWidget::closeRequested, [this] { ++closes; });
        // The expected rectangles in the tests below hold for this size.
        pillWidget->resize(480, 260);
    }

    VirtualScheduler scheduler;
    // Member order matters: the core takes the scheduler, and the two references below bind to
    // parts of the core, so each must come after what it uses.
    WindowCore core{scheduler};
    FakePillRecorder& recorder = core.recorder;
    AppState appState;
    LanguageDetectorService& languages = core.languages;
    int pastes = 0;
    int closes = 0;
    // Declared last so that it is destroyed first, while the scheduler, recorder, state and
    // languages it was built on still exist.
    std::unique_ptr<FloatingPillWidget> pillWidget;
};

TEST_F(PillWidgetTest, StandardLayoutGeometry)
{
    EXPECT_EQ(pillWidget->bubbleRect(), QRectF(60, 10, 360, 172));
    EXPECT_EQ(pillWidget->actionPillRect().height(), 50);
    EXPECT_EQ(pillWidget->actionPillRect().bottom(), 240);
    EXPECT_NEAR(pillWidget->actionPillRect().center().x(), 240, 0.01);
    EXPECT_TRUE(pillWidget->quickCapsuleRect().isNull());
    EXPECT_TRUE(pillWidget->bannerRect().isNull());
    appState.setNotificationMessage(QStringLiteral("Using standard microphone input"));
    EXPECT_FALSE(pillWidget->bannerRect().isNull());
    EXPECT_GE(pillWidget->bannerRect().top(), 0);
    // The banner has its place at once, but its animation starts from 0 and moves only when the
    // virtual clock is advanced.
    EXPECT_DOUBLE_EQ(pillWidget->bannerProgress(), 0.0);
    scheduler.advance(0.1);
    EXPECT_GT(pillWidget->bannerProgress(), 0.1);
    scheduler.advance(1.0);
    EXPECT_NEAR(pillWidget->bannerProgress(), 1.0, 0.02);
    // isVisibleTo() tells whether the button would appear if the pill were shown. isVisible()
    // would be false throughout, because this test never shows the pill.
    EXPECT_FALSE(pillWidget->languageButton()->isVisibleTo(pillWidget.get())); // under the banner
    appState.setNotificationMessage(QString());
    EXPECT_TRUE(pillWidget->bannerRect().isNull());
    EXPECT_TRUE(pillWidget->languageButton()->isVisibleTo(pillWidget.get()));

    // Quick mode needs both the flag and the smaller size, since the layout depends on the two
    // together. It also drops from 8 bars to 6, one for each band.
    appState.setIsQuickMode(true);
    pillWidget->resize(120, 50);
    EXPECT_EQ(pillWidget->quickCapsuleRect(), QRectF(20, 14, 80, 36));
    EXPECT_EQ(pillWidget->barCount(), 6);
    EXPECT_FALSE(pillWidget->transcriptView()->isVisibleTo(pillWidget.get()));
}

// The audio-route fallback message is the longest banner Kelto shows: it wraps inside the band
// that belongs to the window's shape instead of being cut off, at either end.
TEST_F(PillWidgetTest, LongBannerWrapsInsideTheWindowShape)
{
    const QSizeF panel(480, 260);
    for (const QString& message : {msg::audio::voiceIsolationUnavailable, QStringLiteral("Copied"),
                                   QStringLiteral("Supercalifragilisticexpialidocious-unbreakable-banner-word x")}) {
        appState.setNotificationMessage(message);
        // Lets the banner's animation run on before its rectangle and painted texts are examined.
        scheduler.advance(1.0);
        const QRectF banner = pillWidget->bannerRect();
        ASSERT_FALSE(banner.isNull());
        // With its 1.3-point border stroked on the outline, every corner of the banner is in the shape.
        const QRectF drawn = banner.adjusted(-0.65, -0.65, 0.65, 0.65);
        // The corners are the first points to leave the shape when a banner grows too wide or too
        // high, so testing them covers the whole rectangle.
        for (const QPointF corner : {drawn.topLeft(), drawn.topRight(), drawn.bottomLeft(), drawn.bottomRight()})
            EXPECT_TRUE(pill::hitTestTopLeft(panel, corner, false))
                << message.toStdString() << " corner " << corner.x() << "," << corner.y();
        EXPECT_TRUE(clippedPaintedTexts(*pillWidget).isEmpty())
            << clippedPaintedTexts(*pillWidget).join('\n').toStdString();
    }
    // A short message keeps one line and the banner's natural width.
    appState.setNotificationMessage(QStringLiteral("Copied"));
    EXPECT_LT(pillWidget->bannerRect().width(), 300);
    // The height of one line of text plus 11 of padding above and below.
    const double oneLine = 11 + std::ceil(QFontMetricsF(pill::font(13, QFont::Medium)).height()) + 11;
    EXPECT_LE(pillWidget->bannerRect().height(), oneLine);
    appState.setNotificationMessage(msg::audio::voiceIsolationUnavailable);
    EXPECT_GT(pillWidget->bannerRect().height(), oneLine + 10) << "two lines";
    // Broken between words ("standard" stays whole).
    EXPECT_EQ(pillWidget->paintedTexts().last().flags & (Qt::TextWordWrap | Qt::TextWrapAnywhere), Qt::TextWordWrap);
    // The bubble starts at 10, so the banner may reach down to 90. The transcript area runs from
    // 45.75 to 149.75, which leaves more than half of it uncovered.
    EXPECT_LE(pillWidget->bannerRect().bottom(), pillWidget->bubbleRect().top() + 80) << "the transcript stays in view";
}

// Eight bars share six bands, so bars 6 and 7 repeat bars 0 and 1 in target and activity. The
// target changes at once, to 14.375 for bar 0, while the displayed height gets there only as the
// clock advances.
TEST_F(PillWidgetTest, BarsFollowBandsWithASpringOnTheVirtualClock)
{
    EXPECT_EQ(pillWidget->barCount(), 8);
    recorder.setBands({1.0f, 0.3f, 0.0f, 0.0f, 0.0f, 0.0f});
    EXPECT_NEAR(pillWidget->targetBarHeight(0), 1.0 * 14.5 * 0.75 + 3.5, 1e-4);
    EXPECT_NEAR(pillWidget->targetBarHeight(6), pillWidget->targetBarHeight(0), 1e-9);
    EXPECT_NEAR(pillWidget->targetBarHeight(7), pillWidget->targetBarHeight(1), 1e-9);
    EXPECT_TRUE(pillWidget->isBarActive(6));
    EXPECT_FALSE(pillWidget->isBarActive(2));
    EXPECT_DOUBLE_EQ(pillWidget->displayedBarHeight(0), 3.5); // not yet animated
    scheduler.advance(0.05);
    const double midway = pillWidget->displayedBarHeight(0);
    EXPECT_GT(midway, 3.5);
    scheduler.advance(1.0);
    EXPECT_NEAR(pillWidget->displayedBarHeight(0), pillWidget->targetBarHeight(0), 0.02);
    EXPECT_NEAR(pillWidget->displayedBarHeight(7), pillWidget->targetBarHeight(7), 0.02);
    // A shown pill keeps its breathing frames scheduled, so the count can fall to zero here only
    // because the pill was never shown.
    EXPECT_EQ(scheduler.pendingDelayedCount(), 0); // frames stop once settled (the pill is hidden)
}

TEST_F(PillWidgetTest, WordCountAndPlaceholder)
{
    EXPECT_TRUE(pillWidget->isPlaceholderShown());
    EXPECT_EQ(pillWidget->placeholderText(), msg::recording::listening);
    EXPECT_EQ(pillWidget->wordCountText(), QStringLiteral("0 words"));
    appState.setText(QStringLiteral("hello  big world"));
    EXPECT_FALSE(pillWidget->isPlaceholderShown());
    EXPECT_EQ(pillWidget->wordCountText(), QStringLiteral("3 words"));
}

TEST_F(PillWidgetTest, LanguageMenuLabelAndChoice)
{
    EXPECT_EQ(pillWidget->currentDictationLanguageName(), QStringLiteral("English (US)"));
    EXPECT_EQ(pillWidget->languageButton()->text(), QStringLiteral("English (US)"));

    languages.setSelectedLanguageLocale(QStringLiteral("xx-YY")); // stored value outside the list
    // An unknown locale falls back to the plain label "English", which differs from the default
    // "English (US)", and no menu entry is checked for it.
    EXPECT_EQ(pillWidget->languageButton()->text(), QStringLiteral("English"));
    QMenu* menu = pillWidget->languageMenu();
    const auto& all = LanguageDetectorService::supportedLanguages();
    ASSERT_EQ(menu->actions().size(), all.size());
    for (QAction* a : menu->actions())
        EXPECT_FALSE(a->isChecked()) << a->text().toStdString();
    // The menu lists the languages in the order of supportedLanguages(), so an index found there
    // also picks the action. If the entry were missing the loop would end at size(), and the
    // assertion stops the test before at() is called with it.
    qsizetype german = 0;
    while (german < all.size() && all[german].id != QStringLiteral("de-DE"))
        ++german;
    ASSERT_LT(german, all.size());
    // The last check expects entry 0 to be unchecked after German is chosen, which would
    // contradict the one before it if German were entry 0.
    ASSERT_GT(german, 0);

    QSignalSpy chosen(pillWidget.get(), &FloatingPillWidget::dictationLanguageChosen);
    menu->actions().at(german)->trigger();
    EXPECT_EQ(languages.selectedLanguageLocale(), QStringLiteral("de-DE"));
    EXPECT_EQ(chosen.count(), 1);
    EXPECT_EQ(pillWidget->languageButton()->text(), QStringLiteral("German (Deutsch)"));
    menu = pillWidget->languageMenu();
    EXPECT_TRUE(menu->actions().at(german)->isChecked());
    EXPECT_FALSE(menu->actions().at(0)->isChecked());
}

TEST_F(PillWidgetTest, ButtonsAndCapsuleCallBack)
{
    EXPECT_EQ(pillWidget->closeButton()->toolTip(), QStringLiteral("Close without pasting (Esc)"));
    EXPECT_EQ(pillWidget->pasteButton()->toolTip(), QStringLiteral("Paste & Finish"));
    pillWidget->closeButton()->click();
    pillWidget->pasteButton()->click();
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(pastes, 1);
    appState.setIsQuickMode(true);
    pillWidget->resize(120, 50);
    // The capsule covers y 14 to 50 on this panel, so y 30 is on it and asks to close, as the
    // close button does. At y 5 the window still takes the click, but the pill does nothing with
    // it.
    QTest::mouseClick(pillWidget.get(), Qt::LeftButton, {}, QPoint(60, 30));
    EXPECT_EQ(closes, 2);
    QTest::mouseClick(pillWidget.get(), Qt::LeftButton, {}, QPoint(60, 5)); // above the capsule
    EXPECT_EQ(closes, 2);
}

TEST_F(PillWidgetTest, RecognizerTextNeverComesBackAsAManualEdit)
{
    pillWidget->show();
    EditableTextView* view = pillWidget->transcriptView();
    appState.setText(QStringLiteral("first words"));
    appState.setCursorPosition(3);
    EXPECT_EQ(view->toPlainText(), QStringLiteral("first words"));
    // Long enough to overflow the 88-high editor, so that there is something to scroll.
    const QString longText = QStringLiteral("many lines of recognised speech ").repeated(40);
    appState.setText(longText);
    // Setting text from the program makes Qt's text widgets report a change just as typing does.
    // The widget has to tell the two apart, or the recogniser's own words would return to the
    // recorder as edits.
    EXPECT_TRUE(recorder.manualEdits.isEmpty());
    EXPECT_TRUE(recorder.cursorMoves.isEmpty());
    EXPECT_EQ(view->verticalScrollBar()->value(), view->verticalScrollBar()->maximum()); // not focused: end in view
    // Without a scroll range the check above would hold trivially, with 0 equal to 0.
    EXPECT_GT(view->verticalScrollBar()->maximum(), 0);
}

TEST_F(PillWidgetTest, TypingCallsTheManualEditOncePerChange)
{
    pillWidget->show();
    EditableTextView* view = pillWidget->transcriptView();
    appState.setText(QStringLiteral("hello world"));
    // Qt 6.8 deprecates it, but activateWindow() would wait for the window manager.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    QApplication::setActiveWindow(pillWidget.get());
    QT_WARNING_POP
    view->setFocus();
    QTextCursor c = view->textCursor();
    c.setPosition(5);
    view->setTextCursor(c);
    // Exactly one move: neither the text set from the state nor the focus change may be reported
    // as a caret move by the user.
    ASSERT_EQ(recorder.cursorMoves.size(), 1);
    EXPECT_EQ(recorder.cursorMoves[0].location, 5);
    EXPECT_EQ(recorder.cursorMoves[0].length, 0);
    EXPECT_EQ(appState.cursorPosition(), 5);

    QTest::keyClicks(view, QStringLiteral("ab"));
    // One edit for each key, carrying the whole text and the caret behind the new letter: 5
    // becomes 6 after "a" and 7 after "b". The state has to follow as well, so that it agrees with
    // the view.
    ASSERT_EQ(recorder.manualEdits.size(), 2);
    EXPECT_EQ(recorder.manualEdits[0].text, QStringLiteral("helloa world"));
    EXPECT_EQ(recorder.manualEdits[0].cursor, 6);
    EXPECT_EQ(recorder.manualEdits[1].text, QStringLiteral("helloab world"));
    EXPECT_EQ(recorder.manualEdits[1].cursor, 7);
    EXPECT_EQ(appState.text(), QStringLiteral("helloab world"));
    EXPECT_EQ(appState.cursorPosition(), 7);

    // The recogniser adds text while the user is in the transcript: the caret goes where the
    // model puts it, and nothing echoes back.
    appState.setCursorPosition(3);
    // Here the caret is set before the text. Replacing the text must not leave the caret at the
    // start, the end or its old place 7; it has to stay at the state's 3.
    appState.setText(QStringLiteral("helloab world again"));
    EXPECT_EQ(recorder.manualEdits.size(), 2);
    ASSERT_TRUE(view->hasFocus());
    EXPECT_EQ(view->textCursor().position(), 3);
}

TEST_F(PillWidgetTest, BreathingRunsOnlyWhileShown)
{
    EXPECT_FALSE(pillWidget->breathPhase());
    pillWidget->show();
    // The phase flips on show() itself, before the clock moves, and the scheduled frames then
    // carry the animation.
    EXPECT_TRUE(pillWidget->breathPhase());
    EXPECT_GT(scheduler.pendingDelayedCount(), 0);
    pillWidget->hide();
    // A frame already scheduled when the pill is hidden may still come due; the advance lets it
    // run, and it must not schedule another.
    scheduler.advance(0.1);
    EXPECT_EQ(scheduler.pendingDelayedCount(), 0);
}

} // namespace
} // namespace kelto::test
