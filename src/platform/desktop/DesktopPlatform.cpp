/*
 * Assembles the platform services for the session and hands them out by reference. The constructor
 * picks a backend, builds either the X11 services or one WaylandServices object, and fills gaps
 * with null objects, so that accessors always have something to return. `wayland` decides the
 * road: when it is set, the accessors for desktop services go to it and the separate members stay
 * null. Alerts, audio and speech are built the same way in every session. Everything lives in
 * Parts, whose member order fixes the order of destruction.
 */
#include "platform/desktop/DesktopPlatform.h"

#include "platform/NullPlatformServices.h"
#include "platform/TerminalEmulators.h"
#include "platform/desktop/QtAlerts.h"
#include "platform/desktop/WaylandServices.h"
#include "platform/pulse/PulseAudioBackend.h"
#include "platform/pulse/PulseAudioHardware.h"
#include "platform/pulse/PulseConnection.h"
#include "platform/pulse/PulseRecordingPermissions.h"
#include "platform/sphinx/PocketSphinxRecognizer.h"
#include "platform/wayland/WaylandConnection.h"
#include "platform/x11/QtPasteboard.h"
#include "platform/x11/X11AccessibilityTrust.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11EventMonitors.h"
#include "platform/x11/X11HotKeyRegistrar.h"
#include "platform/x11/X11PasteKeystroke.h"
#include "platform/x11/X11Workspace.h"

#include <QGuiApplication>
#include <QLoggingCategory>

namespace kelto {

namespace {
Q_LOGGING_CATEGORY(lcPlatform, "org.kelto.Kelto.Platform")
} // namespace

struct DesktopPlatform::Parts {
    // Starts as the choice made from the environment; the make functions overwrite it when a
    // display or compositor cannot be reached, so read it only after they have run.
    DesktopBackendChoice backend;

    // X11: the connection outlives every service that uses it (members go in reverse order).
    std::unique_ptr<x11::X11Connection> x11Connection;
    // Without XInput2 the key monitors are no service, but the paste keystroke still uses them.
    std::unique_ptr<x11::X11EventMonitors> x11MonitorsWithoutInput;

    // The desktop backend's services; each one that the session lacks is a null object.
    std::unique_ptr<Workspace> workspace;
    std::unique_ptr<HotKeyRegistrar> hotKeys;
    std::unique_ptr<EventMonitors> monitors;
    // Holds on to the workspace and the monitors, so it is declared after both and destroyed
    // before them.
    std::unique_ptr<PasteKeystroke> paste;
    // This and `trust` are set only when `wayland` is null.
    std::unique_ptr<Pasteboard> pasteboard;
    std::unique_ptr<QtAlerts> alerts = std::make_unique<QtAlerts>();
    std::unique_ptr<AccessibilityPermissions> trust;

    // One connection shared by the three audio services below.
    std::shared_ptr<pulse::PulseConnection> pulse;
    std::unique_ptr<pulse::PulseAudioHardware> hardware;
    std::unique_ptr<pulse::PulseAudioBackend> audio;
    std::unique_ptr<pulse::PulseRecordingPermissions> permissions;
    std::unique_ptr<sphinx::PocketSphinxService> speech = std::make_unique<sphinx::PocketSphinxService>();

    // Wayland: Kelto's own connection to the compositor (opened when a method needs it), and the
    // methods each road takes in this session, which serve all the desktop services above except
    // the alerts.
    std::unique_ptr<wayland::WaylandConnection> waylandConnection;
    // Set on the first attempt, so a compositor that could not be reached is not tried again on
    // each request.
    bool waylandConnectionTried = false;
    // Xwayland's view of which X11 window has the focus, for the paste keys of a terminal.
    std::unique_ptr<x11::X11Workspace> xwaylandWindows;
    // Declared after the connections and `xwaylandWindows`, which it reaches through its context,
    // so that it is destroyed before them.
    std::unique_ptr<WaylandServices> wayland;

    // Not owned. Must be set before makeWaylandServices(), which copies it into the context.
    Scheduler* scheduler = nullptr;

