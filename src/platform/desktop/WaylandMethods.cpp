/*
 * Finds out what a Wayland session offers for shortcuts, pasting, window tracking and the
 * clipboard, and builds the methods picked from those offers. probeSessionOffers fills a
 * SessionOffers from the compositor, the desktop portal and the local input devices; the make
 * functions turn one enum value into a MadeMethod that carries either a service or an error text.
 * Many services also come with a failure check that can be asked later. Portal sessions settle
 * after they are made, so they report a later failure through context.methodFailedLater. The
 * portal's clipboard is made together with its paste method, because both use one session.
 */
#include "platform/desktop/WaylandMethods.h"

#include "platform/HotkeyMode.h"
#include "platform/NullPlatformServices.h"
#include "platform/evdev/EvdevEventMonitors.h"
#include "platform/evdev/EvdevHotKeyRegistrar.h"
#include "platform/evdev/EvdevKeyReader.h"
#include "platform/evdev/UinputPasteKeystroke.h"
#include "platform/portal/PortalClipboard.h"
#include "platform/portal/PortalGlobalShortcuts.h"
#include "platform/portal/PortalHotkeys.h"
#include "platform/portal/PortalProbe.h"
#include "platform/portal/PortalRegistry.h"
#include "platform/portal/PortalRemoteDesktop.h"
#include "platform/portal/PortalRequest.h"
#include "platform/wayland/WaylandConnection.h"
#include "platform/wayland/WaylandDataControlPasteboard.h"
#include "platform/wayland/WaylandForeignToplevels.h"
#include "platform/wayland/WaylandProbe.h"
#include "platform/wayland/WaylandVirtualKeyboard.h"
#include "platform/x11/QtPasteboard.h"
#include "support/Log.h"
#include "support/PreferenceReads.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLoggingCategory>

#include <algorithm>

