/*
 * Opens a portal session with a keyboard and types the paste shortcut through it. start() sets off
 * a chain in which each step is sent from the answer to the one before: version, CreateSession,
 * SelectDevices, the clipboard if wanted, then Start. Every answer on that chain carries the
 * attempt number it was sent under and is dropped as stale once attempt_ or the state has moved
 * on. Once the state is ready, keystrokes enter the queue keys_, which sendNextKey() empties one
 * answered key at a time. State changes go through setState(), which keeps the reason, the consent
 * timer and the signal in step.
 */
#include "platform/portal/PortalRemoteDesktop.h"

#include "platform/portal/PortalRequest.h"
#include "support/AtomicFile.h"
#include "support/Log.h"
#include "support/Messages.h"

#include <QDBusError>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QFile>
#include <QStandardPaths>

#include <utility>
#include <vector>

namespace kelto::portal {

namespace {

// A bit in the portal's device mask: sent as `types` when selecting, and tested in the `devices`
// that Start returns.
constexpr uint kKeyboardDevice = 1;
// Kept until the user revokes it in the desktop's settings.
constexpr uint kPersistUntilRevoked = 2;
// Unsigned on purpose: Qt picks the D-Bus type from the C++ type, and the portal expects the key
// state as uint32 but the keysym as int32.
constexpr uint kKeyPressed = 1, kKeyReleased = 0;
constexpr int kControlL = 0xffe3, kShiftL = 0xffe1, kLetterV = 0x0076;
// A token is a short identifier; anything longer is not one.
constexpr qint64 kMaxTokenBytes = 4096;

// A missing or unreadable file gives an empty token, which selectDevices() leaves out of its
// options. Trimming takes off the newline that storeRestoreToken() adds.
QString readRestoreToken(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.read(kMaxTokenBytes)).trimmed();
}

// The error text is looked at first: it is set only when the call itself failed, and the response
// code then says nothing about the user. Only a cancelled response is worded as the user's own
// choice.
QString refusal(const PortalRequest::Outcome& outcome)
{
    if (!outcome.error.isEmpty())
        return QStringLiteral("The desktop portal refused the remote keyboard Kelto pastes with (%1).")
            .arg(outcome.error);
    if (outcome.response == responseCancelled)
        return QStringLiteral("You declined the desktop's request to let Kelto type the paste shortcut, so Kelto "
                              "cannot paste for you. Choose Check Again in Kelto's input access window to be asked "
                              "again.");
    return QStringLiteral("The desktop could not give Kelto the remote keyboard it pastes with.");
}

QString unanswered()
{
    return QStringLiteral("Nobody answered the desktop's question whether Kelto may control the keyboard within "
                          "%1 seconds, so Kelto closed it and cannot paste for you yet. Choose Check Again in "
                          "Kelto's input access window to be asked again.")
        .arg(int(PortalRemoteDesktop::kConsentWaitSeconds));
}

} // namespace

QString defaultRestoreTokenPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
        QStringLiteral("/Kelto/remote-desktop-token");
}

PortalRemoteDesktop::PortalRemoteDesktop(const QDBusConnection& bus, QString restoreTokenPath,
                                         std::function<bool()> targetIsTerminal, Scheduler* clock, QObject* parent)
    : QObject(parent), bus_(bus), restoreTokenPath_(std::move(restoreTokenPath)),
      targetIsTerminal_(std::move(targetIsTerminal)), clock_(clock)
{
}

// The session is closed here because the bus connection may outlive this object, and the desktop
// would then keep a remote keyboard nobody uses.
PortalRemoteDesktop::~PortalRemoteDesktop()
{
    consentWait_.cancel();
    closeSession();
}

