#pragma once

#include <QList>
#include <QString>

#include <optional>
#include <set>

namespace kelto {

// The ways Kelto can reach the keyboard and the clipboard in a desktop session, and how it
// picks one per road. An X11 session has one way for everything; a Wayland session offers a
// different set per desktop (desktop portals on GNOME and KDE, protocols of wlroots compositors,
// the kernel's input devices where the user may open them), so each road takes the best method
// the session offers and says plainly what to do about the rest.

// The global toggle shortcut.
enum class ShortcutMethod {
    x11Grab,         // XGrabKey on the X server of an X11 session
    desktopPortal,   // org.freedesktop.portal.GlobalShortcuts
    evdev,           // key events read from /dev/input
    desktopShortcut, // the desktop's own shortcut settings run `kelto --toggle`
};

// Push-to-talk: needs the press and the release of a key.
enum class HoldKeyMethod { x11Monitor, desktopPortal, evdev, none };

// Double taps of a modifier and Escape: need every key event, not only bound shortcuts.
enum class KeyWatchMethod { x11Monitor, evdev, none };

// The synthesised paste keystroke.
enum class PasteMethod {
    xtest,               // the X server's XTest extension
    virtualKeyboard,     // zwp_virtual_keyboard_manager_v1
    remoteDesktopPortal, // org.freedesktop.portal.RemoteDesktop's keyboard
    uinput,              // a virtual keyboard through /dev/uinput
    none,
};

// Reading and writing the clipboard (snapshot and restore around a paste).
enum class ClipboardMethod {
    x11,         // the X server's CLIPBOARD: the session's own, or Xwayland's, which the compositor bridges
    dataControl, // ext_data_control_manager_v1 or zwlr_data_control_manager_v1
    // org.freedesktop.portal.Clipboard on the remote-desktop session that sends the paste keys
    remoteDesktopPortal,
    none,
};

// Knowing which window was in front when a dictation began, and bringing it back.
enum class TargetMethod {
    x11,             // EWMH _NET_ACTIVE_WINDOW
    foreignToplevel, // zwlr_foreign_toplevel_manager_v1
    focusedWindow,   // no tracking: the paste goes to the window that has the focus
};

enum class InputRoad { shortcut, holdKey, keyWatch, paste, clipboard, target };

// What a method is built on. A mechanism that fails at use is out for every road that uses it
// (one portal session serves both the toggle shortcut and the hold key).
enum class InputMechanism {
    x11,
    globalShortcutsPortal,
    evdev,
    virtualKeyboard,
    remoteDesktopPortal,
    uinput,
    dataControl,
    foreignToplevel,
    clipboardPortal,
};

enum class DesktopFamily { gnome, kde, wlroots, other };

// From XDG_CURRENT_DESKTOP, a colon-separated list such as "ubuntu:GNOME" or "KDE".
DesktopFamily desktopFamily(const QString& currentDesktop);

// What the desktop itself does with `keys` ("Shift + Super + Space") by default, so that they
// never reach Kelto; empty when the desktop leaves them free.
QString desktopUseOfKeys(DesktopFamily family, const QString& keys);

// One probe of the session: whether something can be used and, when not, why and what the user
// can do about it (empty steps: nothing the user can do).
struct OfferProbe {
    bool usable = false;
    QString reason;
    QString steps;
};

// What this session offers, as probed at start-up and whenever the onboarding window re-checks.
struct SessionOffers {
    bool wayland = false;
    QString currentDesktop;               // XDG_CURRENT_DESKTOP
    bool x11Display = false;              // an X server: the session's own or Xwayland
    bool x11InputExtensions = false;      // XTest and XInput2 on that X server
    int globalShortcutsPortalVersion = 0; // 0: the desktop's portal does not offer it
    int remoteDesktopPortalVersion = 0;
    // The portal's clipboard, which serves only a remote-desktop session that asked for it.
    int clipboardPortalVersion = 0;
    OfferProbe evdev;  // the keyboards under /dev/input can be read
    OfferProbe uinput; // /dev/uinput can be opened for writing
    bool virtualKeyboardGlobal = false;
    bool dataControlGlobal = false;
    bool foreignToplevelGlobal = false;
    // The command a desktop shortcut runs to toggle dictation, e.g. "/usr/bin/kelto --toggle".
    QString toggleCommand = QStringLiteral("kelto --toggle");
    // The user's toggle shortcut as people read it ("Shift + Super + Space"); empty: a double tap.
    QString toggleKeys;
    // The keys the portal's push-to-talk shortcut asks the desktop for ("Alt + Super + D"): a
    // desktop fires a modifier on its own only at its release, so the portal's hold key is a chord.
    QString portalHoldKeys;
};

// How one road is served, for people: the method's name, and when the road is missing or served
// by a lesser method, why and the steps that give it a better one.
struct RoadStatus {
    InputRoad road = InputRoad::shortcut;
    QString method;    // "desktop portal", "virtual keyboard", ...
    bool works = true; // false: the road does not work until the user acts (or at all)
    QString reason;    // empty when the best method is in use
    QString steps;     // empty when there is nothing the user can do
};

struct InputMethods {
    ShortcutMethod shortcut = ShortcutMethod::desktopShortcut;
    HoldKeyMethod holdKey = HoldKeyMethod::none;
    KeyWatchMethod keyWatch = KeyWatchMethod::none;
    PasteMethod paste = PasteMethod::none;
    ClipboardMethod clipboard = ClipboardMethod::none;
    TargetMethod target = TargetMethod::focusedWindow;
    // One entry per road, in the order of InputRoad.
    QList<RoadStatus> roads;

    const RoadStatus& status(InputRoad road) const { return roads.at(int(road)); }
    // Whether every road has a working method.
    bool allWork() const;
    bool operator==(const InputMethods& other) const;
};

// A mechanism that failed at use, and how.
struct MechanismFailure {
    InputMechanism mechanism;
    QString reason;
};

// Picks the best method per road among what `offers` has, leaving out failed mechanisms.
InputMethods chooseMethods(const SessionOffers& offers, const QList<MechanismFailure>& failed = {});

QString methodName(ShortcutMethod method);
QString methodName(HoldKeyMethod method);
QString methodName(KeyWatchMethod method);
QString methodName(PasteMethod method);
QString methodName(ClipboardMethod method);
QString methodName(TargetMethod method);
// "Shortcut", "Hold key", ... as Settings shows them.
QString roadName(InputRoad road);
// The mechanism a road's chosen method runs on; none for methods that need nothing of the session
// (the desktop's own shortcut, no paste, the focused window).
std::optional<InputMechanism> mechanismOf(const InputMethods& methods, InputRoad road);

// The methods in use over the life of the process: chosen at start, re-chosen when a method fails
// at use (that mechanism is not tried again) or when the session is probed again.
class InputMethodSelection {
public:
    explicit InputMethodSelection(SessionOffers offers);

    const InputMethods& current() const { return current_; }
    const SessionOffers& offers() const { return offers_; }
    const QList<MechanismFailure>& failures() const { return failures_; }

    // `mechanism` failed at use: it is out from now on. Returns the roads whose method changed
    // (none when the mechanism was not in use or had already failed).
    QList<InputRoad> markFailed(InputMechanism mechanism, const QString& reason);
    // The session was probed again (the user followed some steps): roads may get better methods.
    // Failed mechanisms stay out. Returns the roads whose method changed.
    QList<InputRoad> recheck(SessionOffers offers);

private:
    QList<InputRoad> rechoose();

    SessionOffers offers_;
    QList<MechanismFailure> failures_;
    InputMethods current_;
};

} // namespace kelto
