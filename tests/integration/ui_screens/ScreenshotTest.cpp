// Screenshots of every window on the test desktop (Xvfb, openbox, xcompmgr, trayer), taken from
// the composited root window and checked pixel by pixel: translucency over another window, the
// shapes of both pill forms, each settings tab, the models page, the onboarding window and the
// tray icon. The images are kept under <build>/screenshots for people to look at.
#include "Skip.h"
#include "TestEnvironment.h"
#include "TextFit.h"
#include "UiFakes.h"

#include "recording/AppState.h"
#include "support/Messages.h"
#include "support/PreferencesStore.h"
#include "support/QtScheduler.h"
#include "ui/AccessibilityModalView.h"
#include "ui/EditableTextView.h"
#include "ui/FloatingPanel.h"
#include "ui/FloatingPillWidget.h"
#include "ui/PillStyle.h"
#include "ui/QtDesktopShell.h"
#include "ui/SettingsView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMenuBar>
#include <QPalette>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTest>
#include <gtest/gtest.h>

namespace kelto::test {
namespace {

const QColor kBackdrop(0x2f, 0x8f, 0x5b); // a green nothing in the interface uses

QString screenshotDir()
{
    const QString dir = QStringLiteral(KELTO_BINARY_DIR "/screenshots");
    QDir().mkpath(dir);
    return dir;
}

QImage grabScreen(const QRect& rect)
{
    return QGuiApplication::primaryScreen()->grabWindow(0, rect.x(), rect.y(), rect.width(), rect.height()).toImage();
}

bool near(const QColor& a, const QColor& b, int tolerance = 12)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
        std::abs(a.blue() - b.blue()) <= tolerance;
}

int luminance(const QColor& c) { return (c.red() * 299 + c.green() * 587 + c.blue() * 114) / 1000; }

// Pixels in `area` that satisfy `pred`.
template <typename Pred>
int countPixels(const QImage& image, const QRect& area, Pred pred)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (pred(QColor(image.pixel(x, y))))
                ++n;
    return n;
}

// Waits (real time, bounded) until the compositor shows what `pred` expects.
template <typename Pred>
QImage grabWhen(const QRect& rect, Pred pred, int timeoutMs = kEventDeadlineMs)
{
    QImage image;
    [[maybe_unused]] const bool shown = QTest::qWaitFor(
        [&] {
            QApplication::processEvents();
            image = grabScreen(rect);
            return pred(image);
        },
        timeoutMs);
    return image;
}

// A plain window that counts the clicks it receives.
class Backdrop : public QWidget {
public:
    int clicks = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++clicks; }
};

// A real click through the X server at a screen position.
bool clickAt(const QPoint& global)
{
    return QProcess::execute(QStringLiteral("xdotool"),
                             {QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y()),
                              QStringLiteral("click"), QStringLiteral("1")}) == 0;
}

class ScreenshotTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY") || QGuiApplication::platformName() != QLatin1String("xcb"))
            KELTO_SKIP_WITHOUT(Need::testDesktop) << "not run: needs the X11 test desktop";
    }

    // A plain window the pill floats over.
    std::unique_ptr<Backdrop> backdrop(const QRect& geometry)
    {
        auto w = std::make_unique<Backdrop>();
        w->setWindowTitle(QStringLiteral("Backdrop"));
        w->setWindowFlag(Qt::FramelessWindowHint);
        QPalette p = w->palette();
        p.setColor(QPalette::Window, kBackdrop);
        w->setPalette(p);
        w->setAutoFillBackground(true);
        w->setGeometry(geometry);
        w->show();
        w->raise();
        return w;
    }

    void save(const QImage& image, const QString& name) { image.save(screenshotDir() + QLatin1Char('/') + name); }

    // A model in use, another on disk, and (when `downloading`) a download under way.
    void modelsInUse(const QString& second, bool downloading)
    {
        core.installModel(QStringLiteral("ggml-small.en-q5_1"));
        core.installModel(second);
        models.activate(QStringLiteral("ggml-small.en-q5_1"));
        if (!downloading || models.downloadingID())
            return;
        models.downloadModel(
            WhisperModel::find(models.catalogue(), QStringLiteral("ggml-large-v3-turbo-q5_0")).value());
        core.transfer->progress(0.42, QStringLiteral("Downloading\u2026"));
        [[maybe_unused]] const bool reported =
            QTest::qWaitFor([&] { return models.progress() > 0.4; }, kEventDeadlineMs);
    }

    QtScheduler scheduler;
    WindowCore core{scheduler};
    FakeTrust& trust = core.trust;
    FakePillRecorder& recorder = core.recorder;
    LanguageDetectorService& languages = core.languages;
    WhisperModelStore& models = core.models;
    PreferencesStore& prefs = core.prefs;
};

