// The session picker and the null objects that stand in for the services a session lacks.
#include "platform/DesktopSession.h"
#include "platform/NullPlatformServices.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace kelto::test {
namespace {

// Checks how a backend is chosen from the session's environment variables, and how the null
// services behave when there is no session to serve. The first test feeds hand-built environments
// to chooseDesktopBackend, the second fills one from the real process variables, and the third
// calls each null service and compares the reason it reports with the text it was built with. The
// second test changes process-wide state and unsets those variables itself.
struct SessionCase {
    const char* name;
    SessionEnvironment session;
    DesktopBackend backend;
    // A fragment the reason must contain, case-sensitively, so the rest of the wording can change
    // without breaking the table.
    const char* reasonMentions;
};

TEST(DesktopSessionTest, PicksTheBackendFromTheSessionVariables)
{
    // Each session lists the session type, the X display and the Wayland display, in that order.
    // The sockets weigh more than the type: {"Wayland", ":0", ""} claims Wayland but has just an X
    // display, so x11 is expected, while {"wayland", "", ""} has neither and gives none.
    const SessionCase cases[] = {
        {"X11 session", {"x11", ":0", ""}, DesktopBackend::x11, "X11 session on :0"},
        {"no session type, a display", {"", ":1", ""}, DesktopBackend::x11, "X11 session on :1"},
        {"tty type with a display (ssh -X, startx)",
         {"tty", "localhost:10.0", ""},
         DesktopBackend::x11,
         "localhost:10.0"},
        {"Wayland with Xwayland: the Wayland backend, windows on Xwayland",
         {"wayland", ":0", "wayland-0"},
         DesktopBackend::wayland,
         "Xwayland on :0"},
        {"Wayland display only, no session type, Xwayland",
         {"", ":2", "wayland-1"},
         DesktopBackend::wayland,
         "windows and clipboard through Xwayland on :2"},
        {"session type in capitals, no Wayland socket: Xwayland is all there is",
         {"Wayland", ":0", ""},
         DesktopBackend::x11,
         "X11 services through Xwayland on :0"},
        {"Wayland without Xwayland",
         {"wayland", "", "wayland-0"},
         DesktopBackend::wayland,
         "wayland-0 without Xwayland"},
        {"Wayland display without a session type", {"", "", "wayland-0"}, DesktopBackend::wayland, "without Xwayland"},
        {"Wayland type, no sockets",
         {"wayland", "", ""},
         DesktopBackend::none,
         "neither WAYLAND_DISPLAY nor an Xwayland"},
        {"X11 type but no display", {"x11", "", ""}, DesktopBackend::none, "no graphical session"},
        {"nothing at all", {"", "", ""}, DesktopBackend::none, "neither DISPLAY nor WAYLAND_DISPLAY"},
        {"console login", {"tty", "", ""}, DesktopBackend::none, "no graphical session"},
    };
    for (const SessionCase& c : cases) {
        SCOPED_TRACE(c.name);
        const DesktopBackendChoice choice = chooseDesktopBackend(c.session);
        EXPECT_EQ(choice.backend, c.backend);
        EXPECT_TRUE(choice.reason.contains(QLatin1String(c.reasonMentions))) << choice.reason.toStdString();
    }
}

TEST(DesktopSessionTest, ReadsTheProcessEnvironment)
{
    qputenv("XDG_SESSION_TYPE", "wayland");
    qputenv("DISPLAY", ":7");
    qputenv("WAYLAND_DISPLAY", "wayland-3");
    qputenv("XDG_CURRENT_DESKTOP", "ubuntu:GNOME");
    // The environment is read into a value here, so the checks below compare this snapshot.
    const SessionEnvironment session = SessionEnvironment::fromProcess();
    EXPECT_EQ(session.sessionType, "wayland");
    EXPECT_EQ(session.display, ":7");
    EXPECT_EQ(session.waylandDisplay, "wayland-3");
    EXPECT_EQ(session.currentDesktop, "ubuntu:GNOME");
    // Unsetting serves two ends: the second read must see absent variables as empty strings, and
    // the made-up values do not stay behind in the process.
    qunsetenv("XDG_CURRENT_DESKTOP");
    qunsetenv("XDG_SESSION_TYPE");
    qunsetenv("DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");
    const SessionEnvironment none = SessionEnvironment::fromProcess();
    EXPECT_TRUE(none.sessionType.isEmpty() && none.display.isEmpty() && none.waylandDisplay.isEmpty());
    EXPECT_EQ(chooseDesktopBackend(none).backend, DesktopBackend::none);
}

TEST(DesktopSessionTest, NullServicesDoNothingAndSayWhy)
{
    const QString why = QStringLiteral("there is no graphical session");

    NullHotKeyRegistrar registrar(why);
    // Stays 0 to the end: the handler is handed over, but a registrar without a session has no key
    // presses to deliver.
    int presses = 0;
    const auto handler = registrar.installEventHandler([&presses](std::optional<HotKeyIdentifier>) { ++presses; });
    EXPECT_EQ(handler.status, HotKeyRegistrar::kUnavailableStatus);
    EXPECT_EQ(handler.reason, why);
    const auto key = registrar.registerHotKey(49, 256 | 512, HotKeyIdentifier{1, 1});
    EXPECT_NE(key.status, 0) << "registration must fail, not pretend to succeed";
    EXPECT_EQ(key.reason, why);
    // The handles come from calls that reported failure, so a caller can run its usual clean-up
    // without first checking whether registration worked.
    registrar.unregisterHotKey(key.handle);
    registrar.removeEventHandler(handler.handle);
    EXPECT_EQ(presses, 0);

    NullWorkspace workspace(why);
    EXPECT_EQ(workspace.frontmostApplication(), nullptr);
    int activations = 0;
    // Kept in a variable so that the observation is still held when the count is checked.
    // Subscribing must not report a current application either, which agrees with the null
    // frontmost one.
    WorkspaceObservation observation =
        workspace.observeActivations([&activations](const RunningApplicationRef&) { ++activations; });
    EXPECT_EQ(activations, 0);
    // The process's own identifier needs no desktop session, so even the null workspace gives the
    // real one.
    EXPECT_EQ(workspace.currentProcessIdentifier(), QCoreApplication::applicationPid());
    EXPECT_EQ(workspace.reason(), why);

    NullEventMonitors monitors(why);
    const auto a = monitors.addGlobalKeyDownMonitor([](const KeyDownEvent&) {});
    const auto b = monitors.addLocalKeyDownMonitor([](const KeyDownEvent&) { return true; });
    const auto c = monitors.addGlobalFlagsChangedMonitor([](quint64) {});
    const auto d = monitors.addLocalFlagsChangedMonitor([](quint64) {});
    for (auto handle : {a, b, c, d})
        EXPECT_NE(handle, 0u) << "handles are never 0, so owners can tell them from 'none'";
    EXPECT_TRUE(a != b && b != c && c != d);
    monitors.removeMonitor(a);
    // Removal takes an arbitrary number as well as a handle given out above, and the reason can
    // still be read afterwards.
    monitors.removeMonitor(12345);
    EXPECT_EQ(monitors.reason(), why);

    NullPasteKeystroke keystroke(why);
    // Starts empty so that a callback that never ran can be told from one that reported a failure.
    // It is checked straight after the call with no event loop in between, so the callback has to
    // run before postPasteKeystroke returns. The ASSERT also protects the dereference that
    // follows.
    std::optional<PasteResult> result;
    keystroke.postPasteKeystroke([&result](const PasteResult& r) { result = r; });
    ASSERT_TRUE(result) << "the paste that was not sent is reported";
    EXPECT_EQ(result->failure(), why);
    EXPECT_EQ(keystroke.reason(), why);
}

} // namespace
} // namespace kelto::test
