// The screen the pill opens on: the target window's, else the pointer's, else the primary one.
// The choice as a table over given screens, and the real panel and controller on two screens (a
// child process of this program on the offscreen platform configured with two screens).
#include "TestComposition.h"
#include "TestEnvironment.h"
#include "UiFakes.h"

#include "shortcuts/HotkeyManager.h"
#include "ui/FloatingPanel.h"
#include "ui/QtDesktopShell.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QWindow>
#include <gtest/gtest.h>

namespace kelto::test {
namespace {

using Screens = QList<FloatingPanel::ScreenGeometry>;

TEST(PillScreenChoice, TargetWindowThenPointerThenPrimary)
{
    // A laptop panel on the left, a larger monitor on the right, a third one below the laptop.
    const Screens three{{QRect(0, 0, 1280, 800)}, {QRect(1280, 0, 1920, 1080)}, {QRect(0, 800, 1280, 1024)}};
    struct Case {
        const char* what;
        std::optional<QRect> window;
        std::optional<QPoint> pointer;
        std::optional<qsizetype> screen;
    };
    const Case cases[] = {
        {"window on the right", QRect(1500, 100, 800, 600), QPoint(10, 10), 1},
        {"window below", QRect(100, 900, 400, 300), std::nullopt, 2},
        {"window mostly left", QRect(900, 100, 500, 400), QPoint(2000, 500), 0},
        {"window mostly right", QRect(1100, 100, 500, 400), QPoint(10, 10), 1},
        {"window over three screens, most below", QRect(1000, 700, 400, 500), std::nullopt, 2},
        {"window off every screen: the pointer's", QRect(5000, 5000, 100, 100), QPoint(1300, 10), 1},
        {"empty window: the pointer's", QRect(1500, 100, 0, 0), QPoint(10, 900), 2},
        {"no window: the pointer's", std::nullopt, QPoint(3199, 1079), 1},
        {"pointer on a screen's left edge", std::nullopt, QPoint(1280, 0), 1},
        {"pointer in the gap below the right screen", std::nullopt, QPoint(2000, 1500), std::nullopt},
        {"neither", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FloatingPanel::chooseScreenIndex(three, c.window, c.pointer), c.screen) << c.what;

    EXPECT_EQ(FloatingPanel::chooseScreenIndex({}, QRect(0, 0, 100, 100), QPoint(1, 1)), std::nullopt);

    // At a scale of 2 a screen covers twice its size in window-system pixels, from its origin.
    const Screens scaled{{QRect(0, 0, 640, 400), 2.0}, {QRect(1280, 0, 1920, 1080), 1.0}};
    EXPECT_EQ(scaled[0].nativeGeometry(), QRect(0, 0, 1280, 800));
    EXPECT_EQ(FloatingPanel::chooseScreenIndex(scaled, QRect(700, 100, 500, 400), std::nullopt), 0);
    EXPECT_EQ(FloatingPanel::chooseScreenIndex(scaled, QRect(1300, 100, 500, 400), std::nullopt), 1);
}

// --- two screens, in a child process -------------------------------------------------------------

constexpr const char* kTwoScreensVariable = "KELTO_TEST_TWO_SCREENS";
const QRect kLeft(0, 0, 1280, 800);
const QRect kRight(1280, 0, 1920, 1080);

TEST(PillScreenChoice, OnTwoScreens)
{
    const QString dir = makeTempDir(QStringLiteral("screens"));
    const QString config = QDir(dir).filePath(QStringLiteral("screens.json"));
    QFile file(config);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const auto screen = [](const char* name, const QRect& r) {
        return QStringLiteral(
                   R"({"name": "%1", "x": %2, "y": %3, "width": %4, "height": %5, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1})")
            .arg(QLatin1String(name))
            .arg(r.x())
            .arg(r.y())
            .arg(r.width())
            .arg(r.height());
    };
    file.write(QStringLiteral(R"({"screens": [%1, %2]})").arg(screen("left", kLeft), screen("right", kRight)).toUtf8());
    file.close();

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + config);
    env.insert(QString::fromLatin1(kTwoScreensVariable), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(
        QCoreApplication::applicationFilePath(),
        {QStringLiteral("--gtest_filter=PillOnTwoScreens.*"), QStringLiteral("--gtest_also_run_disabled_tests")});
    ASSERT_TRUE(child.waitForFinished(120'000));
    const QString output = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
}

class PillOnTwoScreens : public ::testing::Test, protected TestComposition {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(qEnvironmentVariableIsSet(kTwoScreensVariable)) << "run by PillScreenChoice.OnTwoScreens";
        ASSERT_EQ(QGuiApplication::screens().size(), 2);
        shell = launchWithWindows(
            std::make_unique<QtDesktopShell>(core.servicesAround(prefs, recorder, history, trust)), services());
        workspace.bringToFront(editor);
    }
    // Starts a dictation and returns where the pill went ("x,y wxh"); cancels it again.
    std::string pillGeometry(bool quick = false)
    {
        if (quick)
            monitors.flagsChanged(modifierflag::option);
        else
            registrar.press(HotkeyManager::kHotKeyIdentifier);
        clock.runPending();
        FloatingPanel* panel = shell->floatingPillPanel();
        const QRect geometry = panel && panel->isVisible() ? panel->geometry() : QRect();
        // The widget's frame (its layout and input region follow it) is the native window's.
        if (panel && panel->isVisible() && panel->windowHandle()) {
            EXPECT_EQ(text(panel->windowHandle()->geometry()), text(geometry)) << "the native window is elsewhere";
        }
        app->controller().handleCancelAndClose();
        if (quick)
            monitors.flagsChanged(0);
        clock.advance(1.0);
        return text(geometry);
    }
    // The pill's place on `screen`: centred, 60 pixels above the bottom.
    static std::string expected(const QRect& screen, QSize size = QSize(480, 260))
    {
        return text(QRect(screen.center().x() + 1 - size.width() / 2, screen.bottom() + 1 - 60 - size.height(),
                          size.width(), size.height()));
    }
    static std::string text(const QRect& r)
    {
        return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
    }

    void TearDown() override { close(); }

    WindowCore core{clock};
    QtDesktopShell* shell = nullptr;
};

// Disabled in the program's own run: PillScreenChoice.OnTwoScreens runs it in a child on two screens.
TEST_F(PillOnTwoScreens, DISABLED_OpensWhereTheUserWorks)
{
    QCursor::setPos(QPoint(100, 100));
    editor->frame = QRect(1500, 100, 800, 600);
    EXPECT_EQ(pillGeometry(), expected(kRight)) << "the target window's screen, not the pointer's";
    EXPECT_EQ(pillGeometry(true), expected(kRight, QSize(120, 50)));

    editor->frame = QRect(200, 200, 600, 400);
    QCursor::setPos(QPoint(2000, 500));
    EXPECT_EQ(pillGeometry(), expected(kLeft));

    editor->frame.reset(); // a window whose place is unknown: the pointer decides
    EXPECT_EQ(pillGeometry(), expected(kRight));
    QCursor::setPos(QPoint(640, 400));
    EXPECT_EQ(pillGeometry(), expected(kLeft));
}

} // namespace
} // namespace kelto::test
