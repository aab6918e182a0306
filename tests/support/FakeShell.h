#pragma once

#include "platform/AccessibilityPermissions.h"
#include "platform/Alerts.h"
#include "platform/DesktopShell.h"
#include "platform/PillPanel.h"

#include <QStringList>

#include <functional>

namespace kelto::test {

class FakeAlerts final : public Alerts {
public:
    // "title|message" per alert, in order.
    QStringList shown;
    // Runs while the alert is up (it is modal), e.g. to act as the user meanwhile.
    std::function<void()> whileShown;
    void showWarning(const QString& title, const QString& message) override
    {
        shown << title + QLatin1Char('|') + message;
        if (whileShown)
            whileShown();
    }
    QStringList titles() const
    {
        QStringList t;
        for (const auto& s : shown)
            t << s.section(QLatin1Char('|'), 0, 0);
        return t;
    }
};

// The pill's panel on a 1280 x 800 screen whose visible frame ends 40 pixels above the bottom.
class FakePillPanel final : public PillPanel {
public:
    std::optional<QRectF> screen = QRectF(0, 0, 1280, 760);
    QRectF frame;
    bool visible = false;
    int shows = 0;
    // The target window frame of every screen choice, in order; a set `chosenScreen` becomes
    // the visible frame at the next choice.
    QList<std::optional<QRect>> screenChoices;
    std::optional<QRectF> chosenScreen;

    void chooseScreen(const std::optional<QRect>& targetWindowFrame) override
    {
        screenChoices.append(targetWindowFrame);
        if (chosenScreen)
            screen = chosenScreen;
    }
    std::optional<QRectF> mainScreenVisibleFrame() const override { return screen; }
    void setFrame(const QRectF& f) override { frame = f; }
    void showPillAtBottom() override
    {
        visible = true;
        ++shows;
    }
    void orderOut() override { visible = false; }
};

class FakeAccessibilityTrust final : public AccessibilityPermissions {
public:
    bool trusted = true;
    int prompts = 0;
    bool isProcessTrusted(bool prompt) override
    {
        if (prompt && !trusted)
            ++prompts;
        return trusted;
    }
    InputAccessRoute route() const override { return InputAccessRoute::x11Extensions; }
};

class FakeDesktopShell final : public DesktopShell {
public:
    QStringList calls;
    PillPanel* panel = nullptr;
    void setRegularActivationPolicy() override { calls << QStringLiteral("regularActivationPolicy"); }
    void setApplicationIcon() override { calls << QStringLiteral("applicationIcon"); }
    void setupStandardEditMenu() override { calls << QStringLiteral("editMenu"); }
    void setupFloatingPillWidget() override { calls << QStringLiteral("pill"); }
    void setupStatusItem() override { calls << QStringLiteral("statusItem"); }
    void showSettings(SettingsTab tab) override { calls << QStringLiteral("settings:%1").arg(static_cast<int>(tab)); }
    void showAccessibilityModal() override { calls << QStringLiteral("accessibilityModal"); }
    PillPanel* pillPanel() override { return panel; }
};

} // namespace kelto::test