TEST_F(ScreenshotTest, PillInBothFormsOverAnotherWindow)
{
    AppState appState;
    FloatingPanel panel(scheduler);
    FloatingPillWidget* pill = new FloatingPillWidget(scheduler, recorder, appState, languages);
    panel.setContentWidget(pill);
    panel.setHitTestCallback(
        [&](const QSizeF& s, const QPointF& p) { return pill::hitTestTopLeft(s, p, appState.isQuickMode()); });
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    auto back = backdrop(QRect(screen.center().x() - 320, screen.bottom() - 400, 640, 380));

    appState.setText(QStringLiteral("Kelto writes what you say, right where your cursor is."));
    recorder.setBands({0.9f, 0.6f, 0.3f, 0.5f, 0.8f, 0.2f});
    panel.setFrame(QRectF(0, 0, 480, 260));
    panel.showPillAtBottom();
    const QRect frame = panel.geometry();
    EXPECT_EQ(frame.center().x(), screen.center().x());
    EXPECT_EQ(frame.bottom() + 1, screen.bottom() + 1 - 60);

    const QPoint outside(4, 4); // beside the bubble: no pill there
    const QPoint bubbleInside = pill->bubbleRect().toRect().topLeft() + QPoint(200, 80); // right of the text
    const QRect transcript = pill->transcriptView()->geometry();
    // Wait until the pill has faded in fully and the compositor shows it.
    QImage shot = grabWhen(frame, [&](const QImage& img) {
        return panel.windowOpacity() >= 0.999 && near(img.pixel(outside), kBackdrop) &&
            luminance(img.pixel(bubbleInside)) < 90 &&
            countPixels(img, transcript, [](const QColor& c) { return luminance(c) > 200; }) > 50;
    });
    save(shot, QStringLiteral("pill-standard.png"));
    ASSERT_FALSE(shot.isNull());
    // Transparent around the pill: the window below shows through unchanged.
    EXPECT_TRUE(near(shot.pixel(outside), kBackdrop)) << QColor(shot.pixel(outside)).name().toStdString();
    EXPECT_TRUE(near(shot.pixel(QPoint(frame.width() - 5, frame.height() - 5)), kBackdrop));
    // The bubble is a dark surface over the backdrop, yet translucent: the green still tints it.
    const QColor bubble = shot.pixel(bubbleInside);
    EXPECT_LT(luminance(bubble), luminance(kBackdrop) - 40) << bubble.name().toStdString();
    EXPECT_GT(bubble.green(), bubble.red()) << "no trace of the window below: " << bubble.name().toStdString();
    // The transcript is drawn in white.
    EXPECT_GT(countPixels(shot, transcript, [](const QColor& c) { return luminance(c) > 200; }), 50);
    // Lit level bars: bright pixels in the bar strip of the action pill.
    const QRect action = pill->actionPillRect().toRect();
    const QRect bars(action.left() + 14, action.top() + 10, 56, 30);
    EXPECT_GT(countPixels(shot, bars, [](const QColor& c) { return luminance(c) > 200; }), 40);
    // The paste button: a light disc.
    const QPoint paste = pill->pasteButton()->geometry().center();
    EXPECT_GT(luminance(shot.pixel(paste + QPoint(-8, -8))), 180);

    // Clicks beside the pill reach the window below; clicks on the bubble stay with the pill,
    // and a click into the transcript lets the panel take the keyboard focus.
    EXPECT_FALSE(panel.acceptsFocus());
    ASSERT_TRUE(clickAt(frame.topLeft() + outside));
    EXPECT_TRUE(QTest::qWaitFor([&] { return back->clicks == 1; }, kEventDeadlineMs)) << "click did not pass through";
    ASSERT_TRUE(clickAt(frame.topLeft() + transcript.center()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel.isActiveWindow(); }, kEventDeadlineMs))
        << "panel did not take the focus";
    EXPECT_TRUE(panel.acceptsFocus());
    EXPECT_EQ(back->clicks, 1);
    EXPECT_TRUE(pill->transcriptView()->hasFocus());

    // Quick mode: the small capsule only.
    appState.setIsQuickMode(true);
    panel.setFrame(QRectF(0, 0, 120, 50));
    panel.showPillAtBottom();
    const QRect quickFrame = panel.geometry();
    const QRect capsule = pill->quickCapsuleRect().toRect();
    const QPoint capsuleGap = capsule.topLeft() + QPoint(6, 18); // between the edge and the first bar
    shot = grabWhen(quickFrame, [&](const QImage& img) {
        return panel.windowOpacity() >= 0.999 && near(img.pixel(2, 25), kBackdrop) &&
            luminance(img.pixel(capsuleGap)) < 90 &&
            countPixels(img, capsule, [](const QColor& c) { return luminance(c) > 200; }) > 20;
    });
    save(shot, QStringLiteral("pill-quick.png"));
    EXPECT_EQ(quickFrame.size(), QSize(120, 50));
    EXPECT_TRUE(near(shot.pixel(2, 25), kBackdrop));   // left of the capsule
    EXPECT_TRUE(near(shot.pixel(117, 25), kBackdrop)); // right of it
    EXPECT_LT(luminance(shot.pixel(capsuleGap)), 90);
    EXPECT_GT(countPixels(shot, capsule, [](const QColor& c) { return luminance(c) > 200; }), 20);
    panel.orderOut();
}

