/*
 * Chooses how Kelto gets its shortcut, hold key, key watching, paste, clipboard and target window
 * in the current session. The choice is a function of two inputs, what the session offers and
 * which mechanisms have failed so far, and each road takes the first mechanism in its order of
 * preference that is offered and has not failed. Every road also gets a method name and, where
 * needed, a reason and repair steps for the user. The selection object at the end keeps both
 * inputs, chooses again when either changes, and reports the roads whose method name is now
 * different.
 */
#include "platform/InputMethods.h"

#include <algorithm>

namespace kelto {

namespace {

// Used when the offers bring no steps of their own. Signing in again is part of it because a
// running session does not pick up new group membership.
const QString kInputGroupSteps =
    QStringLiteral("Add yourself to the input group: run\nsudo usermod -aG input $USER\nthen sign out and back in.");

// Writes a udev rule that gives the input group read and write access to the device, then loads
// the module and has udev apply its rules. The file is written through sudo tee because a plain
// shell redirection would run without root rights.
const QString kUinputSteps =
    QStringLiteral("Let the input group write /dev/uinput: run\n"
                   "echo 'KERNEL==\"uinput\", GROUP=\"input\", MODE=\"0660\", OPTIONS+=\"static_node=uinput\"' | "
                   "sudo tee /etc/udev/rules.d/60-kelto-uinput.rules\n"
                   "sudo modprobe uinput && sudo udevadm trigger\n"
                   "sudo usermod -aG input $USER\n"
                   "then sign out and back in.");

// Puts a blank line between steps. Empty parts are dropped, so callers can pass optional ones
// without testing them first.
QString joinSteps(const QStringList& parts)
{
    QStringList kept;
    for (const QString& p : parts)
        if (!p.isEmpty())
            kept << p;
    return kept.join(QStringLiteral("\n\n"));
}

// Same filtering as joinSteps, but on one line: an empty part followed by "a" and "b" gives "a;
// b". Callers rely on this to pass failedText() results that may be empty.
QString joinReasons(const QStringList& parts)
{
    QStringList kept;
    for (const QString& p : parts)
        if (!p.isEmpty())
            kept << p;
    return kept.join(QStringLiteral("; "));
}

// Holds the inputs for a single run of the choice. The private methods each fill one road of the
// result and change nothing else, so a run has no side effects.
class Chooser {
public:
    // Both arguments are kept by reference and must outlive the object. The family is worked out
    // once because several texts depend on it.
    Chooser(const SessionOffers& offers, const QList<MechanismFailure>& failed)
        : offers_(offers), failed_(failed), family_(desktopFamily(offers.currentDesktop))
    {
    }

    InputMethods choose()
    {
        InputMethods m;
        // One slot per road, indexed by the road's enum value. The methods below take references
        // into this list, so it must have its full size before they run; a new road needs a larger
        // size here.
        m.roads.resize(6);
        // The order matters: the hold key looks at the shortcut already chosen, and the clipboard
        // looks at the paste method already chosen.
        chooseShortcut(m);
        chooseHoldKey(m);
        chooseKeyWatch(m);
        choosePaste(m);
        chooseClipboard(m);
        chooseTarget(m);
        return m;
    }

private:
    // Finds the first record for a mechanism, or null when it has not failed. The pointer refers
    // into the caller's list and is valid only as long as that list is.
    const MechanismFailure* failure(InputMechanism mechanism) const
    {
        const auto it = std::find_if(failed_.begin(), failed_.end(),
                                     [mechanism](const MechanismFailure& f) { return f.mechanism == mechanism; });
        return it == failed_.end() ? nullptr : &*it;
    }
    // A mechanism that failed is treated as if the session did not offer it, which is what moves a
    // road on to its next choice.
    bool ok(InputMechanism mechanism) const { return failure(mechanism) == nullptr; }
    // "the virtual keyboard failed: ..." for a mechanism that failed, else empty.
    QString failedText(InputMechanism mechanism, const QString& what) const
    {
        const MechanismFailure* f = failure(mechanism);
        return f ? QStringLiteral("%1 failed: %2").arg(what, f->reason) : QString();
    }

    // Compares whole names in the colon-separated list, ignoring case: "ubuntu:GNOME" contains
    // "gnome", but "sway-custom" does not count as "sway".
    bool isDesktop(const char* name) const
    {
        return offers_.currentDesktop.split(QLatin1Char(':')).contains(QLatin1String(name), Qt::CaseInsensitive);
    }

