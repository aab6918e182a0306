// How the Wayland probe judges a compositor's globals, and which app ids count as terminals; no
// compositor needed.
#include "platform/wayland/WaylandProbe.h"
#include "platform/wayland/WaylandVirtualKeyboard.h"

#include <gtest/gtest.h>

using namespace kelto::wayland;

namespace {

struct Offer {
    const char* name;
    std::map<QString, uint32_t> globals;
    bool virtualKeyboard;
    bool foreignToplevels;
    bool dataControl;
    const char* dataControlInterface;
};

std::map<QString, uint32_t> with(std::initializer_list<const char*> names)
{
    std::map<QString, uint32_t> globals = {{QStringLiteral("wl_compositor"), 5}};
    for (const char* name : names)
        globals[QString::fromLatin1(name)] = 1;
    return globals;
}

TEST(WaylandProbe, JudgesEachRoadFromTheOfferedGlobals)
{
    const Offer offers[] = {
        // sway 1.7 / wlroots 0.15
        {"wlroots",
         with({"wl_seat", "zwp_virtual_keyboard_manager_v1", "zwlr_foreign_toplevel_manager_v1",
               "zwlr_data_control_manager_v1"}),
         true, true, true, "zwlr_data_control_manager_v1"},
        // newer wlroots and KDE Plasma 6 offer both data controls: the ext one is used
        {"both data controls", with({"wl_seat", "zwlr_data_control_manager_v1", "ext_data_control_manager_v1"}), false,
         false, true, "ext_data_control_manager_v1"},
        // GNOME (Mutter): none of them
        {"gnome", with({"wl_seat", "xdg_wm_base", "zwp_primary_selection_device_manager_v1"}), false, false, false, ""},
        // a compositor with the protocols but no seat can do none of it
        {"no seat",
         with({"zwp_virtual_keyboard_manager_v1", "zwlr_foreign_toplevel_manager_v1", "ext_data_control_manager_v1"}),
         false, false, false, "ext_data_control_manager_v1"},
    };
    for (const Offer& offer : offers) {
        SCOPED_TRACE(offer.name);
        const WaylandProbe probe = judgeWaylandGlobals(offer.globals);
        EXPECT_TRUE(probe.connected);
        EXPECT_EQ(probe.globals, offer.globals);
        EXPECT_EQ(probe.virtualKeyboard.usable, offer.virtualKeyboard);
        EXPECT_EQ(probe.foreignToplevels.usable, offer.foreignToplevels);
        EXPECT_EQ(probe.dataControl.usable, offer.dataControl);
        EXPECT_EQ(probe.dataControlInterface, QString::fromLatin1(offer.dataControlInterface));
        // A road that cannot be used says why and what to do; one that can says nothing.
        for (const WaylandRoadStatus* road : {&probe.virtualKeyboard, &probe.foreignToplevels, &probe.dataControl}) {
            EXPECT_EQ(road->reason.isEmpty(), road->usable);
            EXPECT_EQ(road->steps.isEmpty(), road->usable);
        }
    }
}

TEST(WaylandProbe, NoCompositorMakesEveryRoadUnusableWithTheReason)
{
    const WaylandProbe probe = judgeWaylandGlobals(with({"wl_seat", "zwp_virtual_keyboard_manager_v1"}),
                                                   QStringLiteral("No Wayland compositor answers at wayland-9."));
    EXPECT_FALSE(probe.connected);
    EXPECT_TRUE(probe.globals.empty());
    for (const WaylandRoadStatus* road : {&probe.virtualKeyboard, &probe.foreignToplevels, &probe.dataControl}) {
        EXPECT_FALSE(road->usable);
        EXPECT_EQ(road->reason, QStringLiteral("No Wayland compositor answers at wayland-9."));
        EXPECT_TRUE(road->steps.contains(QStringLiteral("WAYLAND_DISPLAY")));
    }
}

TEST(WaylandTerminals, AppIdsOfTerminalEmulators)
{
    for (const char* id : {"foot", "footclient", "kitty", "Alacritty", "org.gnome.Terminal", "org.kde.konsole",
                           "org.wezfurlong.wezterm", "com.mitchellh.ghostty", " foot "})
        EXPECT_TRUE(isTerminalAppId(QString::fromLatin1(id))) << id;
    for (const char* id : {"", "firefox", "org.gnome.TextEditor", "org.kde.kate", "footbar", "code"})
        EXPECT_FALSE(isTerminalAppId(QString::fromLatin1(id))) << id;
}

} // namespace