void PortalRemoteDesktop::start()
{
    // From idle, declined and failed a new attempt may begin; a second call during an attempt
    // would otherwise open a second session beside it.
    if (state_ == State::starting || state_ == State::ready)
        return;
    if (!bus_.isConnected()) {
        setState(State::failed, msg::portal::noSessionBus);
        return;
    }
    // A fresh number makes every answer still under way stale. For example, attempt 1 runs out of
    // time and stopWaitingForConsent() raises the number to 2; the next start() makes it 3, so a
    // late answer tagged 1 fails isCurrent() although the state is starting again.
    const quint64 attempt = ++attempt_;
    clipboardProblem_.clear();
    setState(State::starting);
    // The desktop may show its consent dialog from here on; nobody may be there to answer it.
    consentWait_.cancel();
    // The time covers the whole chain up to Start's answer, not the dialog alone. setState()
    // cancels it as soon as the state leaves starting.
    if (clock_)
        consentWait_ = clock_->postAfter(this, kConsentWaitSeconds, [this, attempt] {
            if (isCurrent(attempt))
                stopWaitingForConsent();
        });
    // The version says whether the portal can remember the consent.
    QDBusMessage get =
        QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kObjectPath),
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QString::fromLatin1(kRemoteDesktopInterface) << QStringLiteral("version");
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(get), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, attempt](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        if (!isCurrent(attempt))
            return;
        QDBusPendingReply<QDBusVariant> reply = *w;
        if (reply.isError()) {
            // ServiceUnknown means that nothing on the bus owns or can start the portal's name.
            // Other errors are reported as a portal without this interface.
            const bool noPortal = reply.error().type() == QDBusError::ServiceUnknown;
            setState(State::failed,
                     (noPortal ? QStringLiteral("The desktop portal is not running (%1).")
                               : QStringLiteral("This desktop's portal offers no remote keyboard (%1)."))
                         .arg(reply.error().message()));
            return;
        }
        selectDevices(reply.value().variant().toUInt());
    });
}

// Creates the session first and selects the keyboard from within its answer, since SelectDevices
// needs the session's path. `version` decides which options the portal is given.
void PortalRemoteDesktop::selectDevices(uint version)
{
    const QString sessionToken = newHandleToken();
    QDBusMessage create =
        QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kObjectPath),
                                       QString::fromLatin1(kRemoteDesktopInterface), QStringLiteral("CreateSession"));
    create << QVariantMap{{QStringLiteral("session_handle_token"), sessionToken}};
    // Worked out before the call from the token sent with it, as the fallback when the answer
    // names no session_handle.
    const QString expectedSession = sessionPath(bus_, sessionToken);
    const quint64 attempt = attempt_;
    PortalRequest::send(
        bus_, create, 0,
        [this, version, expectedSession, attempt](const PortalRequest::Outcome& outcome) {
            if (!isCurrent(attempt)) {
                // Stopped waiting meanwhile: the session it made is of no use.
                const QString late = objectPathResult(outcome.results.value(QStringLiteral("session_handle")));
                if (outcome.response == responseSuccess && !late.isEmpty())
                    bus_.send(QDBusMessage::createMethodCall(QString::fromLatin1(kService), late,
                                                             QString::fromLatin1(kSessionInterface),
                                                             QStringLiteral("Close")));
                return;
            }
            if (outcome.response != responseSuccess) {
                refused(outcome.response, refusal(outcome));
                return;
            }
            const QString handle = objectPathResult(outcome.results.value(QStringLiteral("session_handle")));
            sessionHandle_ = handle.isEmpty() ? expectedSession : handle;
            // Watched from the moment the path is known, so that an end during the remaining steps
            // is heard too. closeSession() takes the same subscription off again.
            bus_.connect(QString::fromLatin1(kService), sessionHandle_, QString::fromLatin1(kSessionInterface),
                         QStringLiteral("Closed"), this, SLOT(onSessionClosed(QVariantMap)));

            QVariantMap options{{QStringLiteral("types"), kKeyboardDevice}};
            // Version 1 gets `types` alone; from version 2 on persist_mode is added, and
            // restore_token if one was kept. The flag is remembered because Start's answer stores
            // a new token only when persistence was asked for.
            persistent_ = version >= 2;
            if (persistent_) {
                options.insert(QStringLiteral("persist_mode"), kPersistUntilRevoked);
                const QString token = readRestoreToken(restoreTokenPath_);
                if (!token.isEmpty())
                    options.insert(QStringLiteral("restore_token"), token);
            }
            QDBusMessage select = QDBusMessage::createMethodCall(
                QString::fromLatin1(kService), QString::fromLatin1(kObjectPath),
                QString::fromLatin1(kRemoteDesktopInterface), QStringLiteral("SelectDevices"));
            select << QVariant::fromValue(QDBusObjectPath(sessionHandle_)) << options;
            // The index tells PortalRequest where the options map stands among the arguments: 0
            // for CreateSession, 1 here after the session path, 2 for Start, which has a string in
            // between.
            PortalRequest::send(
                bus_, select, 1,
                [this, attempt](const PortalRequest::Outcome& selected) {
                    if (!isCurrent(attempt))
                        return;
                    if (selected.response != responseSuccess) {
                        refused(selected.response, refusal(selected));
                        return;
                    }
                    if (wantsClipboard_)
                        requestClipboard();
                    else
                        startSession();
                },
                this);
        },
        this);
}