    // Needs the X extensions as well as the display. The key grab, the clipboard and the X11
    // target test only for the display, so they can be chosen where this is false.
    bool x11Input() const { return offers_.x11Display && offers_.x11InputExtensions && ok(InputMechanism::x11); }
    bool shortcutsPortal() const
    {
        // Version 0 counts as no portal.
        return offers_.globalShortcutsPortalVersion >= 1 && ok(InputMechanism::globalShortcutsPortal);
    }
    bool evdev() const { return offers_.evdev.usable && ok(InputMechanism::evdev); }

    QString evdevReason() const
    {
        // A failure seen while running is more specific than what was found when the session was
        // examined, so it comes first. Next comes the reason carried by the offers, and last the
        // general text.
        if (const QString f = failedText(InputMechanism::evdev, QStringLiteral("reading the keyboards")); !f.isEmpty())
            return f;
        return offers_.evdev.reason.isEmpty() ? QStringLiteral("Kelto may not read the keyboards under /dev/input")
                                              : offers_.evdev.reason;
    }
    QString evdevSteps() const { return offers_.evdev.steps.isEmpty() ? kInputGroupSteps : offers_.evdev.steps; }

    QString shortcutsPortalReason() const
    {
        // A recorded failure means the portal was there but did not work, so the texts below about
        // a portal that offers nothing would mislead.
        if (const QString f =
                failedText(InputMechanism::globalShortcutsPortal, QStringLiteral("the desktop's shortcut portal"));
            !f.isEmpty())
            return f;
        switch (family_) {
        case DesktopFamily::gnome:
            return QStringLiteral("this GNOME offers no global shortcuts to applications (GNOME 48 and later do)");
        case DesktopFamily::kde:
            return QStringLiteral("the desktop portal offers no global shortcuts (Plasma 5.27 and later with "
                                  "xdg-desktop-portal-kde do)");
        case DesktopFamily::wlroots:
            return QStringLiteral("this compositor's desktop portal offers no global shortcuts");
        case DesktopFamily::other:
            break;
        }
        return QStringLiteral("the desktop portal offers no global shortcuts");
    }

    // Where and how to bind the toggle command in this desktop's own settings.
    QString desktopShortcutSteps() const
    {
        // The command the user is told to bind. It comes from the offers and is inserted into the
        // instructions unchanged.
        const QString& command = offers_.toggleCommand;
        switch (family_) {
        case DesktopFamily::gnome: {
            // The user's own keys where GNOME leaves them free; GNOME's own would never run it.
            const QString keys = offers_.toggleKeys;
            // Empty when the keys are free. For "Alt + Space" it is "open the window menu", so the
            // instructions suggest Super + Alt + Space and say why; for "Ctrl + Space" it is empty
            // and the user's own keys are named.
            const QString use = desktopUseOfKeys(family_, keys);
            // Unknown keys are handled like taken ones: the user gets the example shortcut.
            const QString shortcut = keys.isEmpty() || !use.isEmpty()
                ? QStringLiteral("a shortcut GNOME leaves free, for example Super + Alt + Space")
                : QStringLiteral("the shortcut %1").arg(keys);
            const QString taken = use.isEmpty() ? QString() : QStringLiteral(" (GNOME uses %1 to %2)").arg(keys, use);
            // All three texts go in through one arg() call, which replaces the markers in a single
            // pass. With chained calls, a percent sign followed by a digit in the command could be
            // taken for a marker.
            return QStringLiteral("Open Settings > Keyboard > View and Customise Shortcuts > Custom Shortcuts, click "
                                  "+, name it Kelto, enter the command\n%1\nand set %2%3.")
                .arg(command, shortcut, taken);
        }
        case DesktopFamily::kde:
            return QStringLiteral("Open System Settings > Keyboard > Shortcuts, choose Add New > Command or Script, "
                                  "enter the command\n%1\nand set the shortcut, for example Shift + Meta + Space.")
                .arg(command);
        case DesktopFamily::wlroots:
            if (isDesktop("Hyprland"))
                return QStringLiteral(
                           "Add this line to ~/.config/hypr/hyprland.conf:\nbind = SHIFT SUPER, space, exec, %1")
                    .arg(command);
            // sway runs a binding again and again while its key stays down, unless told not to.
            if (isDesktop("sway"))
                return QStringLiteral("Add this line to ~/.config/sway/config:\nbindsym --no-repeat Shift+Mod4+space "
                                      "exec %1\n"
                                      "then reload the configuration: swaymsg reload")
                    .arg(command);
            // Other compositors of this family get the general instructions after the switch.
            break;
        case DesktopFamily::other:
            break;
        }
        return QStringLiteral("In your desktop's keyboard shortcut settings, bind a shortcut (for example "
                              "Shift + Super + Space) to the command\n%1")
            .arg(command);
    }

