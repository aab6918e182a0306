#pragma once

#include "platform/DesktopShell.h"

namespace kelto {

// The window-system side of the delegate on Qt Widgets.
class QtDesktopShell final : public DesktopShell {
public:
    void setRegularActivationPolicy() override;
    void setApplicationIcon() override;
    void setupStandardEditMenu() override;
    void setupFloatingPillWidget() override;
    void setupStatusItem() override;
    void showSettings(SettingsTab initialTab) override;
    void showAccessibilityModal() override;
};

} // namespace kelto