// This call is answered directly rather than through a request object, so a plain watcher is used
// and no handle token is sent. Both outcomes lead on to startSession(); a refusal is only noted in
// clipboardProblem_, which Start's answer may still overrule.
void PortalRemoteDesktop::requestClipboard()
{
    QDBusMessage request =
        QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kObjectPath),
                                       QString::fromLatin1(kClipboardInterface), QStringLiteral("RequestClipboard"));
    request << QVariant::fromValue(QDBusObjectPath(sessionHandle_)) << QVariantMap();
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(request), this);
    const quint64 attempt = attempt_;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, attempt](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        if (!isCurrent(attempt))
            return;
        // Without the clipboard the keyboard still pastes what another road put there.
        if (w->isError())
            clipboardProblem_ =
                QStringLiteral("the desktop portal refused Kelto the clipboard (%1)").arg(w->error().message());
        startSession();
    });
}

void PortalRemoteDesktop::startSession()
{
    QDBusMessage startCall =
        QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kObjectPath),
                                       QString::fromLatin1(kRemoteDesktopInterface), QStringLiteral("Start"));
    // The request is closed by its path when Kelto stops waiting: that takes the dialog away.
    const QString token = newHandleToken();
    // Must be built from the same token that goes out in the options, as the portal derives the
    // request's path from it. Filled only while Start is unanswered, which is how
    // stopWaitingForConsent() knows whether there is a dialog to close.
    startRequest_ = requestPath(bus_, token);
    startCall << QVariant::fromValue(QDBusObjectPath(sessionHandle_)) << QString()
              << QVariantMap{{QStringLiteral("handle_token"), token}};
    const quint64 attempt = attempt_;
    PortalRequest::send(
        bus_, startCall, 2,
        [this, attempt](const PortalRequest::Outcome& outcome) {
            if (!isCurrent(attempt))
                return;
            startRequest_.clear();
            if (outcome.response != responseSuccess) {
                refused(outcome.response, refusal(outcome));
                return;
            }
            const uint devices = outcome.results.value(QStringLiteral("devices")).toUInt();
            // The user may grant less than was asked. A mask of 3 contains the keyboard bit (3 & 1
            // = 1), a mask of 2 does not, and a missing entry reads as 0, so both of these fail.
            if (!(devices & kKeyboardDevice)) {
                closeSession();
                setState(State::failed,
                         QStringLiteral("The desktop started the remote session without a keyboard, so "
                                        "Kelto cannot paste for you."));
                return;
            }
            const QString token = outcome.results.value(QStringLiteral("restore_token")).toString();
            // An answer without a token leaves the stored file as it is.
            if (persistent_ && !token.isEmpty())
                storeRestoreToken(token);
            if (wantsClipboard_) {
                // Start's answer has the last word: if it grants the clipboard, an earlier problem
                // is dropped. If not, a reason from requestClipboard() is kept, because it says
                // more than the general one set here.
                clipboardEnabled_ = outcome.results.value(QStringLiteral("clipboard_enabled")).toBool();
                if (clipboardEnabled_)
                    clipboardProblem_.clear();
                else if (clipboardProblem_.isEmpty())
                    clipboardProblem_ = QStringLiteral("the desktop started Kelto's remote session without the "
                                                       "clipboard");
                if (clipboardEnabled_)
                    qCInfo(lcStartup, "Clipboard through the desktop portal: the desktop gave Kelto the clipboard");
                else
                    qCWarning(lcStartup, "Clipboard through the desktop portal: %s", qPrintable(clipboardProblem_));
            }
            // Ready comes before the keys below: finishChord() turns only a ready session into a
            // failed one, so a refused first Shift would otherwise go unnoticed.
            setState(State::ready);
            // A new virtual keyboard is no keyboard of the seat until its first key, which is lost
            // (mutter): a lone Shift, so that the first paste's Ctrl is not.
            sendKeys({{kShiftL, true}, {kShiftL, false}}, {});
        },
        this);
}

