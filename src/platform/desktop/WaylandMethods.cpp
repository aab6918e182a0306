#include "platform/desktop/WaylandMethods.h"

#include "platform/NullPlatformServices.h"
#include "platform/evdev/EvdevEventMonitors.h"
#include "platform/evdev/EvdevHotKeyRegistrar.h"
#include "platform/evdev/EvdevKeyReader.h"
#include "platform/evdev/UinputPasteKeystroke.h"
#include "platform/wayland/WaylandConnection.h"
#include "platform/wayland/WaylandDataControlPasteboard.h"
#include "platform/wayland/WaylandForeignToplevels.h"
#include "platform/wayland/WaylandProbe.h"
#include "platform/wayland/WaylandVirtualKeyboard.h"
#include "platform/x11/QtPasteboard.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>

namespace kelto {

namespace {

QString notInThisBuild(const QString& what) { return QStringLiteral("this Kelto was built without %1").arg(what); }

template <class T>
MadeMethod<T> refused(const QString& error)
{
    MadeMethod<T> made;
    made.error = error;
    return made;
}

OfferProbe offer(const evdev::InputAccessProbe& probe)
{
    return {probe.usable, probe.reason, probe.steps.join(QLatin1Char('\n'))};
}

// The keyboards under /dev/input: one reader for the shortcut, the hold key and every other key.
struct EvdevKeyboard {
    EvdevKeyboard()
        : registrar(reader),
          monitors(reader, [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; })
    {
    }
    evdev::EvdevKeyReader reader;
    evdev::EvdevHotKeyRegistrar registrar;
    evdev::EvdevEventMonitors monitors;
};

MadeMethod<KeyboardMethod> makeEvdevKeyboard()
{
    auto keyboard = std::make_shared<EvdevKeyboard>();
    if (keyboard->reader.start() == 0)
        return refused<KeyboardMethod>(keyboard->reader.problem().reason);
    MadeMethod<KeyboardMethod> made;
    made.service = std::make_shared<KeyboardMethod>(
        KeyboardMethod{std::shared_ptr<HotKeyRegistrar>(keyboard, &keyboard->registrar),
                       std::shared_ptr<EventMonitors>(keyboard, &keyboard->monitors)});
    return made;
}

// A method on Kelto's own compositor connection has failed once that connection broke.
std::function<std::optional<QString>()> brokenWith(wayland::WaylandConnection* connection)
{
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
    const QString path = QDir::isAbsolutePath(session.waylandDisplay)
        ? session.waylandDisplay
        : QDir(qEnvironmentVariable("XDG_RUNTIME_DIR")).filePath(session.waylandDisplay);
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
    if (program.isEmpty())
        program = QStringLiteral("kelto");
    else if (program.contains(QLatin1Char(' ')))
        program = QLatin1Char('"') + program + QLatin1Char('"');
    offers.toggleCommand = program + QStringLiteral(" --toggle");
    const wayland::WaylandProbe compositor = wayland::probeWaylandCompositor(context.session.waylandDisplay);
    offers.virtualKeyboardGlobal = compositor.virtualKeyboard.usable;
    offers.foreignToplevelGlobal = compositor.foreignToplevels.usable;
    offers.dataControlGlobal = compositor.dataControl.usable;
    probeLocalOffers(offers);
    return offers;
}

void probeLocalOffers(SessionOffers& offers)
{
    offers.evdev = offer(evdev::evdevKeyboardsReadable());
    offers.uinput = offer(evdev::uinputWritable());
}

MadeMethod<KeyboardMethod> makeKeyboardMethod(InputMechanism mechanism, const MethodContext& context)
{
    Q_UNUSED(context);
    switch (mechanism) {
    case InputMechanism::globalShortcutsPortal:
        return refused<KeyboardMethod>(notInThisBuild(QStringLiteral("the global shortcuts portal")));
    case InputMechanism::evdev:
        return makeEvdevKeyboard();
    default:
        break;
    }
    return refused<KeyboardMethod>(QStringLiteral("no keyboard method on this mechanism"));
}

MadeMethod<PasteKeystroke> makePasteMethod(PasteMethod method, const MethodContext& context)
{
    Q_UNUSED(context);
    switch (method) {
    case PasteMethod::virtualKeyboard: {
        wayland::WaylandConnection* connection = context.waylandConnection ? context.waylandConnection() : nullptr;
        if (!connection)
            return refused<PasteKeystroke>(QStringLiteral("the compositor does not answer"));
        QString error;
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
        return refused<PasteKeystroke>(notInThisBuild(QStringLiteral("the remote desktop portal")));
    case PasteMethod::uinput: {
        auto keystroke = std::make_shared<evdev::UinputPasteKeystroke>(context.targetIsTerminal);
        if (!keystroke->isReady())
            return refused<PasteKeystroke>(keystroke->problem().reason);
        MadeMethod<PasteKeystroke> made;
        made.service = std::move(keystroke);
        return made;
    }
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
    case ClipboardMethod::none:
        break;
    }
    return refused<Pasteboard>(QStringLiteral("no clipboard"));
}

} // namespace kelto
