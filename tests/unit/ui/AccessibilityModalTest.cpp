// The onboarding window: polling on the virtual clock, dismissal after the grant, buttons.
#include "UiFakes.h"
#include "VirtualScheduler.h"

#include "support/Messages.h"
#include "ui/AccessibilityModalView.h"

#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

namespace kelto::test {
namespace {

class AccessibilityModalTest : public ::testing::Test {
protected:
    std::unique_ptr<AccessibilityModalView> open()
    {
        auto view = std::make_unique<AccessibilityModalView>(trust, scheduler, [this] { ++dismissals; });
        view->show();
        return view;
    }

    VirtualScheduler scheduler;
    FakeTrust trust;
    int dismissals = 0;
};

TEST_F(AccessibilityModalTest, GrantWhileOpenDismissesAfterTheNextTickPlusDelay)
{
    auto view = open();
    EXPECT_EQ(view->width(), 480);
    EXPECT_FALSE(view->isTrusted());
    EXPECT_EQ(view->titleText(), msg::windows::accessibilityRequiredTitle);
    EXPECT_EQ(view->statusText(), msg::windows::accessibilityWaiting);

    scheduler.advance(0.5);
    trust.trusted = true;   // granted between two ticks
    scheduler.advance(0.3); // the tick at 0.8 s sees it
    EXPECT_TRUE(view->isTrusted());
    EXPECT_EQ(view->titleText(), msg::windows::accessibilityGrantedTitle);
    EXPECT_EQ(view->statusText(), msg::windows::accessibilityActive);
    scheduler.advance(1.19);
    EXPECT_EQ(dismissals, 0);
    scheduler.advance(0.02);
    EXPECT_EQ(dismissals, 1);
}

TEST_F(AccessibilityModalTest, AlreadyGrantedStaysOpenUntilLater)
{
    trust.trusted = true;
    auto view = open();
    EXPECT_TRUE(view->isTrusted());
    scheduler.advance(10);
    EXPECT_EQ(dismissals, 0);
    view->laterButton()->click();
    EXPECT_EQ(dismissals, 1);
}

TEST_F(AccessibilityModalTest, RevokedOnlyUpdatesTheDisplay)
{
    trust.trusted = true;
    auto view = open();
    trust.trusted = false;
    scheduler.advance(0.8);
    EXPECT_FALSE(view->isTrusted());
    scheduler.advance(5);
    EXPECT_EQ(dismissals, 0);
}

TEST_F(AccessibilityModalTest, PollingStopsWithTheView)
{
    auto view = open();
    view->hide();
    trust.trusted = true;
    scheduler.advance(5);
    EXPECT_FALSE(view->isTrusted());
    view.reset();
    EXPECT_EQ(scheduler.pendingDelayedCount(), 0);
}

TEST_F(AccessibilityModalTest, CheckAgainPromptsThenReadsAtOnce)
{
    // Already granted: the prompting check runs, nothing is opened, the state stays.
    trust.trusted = true;
    auto view = open();
    view->checkAgainButton()->click();
    EXPECT_EQ(trust.calls, (QStringList{QStringLiteral("prompt")}));
    EXPECT_TRUE(view->isTrusted());
    EXPECT_EQ(dismissals, 0);

    // Granted after following the steps: the press shows it without waiting for the next tick,
    // and the window closes 1.2 s later.
    trust.trusted = false;
    auto waiting = open();
    scheduler.advance(0.1);
    trust.trusted = true;
    waiting->checkAgainButton()->click();
    EXPECT_TRUE(waiting->isTrusted());
    EXPECT_EQ(waiting->titleText(), msg::windows::accessibilityGrantedTitle);
    scheduler.advance(1.21);
    EXPECT_EQ(dismissals, 1);
}

// The steps shown are those of the session's route to input access, in the window itself.
TEST_F(AccessibilityModalTest, StepsFollowTheSessionsRoute)
{
    const struct {
        InputAccessRoute route;
        QStringList mustShow;
    } cases[] = {
        {InputAccessRoute::x11Extensions, {"XTest", "XInput2", "Xorg session", "Shift + Super + Space"}},
        {InputAccessRoute::uinput,
         {"/dev/uinput", "sudo modprobe uinput", "sudo usermod -aG input $USER", "Sign out and back in",
          "Shift + Super + Space"}},
    };
    for (const auto& c : cases) {
        trust.access = c.route;
        auto view = open();
        QString all;
        for (QLabel* l : view->findChildren<QLabel*>())
            all += l->text() + QLatin1Char('\n');
        for (const QString& s : c.mustShow)
            EXPECT_TRUE(all.contains(s)) << int(c.route) << " lacks " << s.toStdString();
        EXPECT_FALSE(all.contains(QStringLiteral("http"))) << "no web page to send the user to";
    }
}

// A Wayland session: the window lists the method of each road that works and, for each missing
// one, why and the steps; it follows the session while open.
TEST_F(AccessibilityModalTest, WaylandSessionShowsTheMethodsAndTheStepsForTheMissingOnes)
{
    SessionOffers sway;
    sway.wayland = true;
    sway.currentDesktop = QStringLiteral("sway");
    sway.x11Display = true;
    sway.virtualKeyboardGlobal = true;
    sway.foreignToplevelGlobal = true;
    sway.evdev = {false, QStringLiteral("permission denied on /dev/input/event0"),
                  QStringLiteral("sudo usermod -aG input $USER")};
    sway.toggleCommand = QStringLiteral("/usr/bin/kelto --toggle");
    trust.access = InputAccessRoute::waylandMethods;
    trust.methods = chooseMethods(sway);

    auto view = open();
    auto texts = [&view] {
        QString all;
        for (QLabel* l : view->findChildren<QLabel*>())
            if (l->isVisibleTo(view.get()))
                all += l->text() + QLatin1Char('\n');
        return all;
    };
    QString shown = texts();
    for (const char* s :
         {"✔ Paste: virtual keyboard", "✔ Clipboard: X11 clipboard", "✔ Target window: window list protocol",
          "Shortcut: desktop's own shortcut (kelto --toggle)",
          "bindsym --no-repeat Shift+Mod4+space exec /usr/bin/kelto --toggle", "permission denied on /dev/input/event0",
          "Hold key: not available", "sudo usermod -aG input $USER"})
        EXPECT_TRUE(shown.contains(QString::fromUtf8(s))) << "lacks " << s << "\n" << shown.toStdString();
    EXPECT_FALSE(shown.contains(QStringLiteral("Xorg session"))) << "not the X11 steps";
    EXPECT_FALSE(shown.contains(QStringLiteral("✔ Shortcut")));

    // The user joins the input group; the next check finds the keyboards and the rows follow.
    sway.evdev = {true, {}, {}};
    trust.methods = chooseMethods(sway);
    trust.trusted = true;
    scheduler.advance(0.81);
    shown = texts();
    EXPECT_TRUE(shown.contains(QStringLiteral("✔ Shortcut: keyboard devices"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("✔ Double tap and Escape: keyboard devices")));
    EXPECT_FALSE(shown.contains(QStringLiteral("bindsym"))) << "no steps for roads that work";
    EXPECT_EQ(view->titleText(), msg::windows::accessibilityGrantedTitle);
    scheduler.advance(1.21);
    EXPECT_EQ(dismissals, 1);
}

} // namespace
} // namespace kelto::test