    // On Wayland the order is portal, then keyboard devices, then a shortcut the user binds in the
    // desktop's settings. An X11 session has the key grab or that last resort. The result also
    // steers the hold key, which can use the portal only if the shortcut does.
    void chooseShortcut(InputMethods& m) const
    {
        RoadStatus& s = m.roads[int(InputRoad::shortcut)];
        s.road = InputRoad::shortcut;
        if (!offers_.wayland) {
            if (offers_.x11Display && ok(InputMechanism::x11)) {
                m.shortcut = ShortcutMethod::x11Grab;
            } else {
                // The method is still named although the road is marked as not working: the user
                // can bind the command by hand, and the steps say how.
                m.shortcut = ShortcutMethod::desktopShortcut;
                s.works = false;
                s.reason = joinReasons({failedText(InputMechanism::x11, QStringLiteral("the X server")),
                                        QStringLiteral("Kelto cannot watch the keyboard in this session")});
                s.steps = desktopShortcutSteps();
            }
        } else if (shortcutsPortal()) {
            m.shortcut = ShortcutMethod::desktopPortal;
            // May mark the road as not working while the portal stays the chosen method.
            warnIfTaken(s);
        } else if (evdev()) {
            m.shortcut = ShortcutMethod::evdev;
        } else {
            m.shortcut = ShortcutMethod::desktopShortcut;
            s.works = false;
            // Both better ways are ruled out here, so both explanations are given.
            s.reason = joinReasons({shortcutsPortalReason(), evdevReason()});
            // Two independent remedies: binding the command is enough for the toggle, while access
            // to the keyboards also enables the other key roads.
            s.steps = joinSteps({desktopShortcutSteps(),
                                 QStringLiteral("Or let Kelto watch the keyboard itself (also for push-to-talk, double "
                                                "taps and Escape). ") +
                                     evdevSteps()});
        }
        // Set after the branches so that each one gets a name. Later choices are compared by this
        // text.
        s.method = methodName(m.shortcut);
    }

    // The desktop keeps some keys for itself: a shortcut on them never reaches Kelto.
    void warnIfTaken(RoadStatus& s) const
    {
        // Empty outside GNOME, so on other desktops this leaves the status untouched.
        const QString use = desktopUseOfKeys(family_, offers_.toggleKeys);
        if (use.isEmpty())
            return;
        s.works = false;
        s.reason = QStringLiteral("%1 is the desktop's own shortcut to %2, so it never reaches Kelto")
                       .arg(offers_.toggleKeys, use);
        s.steps = QStringLiteral("The desktop uses %1 to %2. Choose another shortcut above, for example Super + "
                                 "Alt + Space, or give Kelto's shortcut other keys in the desktop's keyboard "
                                 "settings.")
                      .arg(offers_.toggleKeys, use);
    }