TEST_F(ScreenshotTest, SettingsOnEachTabAndTheModelsPage)
{
    const QDateTime now = QDateTime::currentDateTime();
    core.addHistory(QStringLiteral("Send the quarterly report to Dana before Friday."), now.addSecs(-420), 9);
    core.addHistory(QStringLiteral("Remember to water the plants."), now.addDays(-1), 5);
    modelsInUse(QStringLiteral("ggml-large-v3-turbo-q5_0"), false);

    QtDesktopShell shell(core.services());
    shell.setupStandardEditMenu();
    const struct {
        SettingsTab tab;
        const char* file;
    } tabs[] = {{SettingsTab::general, "settings-general.png"},
                {SettingsTab::models, "settings-models.png"},
                {SettingsTab::history, "settings-history.png"},
                {SettingsTab::autoEdit, "settings-autoedit.png"}};
    for (const auto& t : tabs) {
        shell.showSettings(t.tab);
        QWidget* window = shell.settingsWindow();
        SettingsView* view = shell.settingsView();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window, kEventDeadlineMs));
        QApplication::processEvents();
        const QRect area(view->mapToGlobal(QPoint(0, 0)), view->size());
        // A point inside a sidebar row, left of its symbol.
        auto rowPoint = [&](SettingsTab tab) {
            QAbstractButton* b = view->sidebarButton(tab);
            return b->mapTo(view, QPoint(5, b->height() / 2));
        };
        const QColor highlight = view->palette().color(QPalette::Highlight);
        const QImage shot =
            grabWhen(area, [&](const QImage& img) { return near(img.pixel(rowPoint(t.tab)), highlight, 30); });
        save(shot, QString::fromLatin1(t.file));
        EXPECT_EQ(shot.size(), QSize(694, 520)) << t.file;
        // The selected tab's sidebar row is highlighted and no other row is.
        for (SettingsTab other :
             {SettingsTab::general, SettingsTab::models, SettingsTab::history, SettingsTab::autoEdit})
            EXPECT_EQ(near(shot.pixel(rowPoint(other)), highlight, 30), other == t.tab)
                << t.file << " row " << int(other);
        // The page has content: plenty of dark text pixels right of the sidebar.
        const QRect content(SettingsView::kSidebarWidth + 10, 10, 694 - SettingsView::kSidebarWidth - 20, 300);
        EXPECT_GT(countPixels(shot, content, [](const QColor& c) { return luminance(c) < 110; }), 400) << t.file;
    }
    // The main menu sits above the content.
    EXPECT_TRUE(shell.mainMenu()->isVisible());
}

