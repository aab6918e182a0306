// The onboarding window: polling on the virtual clock, dismissal after the grant, buttons.
#include "UiFakes.h"
#include "VirtualScheduler.h"

#include "delivery/AccessibilityPermissions.h"
#include "ui/AccessibilityModalView.h"

#include <QPushButton>
#include <gtest/gtest.h>

namespace kelto::test {
namespace {

class AccessibilityModalTest : public ::testing::Test {
protected:
    AccessibilityModalTest()
    {
        scheduler.install();
        AccessibilityPermissions::setBackend(&trust);
    }
    ~AccessibilityModalTest() override { AccessibilityPermissions::setBackend(nullptr); }

    std::unique_ptr<AccessibilityModalView> open()
    {
        auto view = std::make_unique<AccessibilityModalView>([this] { ++dismissals; });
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
    EXPECT_EQ(view->titleText(), QStringLiteral("Accessibility Permission Required"));
    EXPECT_EQ(view->statusText(), QStringLiteral("Waiting for permission in System Settings..."));

    scheduler.advance(0.5);
    trust.trusted = true; // granted between two ticks
    scheduler.advance(0.3); // the tick at 0.8 s sees it
    EXPECT_TRUE(view->isTrusted());
    EXPECT_EQ(view->titleText(), QStringLiteral("Accessibility Granted!"));
    EXPECT_EQ(view->statusText(), QStringLiteral("Permission Active — You're all set!"));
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

TEST_F(AccessibilityModalTest, OpenSettingsPromptsThenOpensEvenWhenGranted)
{
    trust.trusted = true;
    auto view = open();
    view->openSettingsButton()->click();
    EXPECT_EQ(trust.calls, (QStringList{QStringLiteral("prompt"), QStringLiteral("open")}));
}

} // namespace
} // namespace kelto::test
