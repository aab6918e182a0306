#include "app/QuitRequests.h"

#include <QCoreApplication>
#include <QEvent>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kelto {

Q_LOGGING_CATEGORY(lcQuit, KELTO_APP_ID ".Quit")

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
// Process-wide: signal dispositions belong to the process, and the handler can reach only these.
int g_signalPipe[2] = {-1, -1};
volatile sig_atomic_t g_signalled = 0;

void onTerminationSignal(int sig)
{
    const int savedErrno = errno;
    if (!g_signalled) {
        g_signalled = 1;
        // The last resort if the event loop cannot run the orderly quit: SIGALRM ends the process.
        ::alarm(QuitRequests::kHardLimitSeconds);
    }
    const char c = static_cast<char>(sig);
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &c, 1);
    errno = savedErrno;
}

} // namespace

QuitRequests::QuitRequests(std::function<void()> requestQuit, QObject* parent)
    : QObject(parent), requestQuit_(std::move(requestQuit))
{
    QCoreApplication::instance()->installEventFilter(this);
    // The handler only writes a byte; the event loop reads it and runs the orderly quit.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &QuitRequests::onSignal);
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : kSignals)
        ::sigaction(sig, &action, nullptr);
}

QuitRequests::~QuitRequests()
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int sig : kSignals)
        ::sigaction(sig, &action, nullptr);
    ::alarm(0);
    g_signalled = 0;
    for (int& fd : g_signalPipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void QuitRequests::onSignal()
{
    char buffer[16];
    ssize_t n = 0;
    while ((n = ::read(g_signalPipe[0], buffer, sizeof buffer)) > 0) {
        for (ssize_t i = 0; i < n; ++i)
            qCInfo(lcQuit, "Quit requested by %s", ::strsignal(buffer[i]));
    }
    if (requestQuit_)
        requestQuit_();
}

bool QuitRequests::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit) {
        qCInfo(lcQuit, "Quit requested by a quit event");
        if (requestQuit_)
            requestQuit_();
        return true; // the orderly quit ends the event loop when it is done
    }
    return QObject::eventFilter(watched, event);
}

} // namespace kelto