TEST_F(ScreenshotTest, OnboardingWindowWaitingThenGranted)
{
    QtDesktopShell shell(core.services());
    shell.showAccessibilityModal();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shell.accessibilityWindow() && shell.accessibilityWindow()->isVisible(); },
                                kEventDeadlineMs));
    QWidget* window = shell.accessibilityWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, kEventDeadlineMs));
    const QRect area(window->mapToGlobal(QPoint(0, 0)), window->size());
    auto* view = window->findChild<AccessibilityModalView*>();
    ASSERT_NE(view, nullptr);
    const QPoint symbol = view->mapTo(window, QPoint(view->width() / 2, 28 + 28 - 20));
    const QColor waiting = view->palette().color(QPalette::Highlight);
    QImage shot = grabWhen(area, [&](const QImage& img) { return near(img.pixel(symbol), waiting, 30); });
    save(shot, QStringLiteral("onboarding-waiting.png"));
    // 480 wide; as tall as the content needs, and at least 430.
    EXPECT_EQ(shot.width(), 480);
    EXPECT_EQ(shot.height(), std::max(430, view->heightForWidth(480)));
    EXPECT_TRUE(near(shot.pixel(symbol), waiting, 30)) << QColor(shot.pixel(symbol)).name().toStdString();

    trust.trusted = true; // the next 0.8 s tick sees it
    const QColor granted(0x2e, 0x9d, 0x4f);
    shot = grabWhen(area, [&](const QImage& img) { return near(img.pixel(symbol), granted, 30); });
    save(shot, QStringLiteral("onboarding-granted.png"));
    EXPECT_TRUE(near(shot.pixel(symbol), granted, 30)) << QColor(shot.pixel(symbol)).name().toStdString();
    // Then it closes itself.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, kEventDeadlineMs));
}

