#include "platform/desktop/WaylandMethods.h"

#include "platform/NullPlatformServices.h"
#include "platform/x11/QtPasteboard.h"

#include <QDir>
#include <QFileInfo>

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
    offers.evdev = {false, notInThisBuild(QStringLiteral("access to the keyboards under /dev/input")), QString()};
    offers.uinput = {false, notInThisBuild(QStringLiteral("the /dev/uinput keyboard")), QString()};
    probeLocalOffers(offers);
    return offers;
}

void probeLocalOffers(SessionOffers& offers) { Q_UNUSED(offers); }

MadeMethod<KeyboardMethod> makeKeyboardMethod(InputMechanism mechanism, const MethodContext& context)
{
    Q_UNUSED(context);
    switch (mechanism) {
    case InputMechanism::globalShortcutsPortal:
        return refused<KeyboardMethod>(notInThisBuild(QStringLiteral("the global shortcuts portal")));
    case InputMechanism::evdev:
        return refused<KeyboardMethod>(notInThisBuild(QStringLiteral("access to the keyboards under /dev/input")));
    default:
        break;
    }
    return refused<KeyboardMethod>(QStringLiteral("no keyboard method on this mechanism"));
}

MadeMethod<PasteKeystroke> makePasteMethod(PasteMethod method, const MethodContext& context)
{
    Q_UNUSED(context);
    switch (method) {
    case PasteMethod::virtualKeyboard:
        return refused<PasteKeystroke>(notInThisBuild(QStringLiteral("the virtual keyboard protocol")));
    case PasteMethod::remoteDesktopPortal:
        return refused<PasteKeystroke>(notInThisBuild(QStringLiteral("the remote desktop portal")));
    case PasteMethod::uinput:
        return refused<PasteKeystroke>(notInThisBuild(QStringLiteral("the /dev/uinput keyboard")));
    case PasteMethod::xtest:
    case PasteMethod::none:
        break;
    }
    return refused<PasteKeystroke>(QStringLiteral("no paste method"));
}

MadeMethod<Workspace> makeTargetMethod(TargetMethod method, const MethodContext& context)
{
    Q_UNUSED(context);
    if (method == TargetMethod::foreignToplevel)
        return refused<Workspace>(notInThisBuild(QStringLiteral("the window list protocol")));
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
    case ClipboardMethod::dataControl:
        return refused<Pasteboard>(notInThisBuild(QStringLiteral("the clipboard-control protocol")));
    case ClipboardMethod::none:
        break;
    }
    return refused<Pasteboard>(QStringLiteral("no clipboard"));
}

} // namespace kelto
