// The dictation controller with the real desktop shell on the test desktop: the pill that a
// toggle and a held key bring up is the real panel, at its place, with the live text, the banner
// and working buttons. Fakes stand in for the recorder and the other applications only; time is
// the virtual clock, so the banner's 2 s and the animations run without waiting.
#include "Skip.h"
#include "TestComposition.h"
#include "TestEnvironment.h"
#include "UiFakes.h"

#include "shortcuts/HotkeyManager.h"
#include "ui/EditableTextView.h"
#include "ui/FloatingPanel.h"
#include "ui/FloatingPillWidget.h"
#include "ui/QtDesktopShell.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

namespace kelto::test {
namespace {

int luminance(const QColor& c) { return (c.red() * 299 + c.green() * 587 + c.blue() * 114) / 1000; }

class RealPillTest : public ::testing::Test, protected TestComposition {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY") || QGuiApplication::platformName() != QLatin1String("xcb"))
            KELTO_SKIP_WITHOUT(Need::testDesktop) << "not run: needs the X11 test desktop";
        shell = launchWithWindows(
            std::make_unique<QtDesktopShell>(core.servicesAround(prefs, recorder, history, trust)), services());
        workspace.bringToFront(editor);
    }

    // Lets the X server and the compositor catch up with what the clock did: grabs the screen
    // until `shown` holds for the picture (or the deadline of a failing run passes).
    template <typename Pred>
    QImage grab(const QRect& rect, Pred shown)
    {
        QImage image;
        [[maybe_unused]] const bool ok = QTest::qWaitFor(
            [&] {
                QApplication::processEvents();
                image = QGuiApplication::primaryScreen()
                            ->grabWindow(0, rect.x(), rect.y(), rect.width(), rect.height())
                            .toImage();
                return shown(image);
            },
            kEventDeadlineMs);
        return image;
    }
    // The same for a picture with no single telling pixel: until two grabs in a row agree.
    QImage grab(const QRect& rect)
    {
        QImage previous;
        return grab(rect, [&](const QImage& image) {
            const bool settled = !previous.isNull() && image == previous;
            previous = image;
            return settled;
        });
    }
    void save(const QImage& image, const QString& name)
    {
        const QString dir = QStringLiteral(KELTO_BINARY_DIR "/screenshots");
        QDir().mkpath(dir);
        image.save(dir + QLatin1Char('/') + name);
    }

    void TearDown() override { close(); }

    WindowCore core{clock};
    QtDesktopShell* shell = nullptr;
};

TEST_F(RealPillTest, ToggleShowsTheRealPillWithLiveTextAndBanner)
{
    registrar.press(HotkeyManager::kHotKeyIdentifier);
    clock.runPending();
    FloatingPanel* panel = shell->floatingPillPanel();
    ASSERT_NE(panel, nullptr);
    ASSERT_EQ(app->controller().pillPanel(), panel);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(panel, kEventDeadlineMs));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(panel->geometry(), QRect(screen.center().x() + 1 - 240, screen.bottom() + 1 - 60 - 260, 480, 260));

    recorder.becomeRecording();
    recorder.deliverLive(QStringLiteral("hello from the real pill"), 24);
    app->controller().showNotificationBanner(QStringLiteral("Using standard microphone input"), false);
    clock.advance(1.0); // fade-in and the banner's spring
    FloatingPillWidget* pill = shell->pillWidget();
    EXPECT_EQ(pill->transcriptView()->toPlainText(), QStringLiteral("hello from the real pill"));
    EXPECT_EQ(pill->wordCountText(), QStringLiteral("5 words"));
    const QRect banner = pill->bannerRect().toRect();
    ASSERT_FALSE(banner.isNull());
    const QPoint disc(banner.left() + 18 + 7, banner.center().y());
    QImage shot = grab(panel->geometry(), [&](const QImage& image) {
        return luminance(image.pixel(disc - QPoint(0, 5))) > 200 && luminance(image.pixel(disc + QPoint(0, 5))) > 200;
    });
    save(shot, QStringLiteral("controller-pill-banner.png"));
    // The banner's check-mark disc is white.
    EXPECT_GT(luminance(shot.pixel(banner.left() + 18 + 7, banner.center().y() - 5)), 200);
    EXPECT_GT(luminance(shot.pixel(banner.left() + 18 + 7, banner.center().y() + 5)), 200);

    clock.advance(2.0); // the banner clears itself
    EXPECT_TRUE(app->appState().notificationMessage().isEmpty());
    EXPECT_TRUE(pill->bannerRect().isNull());

    // The close button, clicked through the X server, cancels without pasting.
    const QPoint close = pill->closeButton()->mapToGlobal(pill->closeButton()->rect().center());
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"),
                                {QStringLiteral("mousemove"), QString::number(close.x()), QString::number(close.y()),
                                 QStringLiteral("click"), QStringLiteral("1")}),
              0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !panel->isVisible(); }, kEventDeadlineMs));
    EXPECT_TRUE(recorder.calls.contains(QStringLiteral("cancel")));
    clock.advance(1.0);
    EXPECT_TRUE(pasteboard.string().value_or(QString()).isEmpty());
}

TEST_F(RealPillTest, HeldKeyShowsTheQuickCapsule)
{
    monitors.flagsChanged(modifierflag::option);
    clock.runPending();
    FloatingPanel* panel = shell->floatingPillPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(panel, kEventDeadlineMs));
    EXPECT_EQ(panel->size(), QSize(120, 50));
    EXPECT_TRUE(app->appState().isQuickMode());
    recorder.becomeRecording();
    clock.advance(1.0);
    const QImage shot =
        grab(panel->geometry(), [](const QImage& image) { return luminance(image.pixel(60, 32)) < 110; });
    save(shot, QStringLiteral("controller-pill-quick.png"));
    EXPECT_LT(luminance(shot.pixel(60, 32)), 110); // the capsule's dark surface
    monitors.flagsChanged(0);
    clock.advance(0.6);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !panel->isVisible(); }, kEventDeadlineMs));
}

} // namespace
} // namespace kelto::test