// Every window at the font sizes desktops commonly give (9, 10 and 11 pt) and, in a second run
// of this program, at a scale factor of 2: no text needs more room than it is given, and the pill
// draws nothing outside the window's shape. The images are kept as fit-<size>[-x2]-<window>.png.
TEST_F(ScreenshotTest, TextsFitAtEachFontSizeAndScale)
{
    const bool scaled = qEnvironmentVariableIsSet("KELTO_TEST_SCALED_RUN");
    const QFont original = QApplication::font();
    const QString longTranscript = QStringLiteral(
        "Kelto writes what you say, right where your cursor is. This transcript is long enough to need more "
        "than the five lines the bubble shows, so it scrolls; every word of it stays inside the bubble, and the "
        "language menu, the footer and the word count keep their places while it grows and grows.");
    const QString fallback = msg::audio::voiceIsolationUnavailable;
    QStringList problems;
    auto check = [&](const QString& where, const QStringList& found) {
        for (const QString& f : found)
            problems << where + QStringLiteral(": ") + f;
    };
    // Layouts settle over a few turns of the event loop: wait (bounded) until they fit, then check.
    auto checkWindow = [&](const QString& where, QWidget* window) {
        [[maybe_unused]] const bool fits =
            QTest::qWaitFor([&] { return clippedTexts(window).isEmpty(); }, test::kEventDeadlineMs);
        check(where, clippedTexts(window));
    };
    for (int points : {9, 10, 11}) {
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPointSize(points);
        QApplication::setFont(font);
        const QString tag =
            QString::number(points) + QStringLiteral("pt") + (scaled ? QStringLiteral("-x2") : QString());
        auto shoot = [&](QWidget* w, const QString& name) {
            save(w->grab().toImage(), QStringLiteral("fit-%1-%2.png").arg(tag, name));
        };

        // The pill with a long transcript and the banner, in its panel.
        {
            AppState appState;
            FloatingPanel panel(scheduler);
            auto* pill = new FloatingPillWidget(scheduler, recorder, appState, languages);
            panel.setContentWidget(pill);
            panel.setHitTestCallback(
                [&](const QSizeF& sz, const QPointF& pt) { return pill::hitTestTopLeft(sz, pt, false); });
            panel.setFrame(QRectF(0, 0, 480, 260));
            appState.setText(longTranscript);
            appState.setNotificationMessage(fallback);
            panel.showPillAtBottom();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
            // The banner springs in on the real clock.
            EXPECT_TRUE(QTest::qWaitFor([&] { return pill->bannerProgress() > 0.99; }, test::kEventDeadlineMs));
            check(tag + QStringLiteral(" pill"), clippedTexts(pill) + clippedPaintedTexts(*pill));
            // Everything the pill draws lies in the window's shape (the border is stroked on the outline).
            for (const QRectF& part : {pill->bannerRect(), pill->bubbleRect(), pill->actionPillRect()}) {
                const QRect drawn = part.adjusted(-0.65, -0.65, 0.65, 0.65).toAlignedRect();
                if (!QRegion(drawn).subtracted(panel.inputRegion()).isEmpty())
                    problems << tag +
                            QStringLiteral(" pill part %1,%2 %3×%4 outside the window shape")
                                .arg(drawn.x())
                                .arg(drawn.y())
                                .arg(drawn.width())
                                .arg(drawn.height());
            }
            shoot(&panel, QStringLiteral("pill"));
            panel.orderOut();
        }

        // The onboarding window, for both routes to input access.
        for (InputAccessRoute route : {InputAccessRoute::x11Extensions, InputAccessRoute::uinput}) {
            trust.access = route;
            trust.trusted = false;
            QtDesktopShell shell(core.services());
            shell.showAccessibilityModal();
            ASSERT_TRUE(
                QTest::qWaitFor([&] { return shell.accessibilityWindow() && shell.accessibilityWindow()->isVisible(); },
                                test::kEventDeadlineMs));
            QWidget* window = shell.accessibilityWindow();
            QApplication::processEvents();
            const QString name =
                route == InputAccessRoute::uinput ? QStringLiteral("onboarding-uinput") : QStringLiteral("onboarding");
            EXPECT_EQ(window->width(), 480) << tag.toStdString();
            checkWindow(tag + QLatin1Char(' ') + name, window);
            shoot(window, name);
        }
        trust.access = InputAccessRoute::x11Extensions;

        // Every settings page; the models page while a model downloads.
        {
            modelsInUse(QStringLiteral("ggml-base.en-q5_1"), true);
            if (core.history.items().isEmpty())
                core.addHistory(
                    QStringLiteral("Send the quarterly report to Dana before Friday, and copy the whole team."),
                    QDateTime::currentDateTime().addSecs(-420), 14);
            QtDesktopShell shell(core.services());
            shell.setupStandardEditMenu();
            for (SettingsTab tab :
                 {SettingsTab::general, SettingsTab::models, SettingsTab::history, SettingsTab::autoEdit}) {
                shell.showSettings(tab);
                QWidget* window = shell.settingsWindow();
                ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
                QApplication::processEvents();
                const QString name = QStringLiteral("settings-") +
                    settingsTabTitle(tab).toLower().replace(QLatin1Char(' '), QLatin1Char('-'));
                checkWindow(tag + QLatin1Char(' ') + name, window);
                shoot(window, name);
            }
        }
    }
    QApplication::setFont(original);
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();

    if (scaled)
        return;
    // The same at a scale factor of 2: it is read once at start, so in a second run of this program.
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
    env.insert(QStringLiteral("KELTO_TEST_SCALED_RUN"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=ScreenshotTest.TextsFitAtEachFontSizeAndScale"),
                 QStringLiteral("--gtest_brief=1")});
    ASSERT_TRUE(child.waitForFinished(300000));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << "at scale factor 2:\n" << output.toStdString();
    EXPECT_FALSE(output.contains("SKIPPED")) << output.toStdString();
}

TEST_F(ScreenshotTest, TrayIconInTheTrayHost)
{
    ASSERT_TRUE(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, kEventDeadlineMs))
        << "no system tray: the test desktop starts trayer";
    QtDesktopShell shell(core.services());
    shell.setupStatusItem();
    ASSERT_TRUE(shell.statusItem()->isVisible());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QRect tray(screen.right() - 160, 0, 161, 30);
    // The icon's plate colour appears in the tray area.
    const QColor plate(0x26, 0x2a, 0x3d);
    const QImage shot = grabWhen(tray, [&](const QImage& img) {
        return countPixels(img, img.rect(), [&](const QColor& c) { return near(c, plate, 10); }) > 20;
    });
    save(shot, QStringLiteral("tray.png"));
    EXPECT_GT(countPixels(shot, shot.rect(), [&](const QColor& c) { return near(c, plate, 10); }), 20);
    EXPECT_GT(countPixels(shot, shot.rect(), [](const QColor& c) { return luminance(c) > 230; }), 3);
}

} // namespace
} // namespace kelto::test
