#pragma once

#include "platform/PasteKeystroke.h"
#include "support/Scheduler.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <deque>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace kelto::portal {

inline constexpr const char* kRemoteDesktopInterface = "org.freedesktop.portal.RemoteDesktop";
inline constexpr const char* kClipboardInterface = "org.freedesktop.portal.Clipboard";

// Where the remote-desktop permission's restore token is kept: Kelto's data folder.
QString defaultRestoreTokenPath();

// The paste keystroke through the desktop portal's remote-desktop keyboard (GNOME, KDE Plasma):
// a session with the keyboard only, started once when this method is chosen (the desktop asks
// the user's consent then, not at the first paste). A consent the user declines, or leaves
// unanswered for kConsentWaitSeconds, is asked for again only on start(): the user's "no" is not
// a broken keyboard, and a dialog nobody answers is closed rather than left to surprise the user
// long after. On portals that can remember the consent
// (interface version 2) the session persists until revoked and the restore token it returns is
// kept in a file only the user can read, so later starts do not ask again. Ctrl+V, or
// Ctrl+Shift+V when `targetIsTerminal` says the focused window is a terminal, one key at a time
// (each once the portal has answered the one before). Main thread only.
class PortalRemoteDesktop final : public QObject, public PasteKeystroke {
    Q_OBJECT
public:
    // declined: the user refused the desktop's consent dialog or left it open too long.
    enum class State { idle, starting, ready, declined, failed };

    // How long the desktop's consent dialog may stay open before Kelto stops waiting for it.
    static constexpr double kConsentWaitSeconds = 60;

    // `clock` times the wait for the consent; null: wait as long as the desktop's dialog stays.
    PortalRemoteDesktop(const QDBusConnection& bus, QString restoreTokenPath, std::function<bool()> targetIsTerminal,
                        Scheduler* clock = nullptr, QObject* parent = nullptr);
    ~PortalRemoteDesktop() override;

    // Asks the desktop for the keyboard (again, after a decline); does nothing while a session is
    // starting or running.
    void start();
    // Every session started from now on asks for the clipboard too (org.freedesktop.portal.Clipboard
    // serves only a session that asked before its start). Call before start().
    void askForClipboard() { wantsClipboard_ = true; }
    // Whether the running session has the clipboard; and when it was asked for but not given, why.
    bool clipboardEnabled() const { return clipboardEnabled_; }
    QString clipboardProblem() const { return clipboardProblem_; }
    // The running session's object path; empty while none runs.
    QString sessionHandle() const { return sessionHandle_; }
    const QDBusConnection& bus() const { return bus_; }
    // Fails when the session is not running, or when the desktop refuses a key of the chord (heard
    // when its answers arrive).
    void postPasteKeystroke(Completion done) override;

    State state() const { return state_; }
    // Why the session is not running (failed or declined), for people.
    QString failureReason() const { return failureReason_; }
    // While the desktop has not answered yet (its consent dialog may be open): what Kelto waits
    // for, for people; empty otherwise.
    QString pendingReason() const;

Q_SIGNALS:
    void stateChanged(State state);

private Q_SLOTS:
    void onSessionClosed(const QVariantMap& details);

private:
    void selectDevices(uint version);
    void requestClipboard();
    void startSession();
    // The answer to a call of an attempt that has since ended is not for this one.
    bool isCurrent(quint64 attempt) const { return attempt == attempt_ && state_ == State::starting; }
    // A declining answer, or any other that did not give the keyboard.
    void refused(uint response, const QString& reason);
    void stopWaitingForConsent();
    void storeRestoreToken(const QString& token);
    void setState(State state, const QString& reason = {});
    struct PendingChord {
        int keysLeft = 0;
        QString failure;
        Completion done;
    };
    struct QueuedKey {
        int keysym = 0;
        bool pressed = false;
        std::shared_ptr<PendingChord> chord;
    };
    // Queues a chord's keys; they go out one at a time, each once the portal has answered the one
    // before.
    void sendKeys(const std::vector<std::pair<int, bool>>& keys, Completion done);
    void sendNextKey();
    void finishChord(const std::shared_ptr<PendingChord>& chord);
    void closeSession();

    QDBusConnection bus_;
    QString restoreTokenPath_;
    std::function<bool()> targetIsTerminal_;
    State state_ = State::idle;
    QString failureReason_;
    Scheduler* clock_ = nullptr;
    TaskHandle consentWait_;
    quint64 attempt_ = 0;
    // The Start request while the desktop has not answered it.
    QString startRequest_;
    QString sessionHandle_;
    bool persistent_ = false;
    bool wantsClipboard_ = false;
    bool clipboardEnabled_ = false;
    QString clipboardProblem_;
    bool reportedSendError_ = false;
    std::deque<QueuedKey> keys_;
    bool keyInFlight_ = false;
    QElapsedTimer startedAt_;
};

} // namespace kelto::portal
