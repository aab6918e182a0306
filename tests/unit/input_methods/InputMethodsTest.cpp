// Choosing how Kelto reaches the keyboard and the clipboard per desktop session, and choosing
// again when a method fails at use.
#include "platform/InputMethods.h"
#include "app/DesktopDefaults.h"
#include "platform/HotkeyMode.h"
#include "support/PreferenceKeys.h"
#include "support/PreferenceReads.h"
#include "support/PreferencesStore.h"

#include <gtest/gtest.h>

namespace kelto::test {
namespace {

// Offers of the sessions people run, named by what they have.
SessionOffers x11Session()
{
    // Fields that are not set here keep the defaults of SessionOffers, so this session offers the
    // X server's methods and no portal or readable keyboard.
    SessionOffers o;
    o.currentDesktop = QStringLiteral("XFCE");
    o.x11Display = true;
    o.x11InputExtensions = true;
    o.toggleCommand = QStringLiteral("/usr/bin/kelto --toggle");
    return o;
}

SessionOffers wayland(const char* desktop, bool xwayland = true)
{
    // The base for all the Wayland sessions below. Neither kind of device is usable: the three
    // parts of evdev and uinput are whether it works, the reason and the steps to take. The reason
    // and steps given for evdev come back in the texts the user reads. The steps for uinput are
    // empty, yet the session with nothing at all expects advice about a rules file, so the chooser
    // has to supply that itself.
    SessionOffers o;
    o.wayland = true;
    o.currentDesktop = QString::fromLatin1(desktop);
    o.x11Display = xwayland;
    o.x11InputExtensions = xwayland;
    o.evdev = {false, QStringLiteral("permission denied on /dev/input/event3"),
               QStringLiteral("sudo usermod -aG input $USER")};
    o.uinput = {false, QStringLiteral("/dev/uinput does not exist"), QString()};
    o.toggleCommand = QStringLiteral("/usr/bin/kelto --toggle");
    return o;
}

// Version 0 means that the portal is absent. gnome(0, 2) therefore leaves the shortcut to the
// desktop's own settings while pasting goes through the remote desktop portal, and gnome(1, 2)
// gives the shortcut and the hold key to the portal as well.
SessionOffers gnome(int globalShortcuts, int remoteDesktop)
{
    SessionOffers o = wayland("ubuntu:GNOME");
    o.globalShortcutsPortalVersion = globalShortcuts;
    o.remoteDesktopPortalVersion = remoteDesktop;
    return o;
}

SessionOffers kde(int globalShortcuts, int remoteDesktop)
{
    SessionOffers o = wayland("KDE");
    o.globalShortcutsPortalVersion = globalShortcuts;
    o.remoteDesktopPortalVersion = remoteDesktop;
    return o;
}

SessionOffers sway(bool xwayland = true)
{
    // The three globals cover paste, clipboard and target. With xwayland true the X11 clipboard is
    // on offer too, which lets the tests show that data control is preferred to it and that X11
    // takes over when data control fails.
    SessionOffers o = wayland("sway", xwayland);
    o.virtualKeyboardGlobal = true;
    o.dataControlGlobal = true;
    o.foreignToplevelGlobal = true;
    return o;
}

// GNOME 48 started without Xwayland: no X11 clipboard and no data control, but the portal's
// clipboard for its remote-desktop sessions.
SessionOffers gnomeWithoutXwayland()
{
    SessionOffers o = wayland("GNOME", false);
    o.globalShortcutsPortalVersion = 1;
    o.remoteDesktopPortalVersion = 2;
    o.clipboardPortalVersion = 1;
    return o;
}

// Takes the offers by value and returns the changed copy, so these helpers can be nested, as in
// withUinput(withInputGroup(sway())), without altering the session they start from.
SessionOffers withInputGroup(SessionOffers o)
{
    o.evdev = {true, {}, {}};
    return o;
}

SessionOffers withUinput(SessionOffers o)
{
    o.uinput = {true, {}, {}};
    return o;
}

// One method for each road. The tables fill it by position, so reordering these fields means
// reordering every row.
struct Expected {
    ShortcutMethod shortcut;
    HoldKeyMethod holdKey;
    KeyWatchMethod keyWatch;
    PasteMethod paste;
    ClipboardMethod clipboard;
    TargetMethod target;
};

struct SessionCase {
    const char* name;
    SessionOffers offers;
    Expected expected;
    // Roads that must not count as working, and texts their reasons or steps must show.
    QList<InputRoad> notWorking;
    // Searched for in the texts of all six roads together, so an entry here proves that the user
    // is told something, not on which road it is said. The default for the field below lets most
    // rows leave it out.
    QStringList mentions;
    QStringList mustNotMention = {};
};

using SM = ShortcutMethod;
using HM = HoldKeyMethod;
using KM = KeyWatchMethod;
using PM = PasteMethod;
using CM = ClipboardMethod;
using TM = TargetMethod;

// Joins the texts of all roads with a line break after each, so a phrase cannot be found by
// accident across the end of one text and the start of the next.
QString allTexts(const InputMethods& m)
{
    QString all;
    for (const RoadStatus& r : m.roads)
        all += r.method + QLatin1Char('\n') + r.reason + QLatin1Char('\n') + r.steps + QLatin1Char('\n');
    return all;
}

TEST(InputMethodsTest, PicksTheBestMethodPerRoadForEachSession)
{
    // The sessions that follow change one part of a known session, so a difference in the expected
    // row can be traced to that part. Without the input extensions the X11 grab, clipboard and
    // window tracking remain, while hold key, key watch and paste drop to none.
    SessionOffers x11NoExtensions = x11Session();
    x11NoExtensions.x11InputExtensions = false;
    // Has the virtual keyboard but no data control and no window list, so its clipboard falls to
    // X11 and its target to the focused window.
    SessionOffers hyprland = wayland("Hyprland");
    hyprland.virtualKeyboardGlobal = true;
    SessionOffers bareWayland = wayland("", false);
    // The same offers as sway under another desktop name. The chosen methods must be equal and
    // just the advice may differ, without a word about sway or bindsym.
    SessionOffers river = sway();
    river.currentDesktop = QStringLiteral("river");
    // The portal's clipboard serves only the remote-desktop session that pastes.
    SessionOffers keyboardElsewhere = withUinput(gnomeWithoutXwayland());
    // Paste moves to /dev/uinput, and the clipboard portal, though still offered, no longer
    // counts: there is no remote-desktop session left to carry it.
    keyboardElsewhere.remoteDesktopPortalVersion = 0;

    // A road can have a method and still not work. desktopShortcut is listed under notWorking in
    // each row that uses it, because the user must first bind the command in the desktop's
    // settings. The focused window, by contrast, counts as a working target. The rows also fix the
    // order of preference: with the portal and readable keyboards both on offer, Plasma 6 gives
    // the shortcut to the portal but the hold key to evdev, and GNOME 46, which has no shortcut
    // portal, gives both to evdev.
    const SessionCase cases[] = {
        {"Xfce on X11: the X server does everything",
         x11Session(),
         {SM::x11Grab, HM::x11Monitor, KM::x11Monitor, PM::xtest, CM::x11, TM::x11},
         {},
         {"X11 key grab", "XTest"}},
        {"X11 without XTest and XInput2",
         x11NoExtensions,
         {SM::x11Grab, HM::none, KM::none, PM::none, CM::x11, TM::x11},
         {InputRoad::holdKey, InputRoad::keyWatch, InputRoad::paste},
         {"XInput2", "XTest", "Xorg session"}},
        {"GNOME 46: no shortcut portal, remote desktop portal, not in the input group",
         gnome(0, 2),
         {SM::desktopShortcut, HM::none, KM::none, PM::remoteDesktopPortal, CM::x11, TM::focusedWindow},
         {InputRoad::shortcut, InputRoad::holdKey, InputRoad::keyWatch},
         {"GNOME 48", "Settings > Keyboard > View and Customise Shortcuts > Custom Shortcuts",
          "/usr/bin/kelto --toggle", "permission denied on /dev/input/event3", "sudo usermod -aG input $USER",
          "window that has the focus"}},
        {"GNOME 48: both portals",
         gnome(1, 2),
         {SM::desktopPortal, HM::desktopPortal, KM::none, PM::remoteDesktopPortal, CM::x11, TM::focusedWindow},
         {InputRoad::keyWatch},
         {"double taps and Escape"}},
        {"GNOME 48 without Xwayland: the clipboard rides on the remote keyboard's portal session",
         gnomeWithoutXwayland(),
         {SM::desktopPortal, HM::desktopPortal, KM::none, PM::remoteDesktopPortal, CM::remoteDesktopPortal,
          TM::focusedWindow},
         {InputRoad::keyWatch},
         {"remote desktop portal"}},
        {"the portal's clipboard without its remote keyboard: no clipboard",
         keyboardElsewhere,
         {SM::desktopPortal, HM::desktopPortal, KM::none, PM::uinput, CM::none, TM::focusedWindow},
         {InputRoad::keyWatch, InputRoad::clipboard},
         {"sudo apt install xwayland"},
         {"remote-desktop-token"}},
        {"GNOME 46 in the input group: the keyboards give every key",
         withInputGroup(gnome(0, 2)),
         {SM::evdev, HM::evdev, KM::evdev, PM::remoteDesktopPortal, CM::x11, TM::focusedWindow},
         {},
         {}},
        {"Plasma 6 in the input group: the portal's shortcut, the keyboards for every other key",
         withInputGroup(kde(1, 2)),
         {SM::desktopPortal, HM::evdev, KM::evdev, PM::remoteDesktopPortal, CM::x11, TM::focusedWindow},
         {},
         {}},
        {"Plasma 5.24: an old remote desktop portal still pastes, asking at every start",
         kde(0, 1),
         {SM::desktopShortcut, HM::none, KM::none, PM::remoteDesktopPortal, CM::x11, TM::focusedWindow},
         {InputRoad::shortcut, InputRoad::holdKey, InputRoad::keyWatch},
         {"System Settings > Keyboard > Shortcuts", "Plasma 5.27", "asks for consent each time"}},
        {"sway with Xwayland, not in the input group: data control for the clipboard all the same",
         sway(),
         {SM::desktopShortcut, HM::none, KM::none, PM::virtualKeyboard, CM::dataControl, TM::foreignToplevel},
         {InputRoad::shortcut, InputRoad::holdKey, InputRoad::keyWatch},
         {"bindsym --no-repeat Shift+Mod4+space exec /usr/bin/kelto --toggle", "swaymsg reload",
          "bindsym --no-repeat Mod1+Mod4+d exec /usr/bin/kelto --start",
          "bindsym --release Mod1+Mod4+d exec /usr/bin/kelto --stop"}},
        {"sway without Xwayland, in the input group: data control for the clipboard",
         withInputGroup(sway(false)),
         {SM::evdev, HM::evdev, KM::evdev, PM::virtualKeyboard, CM::dataControl, TM::foreignToplevel},
         {},
         {}},
        {"Hyprland: its own config line",
         hyprland,
         {SM::desktopShortcut, HM::none, KM::none, PM::virtualKeyboard, CM::x11, TM::focusedWindow},
         {InputRoad::shortcut, InputRoad::holdKey, InputRoad::keyWatch},
         {"hyprland.conf", "bind = SHIFT SUPER, space, exec, /usr/bin/kelto --toggle"}},
        {"river: a wlroots compositor, but no sway configuration to edit",
         river,
         {SM::desktopShortcut, HM::none, KM::none, PM::virtualKeyboard, CM::dataControl, TM::foreignToplevel},
         {InputRoad::shortcut, InputRoad::holdKey, InputRoad::keyWatch},
         {"keyboard shortcut settings", "/usr/bin/kelto --toggle"},
         {"sway", "bindsym"}},
        {"an unknown compositor with /dev/uinput",
         withUinput(wayland("")),
         {SM::desktopShortcut, HM::none, KM::none, PM::uinput, CM::x11, TM::focusedWindow},
         {InputRoad::shortcut, InputRoad::holdKey, InputRoad::keyWatch},
         {"keyboard shortcut settings"}},
        {"a compositor with nothing at all",
         bareWayland,
         {SM::desktopShortcut, HM::none, KM::none, PM::none, CM::none, TM::focusedWindow},
         {InputRoad::shortcut, InputRoad::holdKey, InputRoad::keyWatch, InputRoad::paste, InputRoad::clipboard},
         {"/dev/uinput does not exist", "60-kelto-uinput.rules", "static_node=uinput", "Xwayland",
          "paste it with Ctrl+V"}},
    };
    for (const SessionCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Called without failures, so the result rests on the offers alone. The failure table
        // further down passes the second argument.
        const InputMethods m = chooseMethods(c.offers);
        EXPECT_EQ(m.shortcut, c.expected.shortcut);
        EXPECT_EQ(m.holdKey, c.expected.holdKey);
        EXPECT_EQ(m.keyWatch, c.expected.keyWatch);
        EXPECT_EQ(m.paste, c.expected.paste);
        EXPECT_EQ(m.clipboard, c.expected.clipboard);
        EXPECT_EQ(m.target, c.expected.target);
        // Ends the test on a wrong count, because the loop below indexes six entries.
        ASSERT_EQ(m.roads.size(), 6);
        for (int i = 0; i < 6; ++i) {
            const RoadStatus& r = m.roads[i];
            // Roads are stored in the order of the enum's values, so position i is the road
            // InputRoad(i). A new road has to keep that order and also changes the count of six
            // used here.
            EXPECT_EQ(r.road, InputRoad(i));
            EXPECT_FALSE(r.method.isEmpty());
            const bool shouldWork = !c.notWorking.contains(r.road);
            // Compared in both directions: a road that works although the row lists it fails the
            // test just like a broken road that is not listed.
            EXPECT_EQ(r.works, shouldWork) << roadName(r.road).toStdString() << ": " << r.reason.toStdString();
            // A road that does not work always says why.
            if (!r.works) {
                EXPECT_FALSE(r.reason.isEmpty()) << roadName(r.road).toStdString();
            }
        }
        // allWork must agree with the roads one by one, so a single broken road is enough to make
        // it false.
        EXPECT_EQ(m.allWork(), c.notWorking.isEmpty());
        const QString all = allTexts(m);
        for (const QString& s : c.mentions)
            EXPECT_TRUE(all.contains(s)) << "lacks: " << s.toStdString() << "\n" << all.toStdString();
        for (const QString& s : c.mustNotMention)
            EXPECT_FALSE(all.contains(s)) << "shows: " << s.toStdString() << "\n" << all.toStdString();
        // Holds for every session: the advice names commands, files and settings pages and
        // contains no web address.
        EXPECT_FALSE(all.contains(QStringLiteral("http")));
    }
}

TEST(InputMethodsTest, NamesTheDesktopFamily)
{
    // The value is a list separated by colons, and one known part decides the family:
    // "ubuntu:GNOME" is GNOME and "labwc:wlroots" is wlroots. A name that merely belongs to a
    // related desktop, such as "X-Cinnamon", stays other, and so does a list of empty parts such
    // as "::".
    const struct {
        const char* value;
        DesktopFamily family;
    } cases[] = {
        {"GNOME", DesktopFamily::gnome},
        {"ubuntu:GNOME", DesktopFamily::gnome},
        {"GNOME-Classic:GNOME", DesktopFamily::gnome},
        {"KDE", DesktopFamily::kde},
        {"sway", DesktopFamily::wlroots},
        {"Hyprland", DesktopFamily::wlroots},
        {"river", DesktopFamily::wlroots},
        {"labwc:wlroots", DesktopFamily::wlroots},
        {"XFCE", DesktopFamily::other},
        {"", DesktopFamily::other},
        {"X-Cinnamon", DesktopFamily::other},
        {"::", DesktopFamily::other},
    };
    for (const auto& c : cases)
        EXPECT_EQ(desktopFamily(QString::fromLatin1(c.value)), c.family) << c.value;
}

// GNOME keeps Shift + Super + Space for its input sources: its default toggle is one it leaves
// free, while a stored choice stays the user's; other desktops keep the usual default.
TEST(InputMethodsTest, GnomeGetsAFreeDefaultToggleAndKeepsTheUsersChoice)
{
    // A null stored value means that the user has chosen nothing. Preferences write the keys as
    // Cmd and Option while the texts shown on Linux say Super and Alt, so "Cmd + Option + Space"
    // appears in the steps as "Super + Alt + Space".
    const struct {
        const char* desktop;
        const char* stored;
        const char* expected;
    } cases[] = {
        {"GNOME", nullptr, "Cmd + Option + Space"},
        {"ubuntu:GNOME", "Shift + Cmd + Space", "Shift + Cmd + Space"},
        {"KDE", nullptr, "Shift + Cmd + Space"},
        {"sway", nullptr, "Shift + Cmd + Space"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.desktop) + " " + (c.stored ? c.stored : "-"));
        // A new store for each case. The user's choice goes in before the desktop defaults are
        // registered, which is what shows that registration does not replace it.
        PreferencesStore prefs;
        if (c.stored)
            prefs.setString(prefkey::HotkeyMode, QString::fromUtf8(c.stored));
        registerDesktopDefaults(prefs, QString::fromLatin1(c.desktop));
        EXPECT_EQ(prefread::hotkeyMode(prefs), QString::fromUtf8(c.expected));
        // The default can be read but is not stored. If registration wrote it, the desktop's
        // choice could no longer be told from the user's.
        EXPECT_EQ(prefs.storedKeys().contains(prefkey::HotkeyMode), c.stored != nullptr);
        const QString keys = hotkeymode::displayText(hotkeymode::fromStored(prefread::hotkeyMode(prefs)));
        // Of the four cases just the stored one clashes with its desktop. KDE and sway have the
        // same chord, Shift + Super + Space, as their default, and there it is free, so the answer
        // depends on the desktop as well as the keys.
        EXPECT_EQ(desktopUseOfKeys(desktopFamily(QString::fromLatin1(c.desktop)), keys).isEmpty(), !c.stored)
            << keys.toStdString();

        // Without global shortcuts (GNOME 43) the steps bind `kelto --toggle` to keys that reach
        // it: the user's where the desktop leaves them free, else free ones, saying why.
        SessionOffers offers;
        // Nothing but a Wayland session, a desktop name and the keys is offered, which leaves the
        // shortcut road to manual steps.
        offers.wayland = true;
        offers.currentDesktop = QString::fromLatin1(c.desktop);
        offers.toggleKeys = keys;
        const RoadStatus shortcut = chooseMethods(offers).status(InputRoad::shortcut);
        // The step texts checked below are GNOME's, so the KDE and sway cases end here.
        if (desktopFamily(offers.currentDesktop) != DesktopFamily::gnome)
            continue;
        // With the taken chord stored, the steps propose other keys and give the reason. With the
        // free default they name the keys directly, and the full stop in the expected text shows
        // that no explanation follows them.
        if (c.stored) {
            EXPECT_TRUE(shortcut.steps.contains(QStringLiteral("a shortcut GNOME leaves free, for example Super + "
                                                               "Alt + Space (GNOME uses Shift + Super + Space to "
                                                               "switch the input source backward)")))
                << shortcut.steps.toStdString();
        } else {
            EXPECT_TRUE(shortcut.steps.contains(QStringLiteral("set the shortcut Super + Alt + Space.")))
                << shortcut.steps.toStdString();
        }
    }
}

// GNOME 43 without Xwayland: no road to the clipboard at all, and the steps say exactly what
// gives one. With a portal chord for push-to-talk and GNOME's own keys as the toggle, the roads
// say so too.
TEST(InputMethodsTest, GnomeSaysWhatItLacksAndWhichKeysServe)
{
    SessionOffers offers;
    offers.wayland = true;
    offers.currentDesktop = QStringLiteral("GNOME");
    offers.remoteDesktopPortalVersion = 1;
    offers.globalShortcutsPortalVersion = 1;
    offers.toggleKeys = QStringLiteral("Shift + Super + Space");
    offers.portalHoldKeys = QStringLiteral("Alt + Super + D");
    // The shortcut portal is on offer, yet the shortcut road does not work, because GNOME keeps
    // the chosen chord for itself. The hold key runs over the same portal with its own chord and
    // does work, so the roads are judged separately even when they share a portal.
    const InputMethods m = chooseMethods(offers);
    EXPECT_EQ(m.clipboard, ClipboardMethod::none);
    EXPECT_TRUE(m.status(InputRoad::clipboard).steps.contains(QStringLiteral("sudo apt install xwayland")));
    EXPECT_FALSE(m.status(InputRoad::shortcut).works);
    EXPECT_TRUE(m.status(InputRoad::shortcut).reason.contains(QStringLiteral("input source")));
    EXPECT_EQ(m.status(InputRoad::holdKey).method, QStringLiteral("desktop portal, hold Alt + Super + D"));
    EXPECT_TRUE(m.status(InputRoad::holdKey).works);

    // Two things change and each repairs one road: a free chord makes the shortcut work, and an X
    // display provides a clipboard.
    offers.toggleKeys = QStringLiteral("Super + Alt + Space");
    offers.x11Display = true;
    const InputMethods free = chooseMethods(offers);
    EXPECT_TRUE(free.status(InputRoad::shortcut).works);
    EXPECT_EQ(free.clipboard, ClipboardMethod::x11);
}

// What a failure at use does: which roads move, to what, and what the user reads.
TEST(InputMethodsTest, AFailedMechanismIsReplacedOnEveryRoadThatUsedIt)
{
    // One mechanism fails in a running selection. changed lists the roads whose choice must move,
    // in the order in which markFailed reports them, and after is the complete choice, so roads
    // that should have stayed put are checked too.
    struct FailureCase {
        const char* name;
        SessionOffers offers;
        InputMechanism fails;
        QList<InputRoad> changed;
        Expected after;
        QStringList mentions;
    };
    // What moves depends on what shares the failed mechanism and on what stands behind it. When
    // the shortcut portal fails on Plasma with readable keyboards, just the shortcut moves, since
    // the hold key was on evdev already; without them shortcut and hold key fall together. A
    // failed remote keyboard takes the portal's clipboard along although the clipboard portal
    // itself did not fail, whereas a withheld clipboard leaves the keyboard in place.
    const FailureCase cases[] = {
        {"the shortcut portal's session closes: the shortcut moves to the keyboards",
         withInputGroup(kde(1, 2)),
         InputMechanism::globalShortcutsPortal,
         {InputRoad::shortcut},
         {SM::evdev, HM::evdev, KM::evdev, PM::remoteDesktopPortal, CM::x11, TM::focusedWindow},
         {}},
        {"the shortcut portal fails with nothing behind it: shortcut and hold key go together, and the failure is said",
         kde(1, 2),
         InputMechanism::globalShortcutsPortal,
         {InputRoad::shortcut, InputRoad::holdKey},
         {SM::desktopShortcut, HM::none, KM::none, PM::remoteDesktopPortal, CM::x11, TM::focusedWindow},
         {"the desktop's shortcut portal failed: session closed"}},
        {"the virtual keyboard breaks: /dev/uinput next",
         withUinput(sway()),
         InputMechanism::virtualKeyboard,
         {InputRoad::paste},
         {SM::desktopShortcut, HM::none, KM::none, PM::uinput, CM::dataControl, TM::foreignToplevel},
         {}},
        {"consent refused on GNOME: no paste, and how to allow it",
         gnome(0, 2),
         InputMechanism::remoteDesktopPortal,
         {InputRoad::paste},
         {SM::desktopShortcut, HM::none, KM::none, PM::none, CM::x11, TM::focusedWindow},
         {"the desktop's remote-input portal failed: session closed", "choose Allow", "paste it with Ctrl+V"}},
        {"the keyboards disappear: the keyboard roads fall back, paste stays",
         withInputGroup(sway()),
         InputMechanism::evdev,
         {InputRoad::shortcut, InputRoad::holdKey, InputRoad::keyWatch},
         {SM::desktopShortcut, HM::none, KM::none, PM::virtualKeyboard, CM::dataControl, TM::foreignToplevel},
         {"reading the keyboards failed: session closed"}},
        {"window tracking breaks: the focused window",
         sway(),
         InputMechanism::foreignToplevel,
         {InputRoad::target},
         {SM::desktopShortcut, HM::none, KM::none, PM::virtualKeyboard, CM::dataControl, TM::focusedWindow},
         {"window tracking failed"}},
        {"data control breaks: the clipboard through Xwayland",
         sway(),
         InputMechanism::dataControl,
         {InputRoad::clipboard},
         {SM::desktopShortcut, HM::none, KM::none, PM::virtualKeyboard, CM::x11, TM::foreignToplevel},
         {}},
        {"GNOME without Xwayland withholds the portal's clipboard: no clipboard, the keyboard stays, and how to ask "
         "again",
         gnomeWithoutXwayland(),
         InputMechanism::clipboardPortal,
         {InputRoad::clipboard},
         {SM::desktopPortal, HM::desktopPortal, KM::none, PM::remoteDesktopPortal, CM::none, TM::focusedWindow},
         {"the desktop portal's clipboard failed: session closed", "remote-desktop-token", "clipboard access",
          "sudo apt install xwayland"}},
        {"the remote keyboard fails: its clipboard goes with it",
         withUinput(gnomeWithoutXwayland()),
         InputMechanism::remoteDesktopPortal,
         {InputRoad::paste, InputRoad::clipboard},
         {SM::desktopPortal, HM::desktopPortal, KM::none, PM::uinput, CM::none, TM::focusedWindow},
         {"sudo apt install xwayland"}},
        {"a mechanism not in use fails: nothing moves",
         withUinput(sway()),
         InputMechanism::uinput,
         {},
         {SM::desktopShortcut, HM::none, KM::none, PM::virtualKeyboard, CM::dataControl, TM::foreignToplevel},
         {}},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts with no failures, so the single failure reported next is the whole difference
        // between the offers and the outcome.
        InputMethodSelection selection(c.offers);
        EXPECT_EQ(selection.markFailed(c.fails, QStringLiteral("session closed")), c.changed);
        const InputMethods& m = selection.current();
        // The selection after a failure must equal a new choice made from the same offers and that
        // failure. It therefore carries no hidden state from the methods it used before, and a
        // change to one path has to hold for the other.
        EXPECT_EQ(m, (chooseMethods(c.offers, {{c.fails, QStringLiteral("session closed")}})));
        EXPECT_EQ(m.shortcut, c.after.shortcut);
        EXPECT_EQ(m.holdKey, c.after.holdKey);
        EXPECT_EQ(m.keyWatch, c.after.keyWatch);
        EXPECT_EQ(m.paste, c.after.paste);
        EXPECT_EQ(m.clipboard, c.after.clipboard);
        EXPECT_EQ(m.target, c.after.target);
        const QString all = allTexts(m);
        for (const QString& s : c.mentions)
            EXPECT_TRUE(all.contains(s)) << "lacks: " << s.toStdString() << "\n" << all.toStdString();
        // The same failure reported again (each paste of a broken method says so) moves nothing.
        EXPECT_TRUE(selection.markFailed(c.fails, QStringLiteral("again")).isEmpty());
        // Failures are kept by mechanism, so the second report with another reason adds no entry.
        // The last row shows that a failure is recorded even when the mechanism was not in use and
        // no road moved.
        EXPECT_EQ(selection.failures().size(), 1);
    }
}

TEST(InputMethodsTest, ProbingAgainImprovesRoadsButNeverBringsBackAFailedMechanism)
{
    // Offers two ways to paste, the virtual keyboard first and /dev/uinput behind it, so that the
    // first can fail and the second can later be taken away.
    InputMethodSelection selection(withUinput(sway()));
    // The remaining steps make sense only from this starting point, hence the assertion that ends
    // the test.
    ASSERT_EQ(selection.current().paste, PasteMethod::virtualKeyboard);
    EXPECT_EQ(selection.markFailed(InputMechanism::virtualKeyboard, QStringLiteral("protocol error")),
              QList<InputRoad>{InputRoad::paste});
    EXPECT_EQ(selection.current().paste, PasteMethod::uinput);

    // Nothing new: nothing moves.
    EXPECT_TRUE(selection.recheck(withUinput(sway())).isEmpty());

    // The user joined the input group: the keyboard roads improve; the broken virtual keyboard,
    // still offered by the compositor, is not taken back.
    EXPECT_EQ(selection.recheck(withUinput(withInputGroup(sway()))),
              (QList<InputRoad>{InputRoad::shortcut, InputRoad::holdKey, InputRoad::keyWatch}));
    // recheck replaces the offers as a whole and keeps the failures. The shortcut improves because
    // the keyboards became readable, while paste stays on /dev/uinput although the new offers
    // include the virtual keyboard again.
    EXPECT_EQ(selection.current().shortcut, ShortcutMethod::evdev);
    EXPECT_EQ(selection.current().paste, PasteMethod::uinput);
    // A failed mechanism does not spoil this as long as another one serves its road.
    EXPECT_TRUE(selection.current().allWork());

    // /dev/uinput went too (its rule was removed): no paste, and the earlier failure is still said.
    EXPECT_EQ(selection.recheck(withInputGroup(sway())), QList<InputRoad>{InputRoad::paste});
    // Both ways are closed now, for different reasons: /dev/uinput is no longer offered, and the
    // virtual keyboard is offered but marked as failed. The reason checked next has to bring up
    // the failure from the start of the test, not just the absent device.
    EXPECT_EQ(selection.current().paste, PasteMethod::none);
    EXPECT_TRUE(selection.current()
                    .status(InputRoad::paste)
                    .reason.contains(QStringLiteral("the virtual keyboard failed: protocol error")));
    // offers() gives the latest probe, here the one with the input group, and not the offers
    // passed to the constructor.
    EXPECT_EQ(selection.offers().evdev.usable, true);
}

TEST(InputMethodsTest, EachChosenMethodNamesTheMechanismItRunsOn)
{
    // Leads from a chosen method back to the mechanism that markFailed expects, so a road that
    // breaks at use can be reported under the right name.
    const InputMethods swayMethods = chooseMethods(withInputGroup(sway()));
    EXPECT_EQ(mechanismOf(swayMethods, InputRoad::shortcut), InputMechanism::evdev);
    EXPECT_EQ(mechanismOf(swayMethods, InputRoad::paste), InputMechanism::virtualKeyboard);
    EXPECT_EQ(mechanismOf(swayMethods, InputRoad::clipboard), InputMechanism::dataControl);
    EXPECT_EQ(mechanismOf(swayMethods, InputRoad::target), InputMechanism::foreignToplevel);
    const InputMethods gnomeMethods = chooseMethods(gnome(1, 2));
    // Method and mechanism have different names here: the hold key's desktopPortal runs on the
    // global shortcuts portal, the same one that carries the shortcut, which is why one failure
    // can move both roads.
    EXPECT_EQ(mechanismOf(gnomeMethods, InputRoad::holdKey), InputMechanism::globalShortcutsPortal);
    EXPECT_EQ(mechanismOf(gnomeMethods, InputRoad::paste), InputMechanism::remoteDesktopPortal);
    // Three different reasons lead to no mechanism: the road has no method at all, the target is
    // simply the focused window, or the shortcut is left to the user's own desktop settings. A
    // caller must handle the empty result, as there is nothing to mark as failed in these cases.
    EXPECT_EQ(mechanismOf(gnomeMethods, InputRoad::keyWatch), std::nullopt);
    EXPECT_EQ(mechanismOf(gnomeMethods, InputRoad::target), std::nullopt);
    EXPECT_EQ(mechanismOf(chooseMethods(gnome(0, 0)), InputRoad::shortcut), std::nullopt);
}

} // namespace
} // namespace kelto::test