// The session is closed first, so that whoever hears stateChanged finds sessionHandle() empty.
// When CreateSession itself was refused there is no handle yet and closeSession() sends nothing.
void PortalRemoteDesktop::refused(uint response, const QString& reason)
{
    closeSession();
    setState(response == responseCancelled ? State::declined : State::failed, reason);
}

// Runs when the consent timer fires during a current attempt. It ends as declined rather than
// failed, so silence is treated like a "no" and not like a broken keyboard.
void PortalRemoteDesktop::stopWaitingForConsent()
{
    // Closing the request takes the desktop's dialog away (ending the session does not); a late
    // answer finds a new attempt.
    ++attempt_;
    // Empty when time ran out before Start was sent. If CreateSession is then still unanswered,
    // its late answer closes the session it made, in selectDevices().
    if (!startRequest_.isEmpty())
        bus_.send(QDBusMessage::createMethodCall(QString::fromLatin1(kService), startRequest_,
                                                 QStringLiteral("org.freedesktop.portal.Request"),
                                                 QStringLiteral("Close")));
    startRequest_.clear();
    closeSession();
    setState(State::declined, unanswered());
}

void PortalRemoteDesktop::storeRestoreToken(const QString& token)
{
    // Never logged: whoever has the token may type into this session without asking.
    QString error;
    // A failed write costs only the remembered consent: the running session goes on and just a
    // warning is logged. Mode 0600 keeps the token from other users.
    if (!writeFileAtomically(restoreTokenPath_, token.toUtf8() + '\n', 0600, &error))
        qCWarning(lcStartup, "The remote keyboard's permission could not be kept for the next start: %s",
                  qPrintable(error));
}

QString PortalRemoteDesktop::pendingReason() const
{
    if (state_ != State::starting)
        return {};
    // Whole minutes, rounded down: 59999 ms gives 0 and adds nothing to the text, 125000 ms gives
    // 2 and adds "(open for 2 min)".
    const qint64 minutes = startedAt_.isValid() ? startedAt_.elapsed() / 60000 : 0;
    const QString since = minutes >= 1 ? QStringLiteral(" (open for %1 min)").arg(minutes) : QString();
    return QStringLiteral("Kelto is waiting for your answer to the desktop's question whether it may control the "
                          "keyboard%1")
        .arg(since);
}

