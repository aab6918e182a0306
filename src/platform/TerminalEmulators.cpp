/*
 * Decides whether a window belongs to a terminal emulator by looking its name up in a fixed set.
 * The two-argument form asks the one-argument form about each half of a WM_CLASS.
 */
#include "platform/TerminalEmulators.h"

#include <QSet>

namespace kelto {

bool isTerminalEmulator(const QString& name)
{
    // Built once, on the first call. Entries must be in lower case, because the name is lowered
    // before the lookup and an entry with a capital would never match.
    static const QSet<QString> terminals = {
        QStringLiteral("gnome-terminal"),
        QStringLiteral("gnome-terminal-server"),
        QStringLiteral("org.gnome.console"),
        QStringLiteral("kgx"),
        QStringLiteral("org.gnome.ptyxis"),
        QStringLiteral("ptyxis"),
        QStringLiteral("konsole"),
        QStringLiteral("org.kde.konsole"),
        QStringLiteral("yakuake"),
        QStringLiteral("xfce4-terminal"),
        QStringLiteral("mate-terminal"),
        QStringLiteral("lxterminal"),
        QStringLiteral("qterminal"),
        QStringLiteral("terminator"),
        QStringLiteral("tilix"),
        QStringLiteral("com.gexperts.tilix"),
        QStringLiteral("guake"),
        QStringLiteral("tilda"),
        QStringLiteral("sakura"),
        QStringLiteral("terminology"),
        QStringLiteral("alacritty"),
        QStringLiteral("kitty"),
        QStringLiteral("foot"),
        QStringLiteral("footclient"),
        QStringLiteral("wezterm"),
        QStringLiteral("org.wezfurlong.wezterm"),
        QStringLiteral("st"),
        QStringLiteral("st-256color"),
        QStringLiteral("deepin-terminal"),
        QStringLiteral("io.elementary.terminal"),
        QStringLiteral("cool-retro-term"),
        QStringLiteral("contour"),
        QStringLiteral("tabby"),
        QStringLiteral("hyper"),
        QStringLiteral("blackbox"),
        QStringLiteral("com.raggesilver.blackbox"),
    };
    // Whole names are compared, not parts of them: "Org.gnome.Console" matches after lowering,
    // while "steam" does not match "st". An empty name is not in the set and gives false.
    return terminals.contains(name.toLower());
}

// One matching half is enough, so a window with an unlisted instance name is still recognised by
// its class.
bool isTerminalEmulator(const QString& instance, const QString& windowClass)
{
    return isTerminalEmulator(instance) || isTerminalEmulator(windowClass);
}

} // namespace kelto