    void makeX11Services(const QString& display);
    void makeWaylandServices(const SessionEnvironment& session, const PreferencesStore* preferences);
    void makeMissingServicesNull();
};

// On failure leaves the service members null and changes the backend to none;
// makeMissingServicesNull() then passes the new reason on to the null objects.
void DesktopPlatform::Parts::makeX11Services(const QString& display)
{
    x11Connection = x11::X11Connection::open(display);
    if (!x11Connection) {
        // The old reason is kept in brackets. After a fallback from Wayland the text therefore
        // tells both failures, first the X display and then the compositor.
        backend = {DesktopBackend::none, QStringLiteral("the X display could not be opened (%1)").arg(backend.reason)};
        return;
    }
    // Workspace and monitors are kept under their concrete types at first, because the paste
    // keystroke is built from those; only afterwards do they move into the interface members.
    auto x11Workspace = std::make_unique<x11::X11Workspace>(*x11Connection);
    auto x11Monitors = std::make_unique<x11::X11EventMonitors>(
        *x11Connection, [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; });
    // The raw monitor pointer stays valid after the moves below: moving a unique_ptr hands over
    // ownership and leaves the object where it is.
    paste = std::make_unique<x11::X11PasteKeystroke>(*x11Connection, *x11Workspace, x11Monitors.get());
    hotKeys = std::make_unique<x11::X11HotKeyRegistrar>(*x11Connection);
    workspace = std::move(x11Workspace);
    // The paste keystroke keeps using the monitors to skip its own keys even without XInput2.
    if (x11Monitors->isAvailable())
        monitors = std::move(x11Monitors);
    else
        x11MonitorsWithoutInput = std::move(x11Monitors);
}

// Has three outcomes: WaylandServices, X11 services when only the X display is left, or nothing.
// `wayland` stays null in the last two, which is how the constructor knows that it must fill in
// the single services.
void DesktopPlatform::Parts::makeWaylandServices(const SessionEnvironment& session, const PreferencesStore* preferences)
{
    if (!waylandSocketExists(session)) {
        if (!session.display.isEmpty()) {
            // Set before the call below, which builds on this reason if the X display fails as
            // well.
            backend = {
                DesktopBackend::x11,
                QStringLiteral("the Wayland compositor cannot be reached on %1: X11 services through Xwayland on %2")
                    .arg(session.waylandDisplay, session.display)};
            makeX11Services(session.display);
            return;
        }
        backend = {DesktopBackend::none,
                   QStringLiteral("the Wayland compositor cannot be reached on %1").arg(session.waylandDisplay)};
        return;
    }
    // Xwayland carries Kelto's windows and the clipboard; without it the compositor's protocols do.
    if (!session.display.isEmpty())
        x11Connection = x11::X11Connection::open(session.display);
    // The callbacks in this context capture `this`. That works because Parts sits on the heap at a
    // fixed address and owns the WaylandServices that receives them.
    MethodContext context;
    context.session = session;
    context.scheduler = scheduler;
    context.x11 = x11Connection.get();
    // Without a window list (GNOME, KDE) Xwayland still names an X11 window that has the focus:
    // the compositor marks it active there, and marks none while a Wayland window has the focus.
    if (x11Connection)
        xwaylandWindows = std::make_unique<x11::X11Workspace>(*x11Connection);
    // Looks up the focused window at each call, so the answer follows the focus. `wayland` is
    // still null until the assignment at the end of this method, hence the check. With no
    // identifier from either source the answer is false.
    context.targetIsTerminal = [this] {
        RunningApplicationRef app = wayland ? wayland->workspace().frontmostApplication() : nullptr;
        QString id = app ? app->bundleIdentifier().value_or(QString()) : QString();
        if (id.isEmpty() && xwaylandWindows)
            if (const RunningApplicationRef x11App = xwaylandWindows->frontmostApplication())
                id = x11App->bundleIdentifier().value_or(QString());
        return !id.isEmpty() && isTerminalEmulator(id);
    };
    // The display name is copied, because `session` may be a temporary that lasts only as long as
    // the constructor. The returned pointer stays owned by Parts and is null on every call after a
    // failed attempt, while the warning is logged once.
    context.waylandConnection = [this, display = session.waylandDisplay]() -> wayland::WaylandConnection* {
        if (!waylandConnectionTried) {
            waylandConnectionTried = true;
            QString error;
            waylandConnection = wayland::WaylandConnection::open(display, &error);
            if (!waylandConnection)
                qCWarning(lcPlatform, "No connection to the Wayland compositor: %s", qPrintable(error));
        }
        return waylandConnection.get();
    };
    context.sessionBus = QDBusConnection::sessionBus();
    context.preferences = preferences;
    wayland = std::make_unique<WaylandServices>(std::move(context));
}

// Must run after the X11 services were attempted, since it fills only members that are still null
// and takes its reason from the final backend state.
void DesktopPlatform::Parts::makeMissingServicesNull()
{
    const QString& reason = backend.reason;
    if (!workspace)
        workspace = std::make_unique<NullWorkspace>(reason);
    if (!hotKeys)
        hotKeys = std::make_unique<NullHotKeyRegistrar>(reason);
    // When only XInput2 is missing, the backend itself works and its reason would not explain the
    // silent monitors, so they get a reason of their own.
    if (!monitors)
        monitors = std::make_unique<NullEventMonitors>(
            x11MonitorsWithoutInput ? QStringLiteral("the X server has no XInput2 extension") : reason);
    if (!paste)
        paste = std::make_unique<NullPasteKeystroke>(reason);
}

// The temporary environment lives until the delegated constructor returns, so nothing may keep a
// reference to it.
DesktopPlatform::DesktopPlatform(Scheduler& scheduler, const PreferencesStore* preferences)
    : DesktopPlatform(scheduler, SessionEnvironment::fromProcess(), preferences)
{
}

DesktopPlatform::DesktopPlatform(Scheduler& scheduler, const SessionEnvironment& session,
                                 const PreferencesStore* preferences)
    : parts_(std::make_unique<Parts>())
{
    Parts& p = *parts_;
    p.scheduler = &scheduler;
    // The choice rests on the environment alone; the make functions below find out whether the
    // display or compositor can really be reached.
    p.backend = chooseDesktopBackend(session);
    switch (p.backend.backend) {
    case DesktopBackend::x11:
        p.makeX11Services(session.display);
        break;
    case DesktopBackend::wayland:
        p.makeWaylandServices(session, preferences);
        break;
    case DesktopBackend::none:
        break;
    }
    // Tests the object and not the backend kind, because the Wayland branch may have ended with
    // X11 services or with none.
    if (!p.wayland) {
        p.makeMissingServicesNull();
        // The connection is null here when there is no X display; the pasteboard is created all
        // the same.
        p.pasteboard = std::make_unique<x11::QtPasteboard>(p.x11Connection.get());
        p.trust = std::make_unique<x11::X11AccessibilityTrust>();
    }
    // Checked only now, because the steps above may have changed the backend to none.
    if (p.backend.backend == DesktopBackend::none)
        qCWarning(lcPlatform, "No desktop backend: %s. Dictation works, but without global shortcuts or pasting.",
                  qPrintable(p.backend.reason));
    else
        qCInfo(lcPlatform, "Desktop backend: %s", qPrintable(p.backend.reason));

    // The connection is made on first use, off the main thread where it matters.
    p.pulse = pulse::PulseConnection::create(QStringLiteral("Kelto"));
    p.hardware = std::make_unique<pulse::PulseAudioHardware>(p.pulse);
    p.audio = std::make_unique<pulse::PulseAudioBackend>(p.pulse);
    p.permissions = std::make_unique<pulse::PulseRecordingPermissions>(p.pulse, scheduler);
}

// Defined here because destroying `parts_` needs the complete Parts type, which only this source
// file has.
DesktopPlatform::~DesktopPlatform() = default;

const DesktopBackendChoice& DesktopPlatform::backend() const { return parts_->backend; }
// `wayland` has to be tested first: on that road the member on the right is null, and
// dereferencing it would be undefined behaviour. The same holds for the other accessors that
// choose between the two.
Workspace& DesktopPlatform::workspace() const
{
    return parts_->wayland ? parts_->wayland->workspace() : *parts_->workspace;
}
HotKeyRegistrar& DesktopPlatform::hotKeyRegistrar() const
{
    return parts_->wayland ? parts_->wayland->hotKeyRegistrar() : *parts_->hotKeys;
}
EventMonitors& DesktopPlatform::eventMonitors() const
{
    return parts_->wayland ? parts_->wayland->eventMonitors() : *parts_->monitors;
}
PasteKeystroke& DesktopPlatform::pasteKeystroke() const
{
    return parts_->wayland ? parts_->wayland->pasteKeystroke() : *parts_->paste;
}
Pasteboard& DesktopPlatform::pasteboard() const
{
    return parts_->wayland ? parts_->wayland->pasteboard() : *parts_->pasteboard;
}
Alerts& DesktopPlatform::alerts() const { return *parts_->alerts; }
// WaylandServices is itself the AccessibilityPermissions of its road, so the object is returned
// and not one of its services.
AccessibilityPermissions& DesktopPlatform::accessibilityTrust() const
{
    return parts_->wayland ? static_cast<AccessibilityPermissions&>(*parts_->wayland) : *parts_->trust;
}
// No road to choose from here on: the constructor creates the audio services in every session, and
// the speech service comes with Parts.
AudioHardware& DesktopPlatform::audioHardware() const { return *parts_->hardware; }
AudioBackend& DesktopPlatform::audioBackend() const { return *parts_->audio; }
RecordingPermissions& DesktopPlatform::recordingPermissions() const { return *parts_->permissions; }
SpeechRecognitionService& DesktopPlatform::speechRecognition() const { return *parts_->speech; }

} // namespace kelto
