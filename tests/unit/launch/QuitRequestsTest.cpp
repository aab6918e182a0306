// Termination signals and quit events become one request for the orderly quit; the event loop
// keeps running until the orderly quit ends it.
#include "app/QuitRequests.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

using namespace kelto;

namespace {

template <typename Pred>
bool processEventsUntil(Pred pred, int timeoutMs = 10000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

TEST(QuitRequests, SignalsAndQuitEventsAskForTheOrderlyQuitInsteadOfEndingTheLoop)
{
    int requests = 0;
    {
        QuitRequests quitRequests([&] { ++requests; });

        // QCoreApplication::quit() (also what the session manager's "die" sends) does not end
        // the loop; only the orderly quit's exit() does.
        QTimer::singleShot(0, [] { QCoreApplication::quit(); });
        QTimer::singleShot(0, [] { QCoreApplication::exit(7); });
        EXPECT_EQ(QCoreApplication::exec(), 7);
        EXPECT_EQ(requests, 1);

        for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGTERM}) {
            SCOPED_TRACE(sig);
            const int before = requests;
            ASSERT_EQ(::raise(sig), 0); // the process would end here without the handler
            EXPECT_TRUE(processEventsUntil([&] { return requests == before + 1; }));
        }
    }
    struct sigaction current = {};
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &current), 0);
    EXPECT_EQ(current.sa_handler, SIG_DFL) << "handlers are given back";
    EXPECT_EQ(::alarm(0), 0u) << "the last-resort alarm of the first signal is cancelled";
    EXPECT_EQ(requests, 5);
}

} // namespace