// Calls `done` at once when the session is not ready; otherwise the result comes only after the
// portal has answered the chord's last key.
void PortalRemoteDesktop::postPasteKeystroke(Completion done)
{
    if (state_ != State::ready) {
        qCWarning(lcStartup, "Paste keystroke skipped: the desktop's remote keyboard is not ready%s%s",
                  failureReason_.isEmpty() ? "" : ": ", qPrintable(failureReason_));
        tell(done,
             PasteResult::failed(failureReason_.isEmpty() ? QStringLiteral("the desktop's remote keyboard is not ready")
                                                          : failureReason_));
        return;
    }
    // Asked anew for each paste, as the focused window may have changed. Without a callback the
    // target counts as no terminal.
    const bool terminal = targetIsTerminal_ && targetIsTerminal_();
    // Modifiers enclose the letter and are released in reverse order. An ordinary window gets four
    // events (Ctrl down, V down, V up, Ctrl up); a terminal gets six, with Shift down after Ctrl
    // down and Shift up before Ctrl up.
    std::vector<std::pair<int, bool>> keys = {{kControlL, true}};
    if (terminal)
        keys.emplace_back(kShiftL, true);
    keys.insert(keys.end(), {{kLetterV, true}, {kLetterV, false}});
    if (terminal)
        keys.emplace_back(kShiftL, false);
    keys.emplace_back(kControlL, false);
    sendKeys(keys, std::move(done));
}

// The portal handles each call on a thread of its own, so calls in flight together reach the
// desktop in any order: a release before its press leaves that key down on the seat (the client
// repeats it, and a stuck modifier spoils every later key, even after the session ends), a letter
// before its Ctrl types the letter. So one key at a time: the portal has passed a key on to the
// desktop before it answers.
void PortalRemoteDesktop::sendKeys(const std::vector<std::pair<int, bool>>& keys, Completion done)
{
    // One record shared by all keys of the chord. keysLeft counts those not yet answered, and
    // `done` is called when it reaches 0, so `keys` must not be empty: no answer would ever bring
    // the count there.
    auto chord = std::make_shared<PendingChord>(PendingChord{int(keys.size()), {}, std::move(done)});
    for (const auto& [keysym, pressed] : keys)
        keys_.push_back({keysym, pressed, chord});
    // Does nothing while a key is in flight, whose answer carries the queue on. A chord added
    // meanwhile waits behind the earlier one, so two chords never mix.
    sendNextKey();
}

// Sends at most one key. sendKeys() calls it to set the queue going, and each key's answer calls
// it to keep it going.
void PortalRemoteDesktop::sendNextKey()
{
    if (keyInFlight_ || keys_.empty())
        return;
    if (sessionHandle_.isEmpty()) {
        // The session ended with keys still to send: their chords fail with the reason it gave.
        std::vector<std::shared_ptr<PendingChord>> ended;
        // No key is in flight here, so a chord's keysLeft equals its keys in the queue and reaches
        // 0 within this loop. With two of four keys answered, for instance, keysLeft is 2 and the
        // two queued keys bring it to 0, so the chord is reported exactly once.
        for (QueuedKey& key : keys_) {
            if (key.chord->failure.isEmpty())
                key.chord->failure = failureReason_.isEmpty()
                    ? QStringLiteral("the desktop's remote keyboard is not running")
                    : failureReason_;
            if (--key.chord->keysLeft == 0)
                ended.push_back(std::move(key.chord));
        }
        // Emptied before anyone is told, so that a listener who posts another paste does not meet
        // the old keys.
        keys_.clear();
        // Whoever hears one of them may let this object go: nothing of it is touched here.
        for (const auto& chord : ended)
            tell(chord->done, PasteResult::failed(chord->failure));
        return;
    }
    const QueuedKey key = std::move(keys_.front());
    keys_.pop_front();
    // Set before the call goes out and taken back only by its answer, error or not; this flag is
    // what keeps the keys in order.
    keyInFlight_ = true;
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kObjectPath),
                                                       QString::fromLatin1(kRemoteDesktopInterface),
                                                       QStringLiteral("NotifyKeyboardKeysym"));
    call << QVariant::fromValue(QDBusObjectPath(sessionHandle_)) << QVariantMap() << key.keysym
         << (key.pressed ? kKeyPressed : kKeyReleased);
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, chord = key.chord](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        keyInFlight_ = false;
        // A refused key does not stop the chord: its releases still go, so that no key stays down.
        if (w->isError() && chord->failure.isEmpty())
            chord->failure =
                QStringLiteral("the desktop's remote keyboard refused a key (%1)").arg(w->error().message());
        // Only the first refusal in this object's life is logged. Later ones still reach the
        // caller through the chord's failure, which keeps the first reason it was given.
        if (w->isError() && !reportedSendError_) {
            reportedSendError_ = true;
            qCWarning(lcStartup, "The desktop's remote keyboard refused a key: %s", qPrintable(w->error().message()));
        }
        // The order matters. The count drops before sendNextKey(), which relies on it if the
        // session has ended, and the next key goes out before finishChord(), whose listener may
        // destroy this object.
        const bool chordDone = --chord->keysLeft == 0;
        sendNextKey();
        if (chordDone)
            finishChord(chord);
    });
}