namespace kelto {

namespace {
Q_LOGGING_CATEGORY(lcMethods, "org.kelto.Kelto.Platform")

// How long each question to the desktop portal may take at start: one that already runs answers
// at once; one the bus starts on demand gets the time to come up. Without an answer the next
// method takes the road, so a portal that hangs costs start-up no more than this.
constexpr int kRunningPortalTimeoutMs = 1000;
constexpr int kActivatedPortalTimeoutMs = 2500;

// The service stays unset and the error says why, which is how the make functions below report
// that a method cannot be used.
template <class T>
MadeMethod<T> refused(const QString& error)
{
    MadeMethod<T> made;
    made.error = error;
    return made;
}

// The steps become one text with a line for each.
OfferProbe offer(const evdev::InputAccessProbe& probe)
{
    return {probe.usable, probe.reason, probe.steps.join(QLatin1Char('\n'))};
}

// The keyboards under /dev/input: one reader for the shortcut, the hold key and every other key.
struct EvdevKeyboard {
    // The lambda looks up the application state when it is called, so the monitors see whether
    // Kelto is active at that moment, not at construction.
    EvdevKeyboard()
        : registrar(reader),
          monitors(reader, [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; })
    {
    }
    // The reader stays declared first: members are built in declaration order and destroyed in
    // reverse, so it exists before the two that are given it and goes after them.
    evdev::EvdevKeyReader reader;
    evdev::EvdevHotKeyRegistrar registrar;
    evdev::EvdevEventMonitors monitors;
};

// Kelto names itself before any other question to the portal; a portal that cannot find its
// desktop file says so in the log (its shortcuts may then be discarded).
void registerWithPortal(const QDBusConnection& bus, int timeoutMs)
{
    const portal::RegistrationResult registration =
        portal::registerApplication(bus, QString::fromLatin1(kAppId), timeoutMs);
    // No outcome stops the start-up: a failure is logged and the caller goes on to probe the
    // portal. A portal that does not offer registration is passed over silently.
    switch (registration.outcome) {
    case portal::RegistrationResult::Outcome::registered:
        qCInfo(lcMethods, "Registered with the desktop portal as %s", kAppId);
        break;
    case portal::RegistrationResult::Outcome::notOffered:
        break;
    case portal::RegistrationResult::Outcome::failed:
        qCWarning(lcMethods,
                  "The desktop portal did not take Kelto's application id %s (%s): install %s.desktop in "
                  "/usr/share/applications or ~/.local/share/applications",
                  kAppId, qPrintable(registration.error), kAppId);
        break;
    }
}

// The desktop portal's interfaces. When no portal runs on the bus and none can be started by it,
// nothing is asked (a question to a name without an owner could wait on activation).
portal::PortalProbeResult probePortals(const QDBusConnection& bus)
{
    int timeoutMs = kRunningPortalTimeoutMs;
    // Without a connected bus there is no daemon to ask, so the checks are skipped and the calls
    // below run with the short timeout.
    if (bus.isConnected()) {
        const QString name = QString::fromLatin1(portal::kService);
        QDBusConnectionInterface* daemon = bus.interface();
        // A portal that already runs gets 1000 ms, one that the bus can start gets 2500 ms, and
        // with neither the function returns at once with its interfaces marked unusable.
        if (!daemon->isServiceRegistered(name).value()) {
            if (!daemon->activatableServiceNames().value().contains(name)) {
                const portal::PortalInterfaceStatus none{
                    false, 0, QStringLiteral("No desktop portal runs in this session."), QString()};
                return {none, none, false, none};
            }
            timeoutMs = kActivatedPortalTimeoutMs;
        }
    }
    registerWithPortal(bus, timeoutMs);
    return portal::probeDesktopPortal(bus, timeoutMs);
}

// Zero stands for an interface that is not offered, and its reason is logged. A usable interface
// that reports version 0 counts as 1, while version 2 stays 2.
int offeredVersion(const portal::PortalInterfaceStatus& status)
{
    if (!status.usable) {
        qCInfo(lcMethods, "%s", qPrintable(status.reason));
        return 0;
    }
    // An interface without a version property is still there: version 1.
    return int(std::max(1u, status.version));
}

// The shortcuts of a global-shortcuts portal session, as the hot keys and the key events.
struct PortalKeyboard {
    PortalKeyboard(const QDBusConnection& bus, const PreferencesStore& preferences, Scheduler& clock)
        : session(bus), hotkeys(session, preferences, clock)
    {
    }
    // Declared before hotkeys, which is constructed from it and must be destroyed first.
    portal::PortalGlobalShortcuts session;
    portal::PortalHotkeys hotkeys;
};

MadeMethod<KeyboardMethod> makePortalKeyboard(const MethodContext& context)
{
    // The keyboard takes both by dereferencing these pointers, so a null one has to be turned away
    // here.
    if (!context.preferences || !context.scheduler)
        return refused<KeyboardMethod>(QStringLiteral("the portal's shortcuts have no choices to bind"));
    if (!context.sessionBus.isConnected())
        return refused<KeyboardMethod>(QStringLiteral("there is no session bus"));
    auto keyboard = std::make_shared<PortalKeyboard>(context.sessionBus, *context.preferences, *context.scheduler);
    // Connected before start(), so that a state change caused by start() itself is seen too. The
    // callback is copied into the lambda, since the context is just a reference for this call, and
    // the connection ends with the session.
    if (context.methodFailedLater)
        QObject::connect(&keyboard->session, &portal::PortalGlobalShortcuts::stateChanged, &keyboard->session,
                         [later = context.methodFailedLater](portal::PortalGlobalShortcuts::State state) {
                             if (state == portal::PortalGlobalShortcuts::State::failed)
                                 later();
                         });
    keyboard->hotkeys.start();
    // Catches a session that failed at once. One still waiting for the desktop's answer passes,
    // and a later failure reaches the caller through the signal and the failure check.
    if (keyboard->session.state() == portal::PortalGlobalShortcuts::State::failed)
        return refused<KeyboardMethod>(keyboard->session.failureReason());
    MadeMethod<KeyboardMethod> made;
    // Both pointers address the same hotkeys object but share ownership of the whole
    // PortalKeyboard, so the session lives until the registrar and the monitors have both been let
    // go.
    made.service =
        std::make_shared<KeyboardMethod>(KeyboardMethod{std::shared_ptr<HotKeyRegistrar>(keyboard, &keyboard->hotkeys),
                                                        std::shared_ptr<EventMonitors>(keyboard, &keyboard->hotkeys)});
    // The desktop may refuse or close the session later (the user declined the keys).
    made.failure = [weak = std::weak_ptr<PortalKeyboard>(keyboard)]() -> std::optional<QString> {
        // The check holds a weak pointer so that it does not keep a replaced session open; once
        // the keyboard is gone it reports no failure.
        const std::shared_ptr<PortalKeyboard> k = weak.lock();
        if (k && k->session.state() == portal::PortalGlobalShortcuts::State::failed)
            return k->session.failureReason();
        return std::nullopt;
    };
    return made;
}

// The clipboard of the remote-desktop session that pastes; it fails once the session has started
// without it.
MadeMethod<Pasteboard> makeSessionClipboard(const std::shared_ptr<portal::PortalRemoteDesktop>& remote,
                                            const MethodContext& context)
{
    // Must happen before the session starts, which is why the caller runs this function ahead of
    // start().
    remote->askForClipboard();
    auto clipboard = std::make_shared<portal::PortalClipboard>(remote);
    MadeMethod<Pasteboard> made;
    made.failure = [weak = std::weak_ptr<portal::PortalClipboard>(clipboard)]() -> std::optional<QString> {
        const std::shared_ptr<portal::PortalClipboard> c = weak.lock();
        return c ? c->failure() : std::nullopt;
    };
    // A session can become ready without granting the clipboard, and that counts as a failure of
    // the clipboard alone, not of the paste method. The clipboard is the context object, so the
    // connection ends with it. The session is captured as a plain pointer because the lambda runs
    // on that object's own signal, and a shared pointer would make the session keep itself alive.
    if (context.methodFailedLater)
        QObject::connect(remote.get(), &portal::PortalRemoteDesktop::stateChanged, clipboard.get(),
                         [later = context.methodFailedLater, remote = remote.get()] {
                             if (remote->state() == portal::PortalRemoteDesktop::State::ready &&
                                 !remote->clipboardEnabled())
                                 later();
                         });
    made.service = std::move(clipboard);
    return made;
}

MadeMethod<PasteKeystroke> makePortalPaste(const MethodContext& context, MadeMethod<Pasteboard>* sessionClipboard)
{
    if (!context.sessionBus.isConnected())
        return refused<PasteKeystroke>(QStringLiteral("there is no session bus"));
    // Without a callback the target is treated as not being a terminal.
    std::function<bool()> targetIsTerminal = context.targetIsTerminal;
    if (!targetIsTerminal)
        targetIsTerminal = [] { return false; };
    auto remote = std::make_shared<portal::PortalRemoteDesktop>(context.sessionBus, portal::defaultRestoreTokenPath(),
                                                                std::move(targetIsTerminal), context.scheduler);
    // Asked for before the session starts, or never.
    if (sessionClipboard)
        *sessionClipboard = makeSessionClipboard(remote, context);
    // The desktop asks the user's consent now rather than at the first paste.
    remote->start();
    // Just the failed state is refused here. A session that is still starting, or that the user
    // declined, is returned as a method, and its consent callback tells which of the two it is.
    if (remote->state() == portal::PortalRemoteDesktop::State::failed)
        return refused<PasteKeystroke>(remote->failureReason());
    MadeMethod<PasteKeystroke> made;
    using State = portal::PortalRemoteDesktop::State;
    const std::weak_ptr<portal::PortalRemoteDesktop> weak = remote;
    // A declined request is not reported as a failure: the method stays in place so that askAgain
    // can put the question once more.
    made.failure = [weak]() -> std::optional<QString> {
        const std::shared_ptr<portal::PortalRemoteDesktop> r = weak.lock();
        if (r && r->state() == State::failed)
            return r->failureReason();
        return std::nullopt;
    };
    // The flag is true while the answer is pending and false after the user declined, each with
    // its own reason. In the other states nothing is missing.
    made.consent = [weak]() -> std::optional<MissingConsent> {
        const std::shared_ptr<portal::PortalRemoteDesktop> r = weak.lock();
        if (!r)
            return std::nullopt;
        if (r->state() == State::starting)
            return MissingConsent{true, r->pendingReason()};
        if (r->state() == State::declined)
            return MissingConsent{false, r->failureReason()};
        return std::nullopt;
    };
    // Restarts a declined session and does nothing in other states, so a call while the question
    // is still open does not ask twice.
    made.askAgain = [weak] {
        if (const std::shared_ptr<portal::PortalRemoteDesktop> r = weak.lock(); r && r->state() == State::declined)
            r->start();
    };
    // The desktop's answer comes later: the roads are looked at again then.
    if (context.methodFailedLater)
        QObject::connect(remote.get(), &portal::PortalRemoteDesktop::stateChanged, remote.get(),
                         [later = context.methodFailedLater](State state) {
                             if (state == State::failed)
                                 later();
                         });
    // Moved last, because the connection above still needs the pointer; the callbacks hold weak
    // ones and do not extend the session's life.
    made.service = std::move(remote);
    return made;
}

MadeMethod<KeyboardMethod> makeEvdevKeyboard()
{
    auto keyboard = std::make_shared<EvdevKeyboard>();
    // A result of 0 is taken as a reader with nothing to read, and the reader's own problem text
    // becomes the error.
    if (keyboard->reader.start() == 0)
        return refused<KeyboardMethod>(keyboard->reader.problem().reason);
    MadeMethod<KeyboardMethod> made;
    // Registrar and monitors each own the whole EvdevKeyboard, so the one reader they share runs
    // until both have been let go.
    made.service = std::make_shared<KeyboardMethod>(
        KeyboardMethod{std::shared_ptr<HotKeyRegistrar>(keyboard, &keyboard->registrar),
                       std::shared_ptr<EventMonitors>(keyboard, &keyboard->monitors)});
    return made;
}

// A method on Kelto's own compositor connection has failed once that connection broke.
std::function<std::optional<QString>()> brokenWith(wayland::WaylandConnection* connection)
{
    // The connection is captured as a plain pointer, so it has to outlive each copy of the
    // returned check. Its state is read at every call, so a break after the method was made is
    // noticed.
    return [connection]() -> std::optional<QString> {
        if (connection->isBroken())
            return QStringLiteral("the compositor closed Kelto's connection");
        return std::nullopt;
    };
}

} // namespace

bool waylandSocketExists(const SessionEnvironment& session)
{
    if (session.waylandDisplay.isEmpty())
        return false;
    // A bare name is looked up in the runtime directory: with XDG_RUNTIME_DIR set to
    // /run/user/1000, wayland-0 becomes /run/user/1000/wayland-0. An absolute path is used as it
    // stands.
    const QString path = QDir::isAbsolutePath(session.waylandDisplay)
        ? session.waylandDisplay
        : QDir(qEnvironmentVariable("XDG_RUNTIME_DIR")).filePath(session.waylandDisplay);
    // Tells that the path is there, not that a compositor answers on it.
    return QFileInfo::exists(path);
}

SessionOffers probeSessionOffers(const MethodContext& context)
{
    SessionOffers offers;
    offers.wayland = true;
    offers.currentDesktop = context.session.currentDesktop;
    offers.x11Display = context.x11 != nullptr;
    // What the user binds in the desktop's own shortcut settings: this very program.
    QString program = QCoreApplication::applicationFilePath();
    // A path with a space is quoted so that the command stays one word: /opt/My Apps/kelto gives
    // "/opt/My Apps/kelto" --toggle.
    if (program.isEmpty())
        program = QStringLiteral("kelto");
    else if (program.contains(QLatin1Char(' ')))
        program = QLatin1Char('"') + program + QLatin1Char('"');
    offers.toggleCommand = program + QStringLiteral(" --toggle");
    const wayland::WaylandProbe compositor = wayland::probeWaylandCompositor(context.session.waylandDisplay);
    offers.virtualKeyboardGlobal = compositor.virtualKeyboard.usable;
    offers.foreignToplevelGlobal = compositor.foreignToplevels.usable;
    offers.dataControlGlobal = compositor.dataControl.usable;
    readShortcutChoices(offers, context);
    const portal::PortalProbeResult portals = probePortals(context.sessionBus);
    offers.globalShortcutsPortalVersion = offeredVersion(portals.globalShortcuts);
    offers.remoteDesktopPortalVersion = offeredVersion(portals.remoteDesktop);
    // Follows the same version rule as offeredVersion but without its log line when the portal has
    // no clipboard.
    offers.clipboardPortalVersion = portals.clipboard.usable ? int(std::max(1u, portals.clipboard.version)) : 0;
    probeLocalOffers(offers);
    return offers;
}

void readShortcutChoices(SessionOffers& offers, const MethodContext& context)
{
    // Without preferences the key texts keep the values they had in offers.
    if (!context.preferences)
        return;
    const HotkeyMode toggle = hotkeymode::fromStored(prefread::hotkeyMode(*context.preferences));
    // A double tap leaves the text empty; other choices are given as display text.
    offers.toggleKeys = hotkeymode::isDoubleTap(toggle) ? QString() : hotkeymode::displayText(toggle);
    // The hold key is checked against the toggle key first, so the text describes the resolved
    // choice, which may differ from the stored one.
    offers.portalHoldKeys = portal::holdChordText(hotkeymode::resolveConflict(
        toggle, hotkeymode::holdFromStored(prefread::holdHotkeyMode(*context.preferences))));
}

// Fills in the two device offers and leaves the rest as it is, so it can be repeated without
// asking the compositor or the portal again. Reading keyboards and writing to uinput are probed
// separately, as one may be permitted without the other.
void probeLocalOffers(SessionOffers& offers)
{
    offers.evdev = offer(evdev::evdevKeyboardsReadable());
    offers.uinput = offer(evdev::uinputWritable());
}

MadeMethod<KeyboardMethod> makeKeyboardMethod(InputMechanism mechanism, const MethodContext& context)
{
    // Two mechanisms have a keyboard method here; the others end in the refusal below.
    switch (mechanism) {
    case InputMechanism::globalShortcutsPortal:
        return makePortalKeyboard(context);
    case InputMechanism::evdev:
        return makeEvdevKeyboard();
    default:
        break;
    }
    return refused<KeyboardMethod>(QStringLiteral("no keyboard method on this mechanism"));
}

MadeMethod<PasteKeystroke> makePasteMethod(PasteMethod method, const MethodContext& context,
                                           MadeMethod<Pasteboard>* sessionClipboard)
{
    switch (method) {
    case PasteMethod::virtualKeyboard: {
        // The context may carry no connection function, or the function may return null; both end
        // in the same refusal.
        wayland::WaylandConnection* connection = context.waylandConnection ? context.waylandConnection() : nullptr;
        if (!connection)
            return refused<PasteKeystroke>(QStringLiteral("the compositor does not answer"));
        QString error;
        // A null result means that the keyboard could not be made, with the reason left in error.
        std::shared_ptr<PasteKeystroke> keyboard =
            wayland::WaylandVirtualKeyboard::create(*connection, context.targetIsTerminal, &error);
        if (!keyboard)
            return refused<PasteKeystroke>(error);
        MadeMethod<PasteKeystroke> made;
        made.service = std::move(keyboard);
        made.failure = brokenWith(connection);
        return made;
    }
    case PasteMethod::remoteDesktopPortal:
        return makePortalPaste(context, sessionClipboard);
    case PasteMethod::uinput: {
        auto keystroke = std::make_shared<evdev::UinputPasteKeystroke>(context.targetIsTerminal);
        // Checked before the method is handed out, so a device that could not be set up is refused
        // at once instead of failing at the first paste.
        if (!keystroke->isReady())
            return refused<PasteKeystroke>(keystroke->problem().reason);
        MadeMethod<PasteKeystroke> made;
        // A device that stopped taking keys is let go.
        made.failure = [weak = std::weak_ptr<evdev::UinputPasteKeystroke>(keystroke)]() -> std::optional<QString> {
            const std::shared_ptr<evdev::UinputPasteKeystroke> k = weak.lock();
            if (k && !k->isReady())
                return k->problem().reason;
            return std::nullopt;
        };
        made.service = std::move(keystroke);
        return made;
    }
    // Neither has a paste method in this file, so both fall through to the refusal.
    case PasteMethod::xtest:
    case PasteMethod::none:
        break;
    }
    return refused<PasteKeystroke>(QStringLiteral("no paste method"));
}

MadeMethod<Workspace> makeTargetMethod(TargetMethod method, const MethodContext& context)
{
    Q_UNUSED(context);
    if (method == TargetMethod::foreignToplevel) {
        wayland::WaylandConnection* connection = context.waylandConnection ? context.waylandConnection() : nullptr;
        if (!connection)
            return refused<Workspace>(QStringLiteral("the compositor does not answer"));
        QString error;
        std::shared_ptr<Workspace> toplevels = wayland::WaylandForeignToplevels::create(*connection, &error);
        if (!toplevels)
            return refused<Workspace>(error);
        MadeMethod<Workspace> made;
        made.service = std::move(toplevels);
        // The service depends on the shared compositor connection, so a break there fails this
        // method along with the others made on it.
        made.failure = brokenWith(connection);
        return made;
    }
    return refused<Workspace>(QStringLiteral("no window tracking"));
}

MadeMethod<Pasteboard> makeClipboardMethod(ClipboardMethod method, const MethodContext& context)
{
    switch (method) {
    case ClipboardMethod::x11: {
        // Xwayland's CLIPBOARD, which the compositor bridges to Wayland windows.
        MadeMethod<Pasteboard> made;
        // No failure check is set, unlike for the data-control clipboard below, which depends on
        // Kelto's own compositor connection.
        made.service = std::make_shared<x11::QtPasteboard>(context.x11);
        return made;
    }
    case ClipboardMethod::dataControl: {
        wayland::WaylandConnection* connection = context.waylandConnection ? context.waylandConnection() : nullptr;
        if (!connection)
            return refused<Pasteboard>(QStringLiteral("the compositor does not answer"));
        QString error;
        std::shared_ptr<Pasteboard> pasteboard = wayland::WaylandDataControlPasteboard::create(*connection, &error);
        if (!pasteboard)
            return refused<Pasteboard>(error);
        MadeMethod<Pasteboard> made;
        made.service = std::move(pasteboard);
        made.failure = brokenWith(connection);
        return made;
    }
    // This clipboard belongs to the session that pastes, so makePasteMethod hands it out through
    // its sessionClipboard argument and it cannot be made alone.
    case ClipboardMethod::remoteDesktopPortal:
        return refused<Pasteboard>(QStringLiteral("the portal's clipboard comes only with its remote keyboard"));
    case ClipboardMethod::none:
        break;
    }
    return refused<Pasteboard>(QStringLiteral("no clipboard"));
}

} // namespace kelto
