#pragma once

#include <QLoggingCategory>
#include <QObject>

#include <functional>

namespace kelto {

// "<app id>.Quit": why and when the application ends.
Q_DECLARE_LOGGING_CATEGORY(lcQuit)

// Every way the desktop asks the application to end, turned into one call of the orderly quit:
// SIGTERM (logout, shutdown, kill), SIGINT (Ctrl+C), SIGHUP (the terminal went away), and the
// quit event that the session manager's "die" message and QCoreApplication::quit() send. The
// orderly quit ends the event loop itself with QCoreApplication::exit(), which sends no quit
// event. One instance per process, created after the application object.
class QuitRequests final : public QObject {
    Q_OBJECT
public:
    // If the orderly quit has not ended the process this long after a termination signal (a
    // main thread that no longer runs, say), the process ends anyway.
    static constexpr unsigned kHardLimitSeconds = 15;

    explicit QuitRequests(std::function<void()> requestQuit, QObject* parent = nullptr);
    ~QuitRequests() override;

    QuitRequests(const QuitRequests&) = delete;
    QuitRequests& operator=(const QuitRequests&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onSignal();

    std::function<void()> requestQuit_;
};

} // namespace kelto
