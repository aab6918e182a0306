#pragma once

#include "support/Appearance.h"

namespace kelto {

class PillPanel;

enum class SettingsTab { general, models, history, autoEdit };

// The window-system side of the application delegate: menus, the pill panel, the status item
// and the windows. The interface library implements it; tests use a recording fake.
class DesktopShell {
public:
    virtual ~DesktopShell() = default;
    // The colours of every window: the light or the dark palette, or the desktop's own.
    virtual void applyAppearance(Appearance) {}
    virtual void setRegularActivationPolicy() {}
    virtual void setApplicationIcon() {}
    virtual void setupStandardEditMenu() {}
    virtual void setupFloatingPillWidget() {}
    virtual void setupStatusItem() {}
    virtual void showSettings(SettingsTab initialTab) = 0;
    virtual void showAccessibilityModal() = 0;
    // The pill's panel once setupFloatingPillWidget() has made it; none before.
    virtual PillPanel* pillPanel() { return nullptr; }
};

} // namespace kelto