    // On Wayland, readable keyboards come first, even when the shortcut itself goes through the
    // portal. The portal is used only if the shortcut already does, and without either there is no
    // hold key.
    void chooseHoldKey(InputMethods& m) const
    {
        RoadStatus& s = m.roads[int(InputRoad::holdKey)];
        s.road = InputRoad::holdKey;
        if (!offers_.wayland) {
            // Watching a key needs the X extensions, so this road can be unavailable while the
            // shortcut still works through a key grab.
            m.holdKey = x11Input() ? HoldKeyMethod::x11Monitor : HoldKeyMethod::none;
            if (m.holdKey == HoldKeyMethod::none) {
                s.works = false;
                s.reason = joinReasons({failedText(InputMechanism::x11, QStringLiteral("the X server")),
                                        QStringLiteral("the X server has no XInput2 extension")});
            }
        } else if (evdev()) {
            // Where the keyboards can be read they carry every key event (double taps and Escape
            // too): the hold key comes from the same source, so a press never arrives twice.
            m.holdKey = HoldKeyMethod::evdev;
        } else if (m.shortcut == ShortcutMethod::desktopPortal) {
            // The portal's Activated and Deactivated signals give the press and the release, of a
            // chord: a modifier held on its own fires only at its release.
            m.holdKey = HoldKeyMethod::desktopPortal;
            // The road works in this case, and the reason is only advice on which keys to hold.
            // The keys are part of the method name, so a change of keys counts as a changed method
            // when choices are compared.
            if (!offers_.portalHoldKeys.isEmpty()) {
                s.method = methodName(m.holdKey) + QStringLiteral(", hold ") + offers_.portalHoldKeys;
                s.reason = QStringLiteral("the desktop's shortcuts cannot watch a modifier held on its own: hold %1 "
                                          "while you speak (its keys can be changed in the desktop's keyboard "
                                          "settings)")
                               .arg(offers_.portalHoldKeys);
                // Leaves early because the assignment at the end would overwrite the longer method
                // name.
                return;
            }
        } else {
            m.holdKey = HoldKeyMethod::none;
            s.works = false;
            s.reason =
                joinReasons({QStringLiteral("push-to-talk needs the press and the release of a key"), evdevReason()});
            QString steps = evdevSteps();
            // sway can run one command on press and another on release, which gives push-to-talk
            // without reading the keyboards.
            if (isDesktop("sway")) {
                QString start = offers_.toggleCommand;
                QString stop = offers_.toggleCommand;
                // Works on copies of the toggle command: "kelto --toggle" becomes "kelto --start"
                // for the press and "kelto --stop" for the release. This depends on the command
                // containing "--toggle".
                start.replace(QLatin1String("--toggle"), QLatin1String("--start"));
                stop.replace(QLatin1String("--toggle"), QLatin1String("--stop"));
                steps += QStringLiteral("\n\nOr hold a key bound in ~/.config/sway/config:\nbindsym --no-repeat "
                                        "Mod1+Mod4+d exec %1\nbindsym --release Mod1+Mod4+d exec %2")
                             .arg(start, stop);
            }
            s.steps = steps;
        }
        s.method = methodName(m.holdKey);
    }

    // Double taps and Escape need the full stream of key events. The portal reports only
    // registered shortcuts, so unlike the other key roads this one has no portal choice on
    // Wayland.
    void chooseKeyWatch(InputMethods& m) const
    {
        RoadStatus& s = m.roads[int(InputRoad::keyWatch)];
        s.road = InputRoad::keyWatch;
        if (!offers_.wayland)
            m.keyWatch = x11Input() ? KeyWatchMethod::x11Monitor : KeyWatchMethod::none;
        else
            m.keyWatch = evdev() ? KeyWatchMethod::evdev : KeyWatchMethod::none;
        if (m.keyWatch == KeyWatchMethod::none) {
            s.works = false;
            if (offers_.wayland) {
                s.reason = joinReasons(
                    {QStringLiteral("double taps and Escape need every key event, which only the keyboards under "
                                    "/dev/input give"),
                     evdevReason()});
                s.steps = evdevSteps();
            } else {
                s.reason = joinReasons({failedText(InputMechanism::x11, QStringLiteral("the X server")),
                                        QStringLiteral("the X server has no XInput2 extension")});
            }
        }
        s.method = methodName(m.keyWatch);
    }

