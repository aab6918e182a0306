// The composition of the platform services: every service is there, real or a null object
// that says why.
#include "platform/desktop/DesktopPlatform.h"
#include "platform/AccessibilityTrust.h"
#include "platform/EventMonitors.h"
#include "platform/HotKeyRegistrar.h"
#include "platform/NullPlatformServices.h"
#include "platform/PasteKeystroke.h"
#include "platform/Workspace.h"

#include <gtest/gtest.h>

namespace kelto::test {
namespace {

TEST(DesktopPlatformTest, WithoutADesktopEveryServiceIsANullObjectThatSaysWhy)
{
    struct Case {
        const char* name;
        SessionEnvironment session;
        const char* reasonMentions;
    };
    const Case cases[] = {
        {"no graphical session", {"", "", ""}, "no graphical session"},
        {"Wayland without Xwayland, its compositor gone",
         {"wayland", "", "kelto-test-no-such-wayland"},
         "compositor cannot be reached on kelto-test-no-such-wayland"},
        {"a display that does not answer", {"x11", ":259", ""}, "could not be opened"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DesktopPlatform platform(c.session);
        EXPECT_EQ(platform.backend().backend, DesktopBackend::none);
        EXPECT_TRUE(platform.backend().reason.contains(QLatin1String(c.reasonMentions)))
            << platform.backend().reason.toStdString();

        auto* workspace = dynamic_cast<NullWorkspace*>(&platform.workspace());
        auto* registrar = dynamic_cast<NullHotKeyRegistrar*>(&platform.hotKeyRegistrar());
        auto* monitors = dynamic_cast<NullEventMonitors*>(&platform.eventMonitors());
        auto* keystroke = dynamic_cast<NullPasteKeystroke*>(&platform.pasteKeystroke());
        ASSERT_TRUE(workspace && registrar && monitors && keystroke);
        for (const QString& reason :
             {workspace->reason(), registrar->reason(), monitors->reason(), keystroke->reason()})
            EXPECT_EQ(reason, platform.backend().reason);
        const auto hotKey = registrar->registerHotKey(49, 256 | 512, HotKeyIdentifier{1, 1});
        EXPECT_EQ(hotKey.reason, platform.backend().reason);
        EXPECT_EQ(platform.workspace().frontmostApplication(), nullptr);
        // The services that do not depend on the desktop backend are there too.
        platform.accessibilityTrust();
        platform.pasteboard();
        platform.audioBackend();
        platform.speechRecognition();
    }
}

TEST(DesktopPlatformTest, AnX11DisplayGivesTheX11Services)
{
    const QString display = qEnvironmentVariable("DISPLAY");
    if (display.isEmpty() || qEnvironmentVariable("QT_QPA_PLATFORM") == QLatin1String("offscreen"))
        GTEST_SKIP() << "not run: no X display (the test desktop provides one)";
    DesktopPlatform platform(SessionEnvironment{QStringLiteral("x11"), display, {}});
    EXPECT_EQ(platform.backend().backend, DesktopBackend::x11) << platform.backend().reason.toStdString();
    EXPECT_EQ(dynamic_cast<NullWorkspace*>(&platform.workspace()), nullptr);
    EXPECT_EQ(dynamic_cast<NullHotKeyRegistrar*>(&platform.hotKeyRegistrar()), nullptr);
    EXPECT_EQ(dynamic_cast<NullPasteKeystroke*>(&platform.pasteKeystroke()), nullptr);
}

} // namespace
} // namespace kelto::test