void PortalRemoteDesktop::finishChord(const std::shared_ptr<PendingChord>& chord)
{
    // A session whose keys are refused cannot paste: the next method may take over.
    if (!chord->failure.isEmpty() && state_ == State::ready)
        setState(State::failed, chord->failure);
    // Last: whoever hears it may let this object go.
    const Completion done = std::move(chord->done);
    tell(done, chord->failure.isEmpty() ? PasteResult::sent() : PasteResult::failed(chord->failure));
}

// May be called at any time, also twice: with no handle there is nothing to close. Clearing the
// handle is also what makes sendNextKey() fail the keys still queued.
void PortalRemoteDesktop::closeSession()
{
    clipboardEnabled_ = false;
    if (sessionHandle_.isEmpty())
        return;
    // Unsubscribed before Close is sent, so that an end Kelto asked for does not come back through
    // onSessionClosed() as the desktop's doing.
    bus_.disconnect(QString::fromLatin1(kService), sessionHandle_, QString::fromLatin1(kSessionInterface),
                    QStringLiteral("Closed"), this, SLOT(onSessionClosed(QVariantMap)));
    bus_.send(QDBusMessage::createMethodCall(QString::fromLatin1(kService), sessionHandle_,
                                             QString::fromLatin1(kSessionInterface), QStringLiteral("Close")));
    sessionHandle_.clear();
}

void PortalRemoteDesktop::onSessionClosed(const QVariantMap&)
{
    // The desktop has already ended the session, so no Close is sent. Keys still queued fail at
    // the next sendNextKey(), with the reason set below if the session was ready.
    sessionHandle_.clear();
    clipboardEnabled_ = false;
    // GNOME ends a session whose start the user declined, and may say so before its answer: the
    // answer tells what happened.
    if (state_ != State::ready)
        return;
    setState(State::failed,
             QStringLiteral("The desktop ended Kelto's remote keyboard, so Kelto cannot paste "
                            "until it is started again."));
}

void PortalRemoteDesktop::setState(State state, const QString& reason)
{
    // Kept up to date before the early return below: a second failure in a row replaces the reason
    // although it emits no signal. Any state but failed and declined clears it.
    failureReason_ = state == State::failed || state == State::declined ? reason : QString();
    if (state != State::starting)
        consentWait_.cancel();
    if (state == State::failed || state == State::declined)
        qCWarning(lcStartup, "Paste through the desktop portal: %s", qPrintable(reason));
    else if (state == State::starting)
        qCInfo(lcStartup, "Paste through the desktop portal: asking the desktop for its remote keyboard");
    else if (state == State::ready && state_ == State::starting)
        qCInfo(lcStartup, "Paste through the desktop portal: the desktop gave Kelto its remote keyboard");
    // Restarted with each attempt, so pendingReason() counts from the latest start().
    if (state == State::starting)
        startedAt_.start();
    if (state_ == state)
        return;
    state_ = state;
    // Emitted last, when the state, reason and timers already agree, because listeners may read
    // them or call back in.
    Q_EMIT stateChanged(state);
}

} // namespace kelto::portal