    // The order on Wayland is the compositor's virtual keyboard, the remote-desktop portal, then
    // uinput. The choice is needed again by the clipboard, which can use its portal only when
    // paste does.
    void choosePaste(InputMethods& m) const
    {
        RoadStatus& s = m.roads[int(InputRoad::paste)];
        s.road = InputRoad::paste;
        if (!offers_.wayland) {
            if (x11Input()) {
                m.paste = PasteMethod::xtest;
            } else {
                m.paste = PasteMethod::none;
                s.works = false;
                s.reason = joinReasons({failedText(InputMechanism::x11, QStringLiteral("the X server")),
                                        QStringLiteral("the X server has no XTest extension")});
                s.steps = QStringLiteral(
                    "Sign out, choose the standard Xorg session at the login screen, and sign in again.");
            }
        } else if (offers_.virtualKeyboardGlobal && ok(InputMechanism::virtualKeyboard)) {
            m.paste = PasteMethod::virtualKeyboard;
        } else if (offers_.remoteDesktopPortalVersion >= 1 && ok(InputMechanism::remoteDesktopPortal)) {
            // With an old portal the road still works but carries a reason, so a reason alone does
            // not mean failure; works tells that.
            m.paste = PasteMethod::remoteDesktopPortal;
            // Restore tokens came with version 2: an older portal asks at every start.
            if (offers_.remoteDesktopPortalVersion < 2)
                s.reason = QStringLiteral("the desktop asks for consent each time Kelto starts (its portal is too old "
                                          "to remember it)");
        } else if (offers_.uinput.usable && ok(InputMechanism::uinput)) {
            m.paste = PasteMethod::uinput;
        } else {
            m.paste = PasteMethod::none;
            s.works = false;
            // Either text is empty if that mechanism has not failed, and joinReasons drops it.
            QStringList reasons{
                failedText(InputMechanism::virtualKeyboard, QStringLiteral("the virtual keyboard")),
                failedText(InputMechanism::remoteDesktopPortal, QStringLiteral("the desktop's remote-input portal"))};
            // Said only when neither was offered. If one was, it must have failed to get this far,
            // and its failure text above already explains it.
            if (!offers_.virtualKeyboardGlobal && offers_.remoteDesktopPortalVersion < 1)
                reasons << QStringLiteral("this desktop offers Kelto no way to type into other windows");
            // Uses the recorded uinput failure if there is one, else the reason from the offers,
            // else the general text, so exactly one reason about the device is added.
            reasons << (failedText(InputMechanism::uinput, QStringLiteral("/dev/uinput")).isEmpty()
                            ? (offers_.uinput.reason.isEmpty() ? QStringLiteral("/dev/uinput cannot be opened")
                                                               : offers_.uinput.reason)
                            : failedText(InputMechanism::uinput, QStringLiteral("/dev/uinput")));
            s.reason = joinReasons(reasons);
            QStringList steps;
            // The consent advice helps only where the portal was tried and failed, for example
            // because the user declined. Without a recorded failure there is no dialog to answer.
            if (failure(InputMechanism::remoteDesktopPortal))
                steps << QStringLiteral("When the desktop asks whether Kelto may control the keyboard, choose Allow; "
                                        "Check Again asks once more.");
            steps << (offers_.uinput.steps.isEmpty() ? kUinputSteps : offers_.uinput.steps);
            steps << QStringLiteral("Until then the dictated text stays on the clipboard: paste it with Ctrl+V.");
            s.steps = joinSteps(steps);
        }
        s.method = methodName(m.paste);
    }

    // Must run after choosePaste, because the portal's clipboard is tied to the session that sends
    // the paste keys. If paste leaves the portal, the clipboard leaves it too.
    void chooseClipboard(InputMethods& m) const
    {
        RoadStatus& s = m.roads[int(InputRoad::clipboard)];
        s.road = InputRoad::clipboard;
        // Where the compositor offers data control it comes first: wlroots hands an X11 client's
        // clipboard on to Wayland windows only while an X11 window has the focus, and Kelto's
        // windows never take it. GNOME offers no data control; its bridge through Xwayland
        // serves there.
        if (offers_.wayland && offers_.dataControlGlobal && ok(InputMechanism::dataControl)) {
            m.clipboard = ClipboardMethod::dataControl;
        } else if (offers_.x11Display && ok(InputMechanism::x11)) {
            // Not limited to X11 sessions: in a Wayland session the display is Xwayland's.
            m.clipboard = ClipboardMethod::x11;
        } else if (offers_.wayland && offers_.clipboardPortalVersion >= 1 &&
                   m.paste == PasteMethod::remoteDesktopPortal && ok(InputMechanism::clipboardPortal)) {
            // The portal hands out the clipboard only to the remote-desktop session that asks for
            // it before it starts: the one that sends the paste keys.
            m.clipboard = ClipboardMethod::remoteDesktopPortal;
        } else {
            m.clipboard = ClipboardMethod::none;
            s.works = false;
            // Null when the portal's clipboard was not tried or did not fail. It decides below
            // whether asking the desktop again is worth suggesting.
            const MechanismFailure* portalFailure = failure(InputMechanism::clipboardPortal);
            // Failures come first, followed by what the session lacks.
            s.reason = joinReasons(
                {failedText(InputMechanism::x11, QStringLiteral("the X server")),
                 failedText(InputMechanism::dataControl, QStringLiteral("the clipboard protocol")),
                 failedText(InputMechanism::clipboardPortal, QStringLiteral("the desktop portal's clipboard")),
                 offers_.wayland ? QStringLiteral("this session has neither Xwayland nor the "
                                                  "clipboard-control protocol")
                                 : QStringLiteral("there is no X display")});
            const QString xwaylandSteps =
                QStringLiteral("GNOME lets applications reach the clipboard of other windows only through its "
                               "remote-desktop portal or Xwayland, which it starts when a program needs it. Install "
                               "Xwayland (on Debian and Ubuntu: sudo apt install xwayland), make sure it is not "
                               "turned off for your session, then sign out and back in. Until then Kelto cannot "
                               "paste here.");
            // GNOME gets the advice to ask again only after a portal failure, with the Xwayland
            // steps as the alternative. Other Wayland desktops get Xwayland steps alone, and an
            // X11 session gets none.
            if (offers_.wayland && family_ == DesktopFamily::gnome && portalFailure)
                s.steps = joinSteps(
                    {QStringLiteral("Kelto asks the desktop for the clipboard together with the keyboard when it "
                                    "starts, and the desktop did not give it. To be asked again: quit Kelto, delete "
                                    "the file ~/.local/share/Kelto/remote-desktop-token, start Kelto and allow "
                                    "remote interaction with clipboard access in the desktop's dialog."),
                     xwaylandSteps});
            else if (offers_.wayland && family_ == DesktopFamily::gnome)
                s.steps = xwaylandSteps;
            else if (offers_.wayland)
                s.steps = isDesktop("sway")
                    ? QStringLiteral("Enable Xwayland: add the line\nxwayland enable\nto ~/.config/sway/config "
                                     "and sign out and back in.")
                    : QStringLiteral("Install Xwayland (the xwayland package) and sign out and back in.");
        }
        s.method = methodName(m.clipboard);
    }

    // Always finds a target, because the focused window needs no mechanism. It never marks the
    // road as not working, so this road cannot make allWork() false.
    void chooseTarget(InputMethods& m) const
    {
        RoadStatus& s = m.roads[int(InputRoad::target)];
        s.road = InputRoad::target;
        if (!offers_.wayland) {
            // The && binds tighter than the conditional, so both tests must hold for X11 tracking.
            m.target = offers_.x11Display && ok(InputMechanism::x11) ? TargetMethod::x11 : TargetMethod::focusedWindow;
        } else if (offers_.foreignToplevelGlobal && ok(InputMechanism::foreignToplevel)) {
            m.target = TargetMethod::foreignToplevel;
        } else {
            m.target = TargetMethod::focusedWindow;
        }
        // The road works, but the user should know where the text will go, hence a reason without
        // steps.
        if (m.target == TargetMethod::focusedWindow)
            s.reason =
                joinReasons({failedText(InputMechanism::foreignToplevel, QStringLiteral("window tracking")),
                             QStringLiteral("this desktop does not tell Kelto which window is in front: the text "
                                            "goes to the window that has the focus when the dictation ends")});
        s.method = methodName(m.target);
    }

    // References to the arguments of chooseMethods, valid during that one call.
    const SessionOffers& offers_;
    const QList<MechanismFailure>& failed_;
    DesktopFamily family_;
};

} // namespace

// Returns a phrase made to follow "to", as in "uses Alt + Space to open the window menu", or an
// empty string when no clash is known. The keys are compared exactly with the spelling that
// hotkeymode::displayText() produces, so a change of wording there must be repeated here.
QString desktopUseOfKeys(DesktopFamily family, const QString& keys)
{
    if (family != DesktopFamily::gnome)
        return {};
    // GNOME's defaults (org.gnome.desktop.wm.keybindings).
    if (keys == QLatin1String("Shift + Super + Space"))
        return QStringLiteral("switch the input source backward");
    if (keys == QLatin1String("Super + Space"))
        return QStringLiteral("switch the input source");
    if (keys == QLatin1String("Alt + Space"))
        return QStringLiteral("open the window menu");
    return {};
}

// The first part that names a known desktop decides: "ubuntu:GNOME" passes over "ubuntu" and gives
// gnome. An empty string or only unknown names give other.
DesktopFamily desktopFamily(const QString& currentDesktop)
{
    for (const QString& part : currentDesktop.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        // Trimmed and lowered first, so the names below must be written in lower case.
        const QString name = part.trimmed().toLower();
        if (name == QLatin1String("gnome") || name == QLatin1String("gnome-classic") ||
            name == QLatin1String("gnome-flashback"))
            return DesktopFamily::gnome;
        if (name == QLatin1String("kde"))
            return DesktopFamily::kde;
        if (name == QLatin1String("sway") || name == QLatin1String("hyprland") || name == QLatin1String("river") ||
            name == QLatin1String("labwc") || name == QLatin1String("wayfire") || name == QLatin1String("wlroots"))
            return DesktopFamily::wlroots;
    }
    return DesktopFamily::other;
}

bool InputMethods::allWork() const
{
    // An empty list counts as working, so the answer means something only after a choice has
    // filled the roads.
    return std::all_of(roads.begin(), roads.end(), [](const RoadStatus& r) { return r.works; });
}

// Compares the chosen methods and leaves out the status texts and the works flags. Two results
// that differ only because a shortcut is now taken by the desktop are therefore equal.
bool InputMethods::operator==(const InputMethods& other) const
{
    return shortcut == other.shortcut && holdKey == other.holdKey && keyWatch == other.keyWatch &&
        paste == other.paste && clipboard == other.clipboard && target == other.target;
}

// Depends on its arguments alone and can be called again at any time. The temporary object uses
// them by reference but is gone before they are.
InputMethods chooseMethods(const SessionOffers& offers, const QList<MechanismFailure>& failed)
{
    return Chooser(offers, failed).choose();
}

// Within one road the names must stay distinct, because InputMethodSelection::rechoose() notices a
// new method by its name. The switch has no default, so compilers can warn about a value that was
// left out.
QString methodName(ShortcutMethod method)
{
    switch (method) {
    case ShortcutMethod::x11Grab:
        return QStringLiteral("X11 key grab");
    case ShortcutMethod::desktopPortal:
        return QStringLiteral("desktop portal");
    case ShortcutMethod::evdev:
        return QStringLiteral("keyboard devices");
    case ShortcutMethod::desktopShortcut:
        return QStringLiteral("desktop's own shortcut (kelto --toggle)");
    }
    // Reached only for a number outside the enumerators.
    return {};
}

// The same words as for the shortcut are fine here, since a road is compared only with its own
// earlier name.
QString methodName(HoldKeyMethod method)
{
    switch (method) {
    case HoldKeyMethod::x11Monitor:
        return QStringLiteral("X11 key events");
    case HoldKeyMethod::desktopPortal:
        return QStringLiteral("desktop portal");
    case HoldKeyMethod::evdev:
        return QStringLiteral("keyboard devices");
    case HoldKeyMethod::none:
        return QStringLiteral("not available");
    }
    return {};
}

QString methodName(KeyWatchMethod method)
{
    switch (method) {
    case KeyWatchMethod::x11Monitor:
        return QStringLiteral("X11 key events");
    case KeyWatchMethod::evdev:
        return QStringLiteral("keyboard devices");
    case KeyWatchMethod::none:
        return QStringLiteral("not available");
    }
    return {};
}

QString methodName(PasteMethod method)
{
    switch (method) {
    case PasteMethod::xtest:
        return QStringLiteral("XTest");
    case PasteMethod::virtualKeyboard:
        return QStringLiteral("virtual keyboard");
    case PasteMethod::remoteDesktopPortal:
        return QStringLiteral("remote desktop portal");
    case PasteMethod::uinput:
        return QStringLiteral("uinput keyboard");
    case PasteMethod::none:
        return QStringLiteral("not available");
    }
    return {};
}

// The portal has the same name here as for paste, although the two are separate mechanisms when
// one fails.
QString methodName(ClipboardMethod method)
{
    switch (method) {
    case ClipboardMethod::x11:
        return QStringLiteral("X11 clipboard");
    case ClipboardMethod::dataControl:
        return QStringLiteral("data control");
    case ClipboardMethod::remoteDesktopPortal:
        return QStringLiteral("remote desktop portal");
    case ClipboardMethod::none:
        return QStringLiteral("not available");
    }
    return {};
}

QString methodName(TargetMethod method)
{
    switch (method) {
    case TargetMethod::x11:
        return QStringLiteral("X11 active window");
    case TargetMethod::foreignToplevel:
        return QStringLiteral("window list protocol");
    case TargetMethod::focusedWindow:
        return QStringLiteral("focused window");
    }
    return {};
}

// Labels the road itself, independent of the method chosen for it.
QString roadName(InputRoad road)
{
    switch (road) {
    case InputRoad::shortcut:
        return QStringLiteral("Shortcut");
    case InputRoad::holdKey:
        return QStringLiteral("Hold key");
    case InputRoad::keyWatch:
        return QStringLiteral("Double tap and Escape");
    case InputRoad::paste:
        return QStringLiteral("Paste");
    case InputRoad::clipboard:
        return QStringLiteral("Clipboard");
    case InputRoad::target:
        return QStringLiteral("Target window");
    }
    return {};
}

// Leads from a road back to the mechanism it stands on, in the form markFailed() takes. Several
// roads can share one: XTest paste and the key grab both give x11, so marking x11 as failed moves
// every road off it. Empty means the road uses no mechanism that could be marked.
std::optional<InputMechanism> mechanismOf(const InputMethods& methods, InputRoad road)
{
    switch (road) {
    case InputRoad::shortcut:
        switch (methods.shortcut) {
        case ShortcutMethod::x11Grab:
            return InputMechanism::x11;
        case ShortcutMethod::desktopPortal:
            return InputMechanism::globalShortcutsPortal;
        case ShortcutMethod::evdev:
            return InputMechanism::evdev;
        // The desktop runs the command itself, so there is no mechanism to mark as failed.
        case ShortcutMethod::desktopShortcut:
            return std::nullopt;
        }
        break;
    case InputRoad::holdKey:
        switch (methods.holdKey) {
        case HoldKeyMethod::x11Monitor:
            return InputMechanism::x11;
        case HoldKeyMethod::desktopPortal:
            return InputMechanism::globalShortcutsPortal;
        case HoldKeyMethod::evdev:
            return InputMechanism::evdev;
        case HoldKeyMethod::none:
            return std::nullopt;
        }
        break;
    case InputRoad::keyWatch:
        switch (methods.keyWatch) {
        case KeyWatchMethod::x11Monitor:
            return InputMechanism::x11;
        case KeyWatchMethod::evdev:
            return InputMechanism::evdev;
        case KeyWatchMethod::none:
            return std::nullopt;
        }
        break;
    case InputRoad::paste:
        switch (methods.paste) {
        case PasteMethod::xtest:
            return InputMechanism::x11;
        case PasteMethod::virtualKeyboard:
            return InputMechanism::virtualKeyboard;
        case PasteMethod::remoteDesktopPortal:
            return InputMechanism::remoteDesktopPortal;
        case PasteMethod::uinput:
            return InputMechanism::uinput;
        case PasteMethod::none:
            return std::nullopt;
        }
        break;
    case InputRoad::clipboard:
        switch (methods.clipboard) {
        case ClipboardMethod::x11:
            return InputMechanism::x11;
        case ClipboardMethod::dataControl:
            return InputMechanism::dataControl;
        // Separate from the paste mechanism, so a desktop that refuses the clipboard can still be
        // used for pasting. The reverse does not hold: when the remote-desktop portal fails,
        // chooseClipboard drops this method as well.
        case ClipboardMethod::remoteDesktopPortal:
            return InputMechanism::clipboardPortal;
        case ClipboardMethod::none:
            return std::nullopt;
        }
        break;
    case InputRoad::target:
        switch (methods.target) {
        case TargetMethod::x11:
            return InputMechanism::x11;
        case TargetMethod::foreignToplevel:
            return InputMechanism::foreignToplevel;
        // The fallback target depends on nothing that can fail.
        case TargetMethod::focusedWindow:
            return std::nullopt;
        }
        break;
    }
    return std::nullopt;
}

// The first choice reads offers_ and failures_. Members are initialised in the order the class
// declares them, so both must be declared before current_.
InputMethodSelection::InputMethodSelection(SessionOffers offers)
    : offers_(std::move(offers)), current_(chooseMethods(offers_, failures_))
{
}

// Records a failure and returns the roads that changed because of it. On Wayland with the shortcut
// on the portal and readable keyboards, a portal failure moves the shortcut to the keyboard
// devices and returns just that road.
QList<InputRoad> InputMethodSelection::markFailed(InputMechanism mechanism, const QString& reason)
{
    const bool known = std::any_of(failures_.begin(), failures_.end(),
                                   [mechanism](const MechanismFailure& f) { return f.mechanism == mechanism; });
    // The first reason is kept. Repeated reports change nothing and return an empty list, so
    // callers do not restart roads for them.
    if (known)
        return {};
    failures_.append({mechanism, reason});
    return rechoose();
}

// Replaces the offers but not the failures, so a mechanism already recorded as failed stays out of
// the choice even if the new offers include it.
QList<InputRoad> InputMethodSelection::recheck(SessionOffers offers)
{
    offers_ = std::move(offers);
    return rechoose();
}

QList<InputRoad> InputMethodSelection::rechoose()
{
    // Copied before the new choice overwrites it, as the comparison needs both.
    const InputMethods before = current_;
    current_ = chooseMethods(offers_, failures_);
    QList<InputRoad> changed;
    for (int i = 0; i < current_.roads.size(); ++i) {
        // The position in the list is the road's enum value, as set up in Chooser::choose().
        const auto road = InputRoad(i);
        // Compares names, not enum values, so new hold keys on the portal are reported too. A road
        // whose reason, steps or works flag alone changed is not in the list; callers that show
        // those must read the current status.
        if (before.status(road).method != current_.status(road).method)
            changed << road;
    }
    return changed;
}

} // namespace kelto
