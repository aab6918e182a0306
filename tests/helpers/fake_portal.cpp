// A stand-in for the desktop portal's GlobalShortcuts and RemoteDesktop interfaces, for tests on
// a private session bus. It answers like the real service (Request objects named after the
// caller and its handle_token, Response signals sent to the caller, session objects) and checks
// every call strictly: argument signatures, option keys and their types, the session handle and
// its owner, the order of the calls, and that the caller watches the Response signal of its
// request before the call arrives (its match rules, read from the bus), and that a caller sends
// a key only once the key before it has been answered (the real portal may reorder keys in
// flight together). Each departure is a violation the test reads back.
//
//   fake_portal [--no-global-shortcuts] [--no-remote-desktop] [--remote-desktop-version=N]
//               [--shortcuts-like=kde5|gnome48] [--registry] [--clipboard]
//
// --shortcuts-like mimics what real desktops were measured to do:
//   kde5     BindShortcuts ignores its list and answers 0 with no shortcuts; only the list given
//            in CreateSession's `shortcuts` option is bound; signals carry timestamp 0.
//   gnome48  binds only for a caller that named itself through the host Registry (else answers
//            2, "invalid app_id"), and answers 2 even when the bind worked, with the shortcuts
//            filled in.
// --registry offers org.freedesktop.host.portal.Registry.Register (portal 1.19 and later); it
// must come before any other portal call of that caller.
// --clipboard offers org.freedesktop.portal.Clipboard (version 1) to remote-desktop sessions that
// call RequestClipboard before Start; Start then answers clipboard_enabled. The clipboard is one
// selection: another program's (Copy) or a session's (SetSelection), whose content is fetched
// through SelectionTransfer, SelectionWrite and SelectionWriteDone when a program pastes (Paste).
// Reading one's own selection back through SelectionRead is a violation (mutter refuses it:
// "Tried to read own selection").
//
// Control interface org.kelto.FakePortal on /org/kelto/FakePortal:
//   Calls() -> as             every portal call, one line each ("RemoteDesktop.Start", ...)
//   Violations() -> as        every departure from the interfaces' rules
//   ConsentPrompts() -> u     how often a consent dialog would have been shown
//   SetResponse(s method, u)  the Response code for later calls of that method (99: no Response
//                             ever, like a consent dialog left open); for NotifyKeyboardKeysym
//                             any code but 0 refuses the keys with an error
//   EmitActivated(s id), EmitDeactivated(s id)   for every open shortcut session
//   CloseSessions()           the desktop ends every session (Closed signals)
//   WithholdClipboard()       later sessions start with clipboard_enabled false
//   Copy(a{sv} formats)       another program takes the clipboard: MIME type -> bytes (ay)
//   Paste(s type)             another program pastes that format; Pasted() -> ay is what it got
//   ClipboardTypes() -> as    the formats the clipboard offers now
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDateTime>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <map>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Runs one process that answers D-Bus calls by hand: main() publishes a single FakePortal object,
// and handleMessage() sends each incoming message to the handler for its path and interface. The
// handlers for request calls share one course: check the signature, look up the session, check the
// options, work out the request path, append to calls_, and finish through respond(). A broken
// rule is added to violations_ and usually does not stop the call, so one call can leave several
// entries. Sessions, the clipboard selection and the preset response codes live in the object's
// fields; control() changes and reads them for the test.
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kGlobalShortcuts = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRemoteDesktop = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
const QString kSessionIface = QStringLiteral("org.freedesktop.portal.Session");
const QString kRequestIface = QStringLiteral("org.freedesktop.portal.Request");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kRegistry = QStringLiteral("org.freedesktop.host.portal.Registry");
const QString kClipboard = QStringLiteral("org.freedesktop.portal.Clipboard");
// Not a code that ever goes on the wire: respond() compares against it and then leaves out the
// Response signal. The method call itself is still answered, so the caller holds a request handle
// it can close.
constexpr uint kNoAnswer = 99;
// How long a key call waits for its answer: long enough that a caller who sends the next key
// without waiting is caught doing so.
constexpr int kKeyAnswerPaceMs = 20;
const QString kControlPath = QStringLiteral("/org/kelto/FakePortal");
const QString kControlIface = QStringLiteral("org.kelto.FakePortal");

// A bound shortcut as BindShortcuts answers it: a(sa{sv}).
struct Bound {
    QString id;
    QVariantMap properties;
};
using BoundList = QList<Bound>;

// Writes the struct (sa{sv}): the id, then the property map. The order of the two fields is the
// wire format, and QVariant::fromValue() of a BoundList relies on this operator once main() has
// registered the types.
QDBusArgument& operator<<(QDBusArgument& argument, const Bound& bound)
{
    argument.beginStructure();
    argument << bound.id << bound.properties;
    argument.endStructure();
    return argument;
}

// The mirror of the operator above and bound to the same field order. Registering a type with Qt
// D-Bus takes both directions, although readShortcuts() decodes the lists that callers send field
// by field.
const QDBusArgument& operator>>(const QDBusArgument& argument, Bound& bound)
{
    argument.beginStructure();
    argument >> bound.id >> bound.properties;
    argument.endStructure();
    return argument;
}

} // namespace

// These macros specialise a Qt template and must stand at global scope, which is why the unnamed
// namespace is closed before them and opened again after.
Q_DECLARE_METATYPE(Bound)
Q_DECLARE_METATYPE(BoundList)

namespace {

// An a{sv} argument: a virtual object gets it undecoded.
QVariantMap mapArgument(const QVariant& value)
{
    if (value.userType() == qMetaTypeId<QDBusArgument>())
        return qdbus_cast<QVariantMap>(value.value<QDBusArgument>());
    // Covers a value that is already a map, and also an absent argument: an invalid QVariant turns
    // into an empty map, so handlers can read options without testing for it.
    return value.toMap();
}

// One open session, kept in sessions_ under its object path. The flags record how far a
// remote-desktop session has come: SelectDevices sets devicesSelected, RequestClipboard may
// follow, and Start sets started. Each handler checks the flags of the steps before its own.
struct Session {
    QString kind; // "GlobalShortcuts" or "RemoteDesktop"
    QString owner;
    bool devicesSelected = false;
    bool started = false;
    // Set by SelectDevices when it is given an issued token that has not been spent. Start reads
    // it and then counts no consent prompt.
    bool restored = false;
    // Asking and getting are kept apart: RequestClipboard sets this flag, and only a successful
    // Start turns it into clipboardEnabled, unless the test withheld the clipboard. The other
    // clipboard calls look at clipboardEnabled alone.
    bool clipboardRequested = false;
    bool clipboardEnabled = false;
    // The ids emitShortcut() will signal to this session. CreateSession fills them in kde5 mode,
    // BindShortcuts otherwise.
    QStringList shortcutIds;
};

// What a program that pastes receives from a session's selection through a pipe.
struct Transfer {
    // Object path of the session that owned the selection when the paste began. The calls that
    // carry the serial must come for this same session.
    QString session;
    // Stays -1 until SelectionWrite creates the pipe, so a transfer that was announced but never
    // written to has nothing to close.
    int readFd = -1;
    QByteArray received;
    std::unique_ptr<QSocketNotifier> notifier;
    bool ended = false;
};

// A virtual object receives messages raw, before Qt matches them to slots, so the handlers can
// compare the signature exactly as the caller sent it and choose the error themselves. The price
// is that each reply must be built and sent by hand; returning true only tells Qt that the message
// was dealt with.
class FakePortal final : public QDBusVirtualObject {
public:
    FakePortal(QDBusConnection bus, bool globalShortcuts, bool remoteDesktop, uint remoteDesktopVersion,
               QString shortcutsLike, bool registry, bool clipboard)
        : bus_(std::move(bus)), globalShortcuts_(globalShortcuts), remoteDesktop_(remoteDesktop),
          remoteDesktopVersion_(remoteDesktopVersion), shortcutsLike_(std::move(shortcutsLike)), registry_(registry),
          clipboard_(clipboard)
    {
    }
    ~FakePortal() override
    {
        // Closes the read ends of pastes that were still under way. Finished transfers have been
        // erased from the map, and those that never got a pipe hold -1.
        for (auto& [serial, transfer] : transfers_)
            if (transfer.readFd >= 0)
                ::close(transfer.readFd);
    }

    QString introspect(const QString&) const override { return {}; }

    // The order of the tests matters. Control calls are taken out first, so they are never counted
    // as portal calls. Registry calls come next, before the caller is noted in portalCallers_. An
    // interface switched off on the command line matches no branch and ends at the UnknownMethod
    // error, as on a desktop that does not have it.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override
    {
        const QString iface = message.interface();
        const QString path = message.path();
        if (path == kControlPath && iface == kControlIface)
            return control(message);
        // Must stay ahead of the insert into portalCallers_: otherwise a caller's first Register
        // would itself count as an earlier portal call and be reported.
        if (path == kPortalPath && iface == kRegistry && registry_)
            return registryCall(message);
        // Property reads are left out on purpose of the rule: a caller may look up interface
        // versions and still register afterwards without a violation.
        if (path == kPortalPath && iface != kProperties)
            portalCallers_.insert(message.service());
        if (path == kPortalPath && iface == kProperties)
            return properties(message);
        if (path == kPortalPath && iface == kGlobalShortcuts && globalShortcuts_)
            return globalShortcutsCall(message);
        if (path == kPortalPath && iface == kRemoteDesktop && remoteDesktop_)
            return remoteDesktopCall(message);
        if (path == kPortalPath && iface == kClipboard && clipboard_)
            return clipboardCall(message);
        // Works for session paths because main() registers the object for the whole subtree. A
        // session that has already ended is not in sessions_, so closing it again falls through to
        // the UnknownMethod error.
        if (iface == kSessionIface && message.member() == QLatin1String("Close") && sessions_.contains(path)) {
            if (sessions_.value(path).owner != message.service())
                violation(QStringLiteral("Session.Close of another client's session"));
            // The log line needs the session's kind, so it is written before the entry is removed.
            // A close by a stranger is reported above but still takes effect.
            calls_ << sessions_.value(path).kind + QStringLiteral(".Session.Close");
            sessions_.remove(path);
            bus_.send(message.createReply());
            return true;
        }
        // A caller that stops waiting for an answer (a consent dialog left open) closes its request.
        if (iface == QLatin1String("org.freedesktop.portal.Request") && message.member() == QLatin1String("Close")) {
            // Requests are not kept after their call has been handled, so there is nothing to look
            // up: the close is logged and acknowledged whatever the path.
            calls_ << QStringLiteral("Request.Close");
            bus_.send(message.createReply());
            return true;
        }
        bus_.send(
            message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                     QStringLiteral("No such method %1.%2 on %3").arg(iface, message.member(), path)));
        return true;
    }

private:
    void violation(const QString& text) { violations_ << text; }

    // Remembers which app id a caller's bus connection gave itself. The entry is keyed by the
    // unique bus name, so it holds for that connection only; the gnome48 branch of BindShortcuts
    // looks for it.
    bool registryCall(const QDBusMessage& message)
    {
        if (message.member() != QLatin1String("Register") || badSignature(message, QStringLiteral("sa{sv}")))
            return true;
        const QString appId = message.arguments().value(0).toString();
        calls_ << QStringLiteral("Registry.Register ") + appId;
        if (portalCallers_.contains(message.service()))
            violation(QStringLiteral("Registry.Register after other portal calls"));
        if (appIds_.contains(message.service()))
            violation(QStringLiteral("Registry.Register twice"));
        // A second Register is reported but still replaces the first id.
        appIds_.insert(message.service(), appId);
        bus_.send(message.createReply());
        return true;
    }

    // Turns a unique bus name into one element of an object path, as the portal does for request
    // and session paths: ":1.42" loses its colon and becomes "1_42". The caller can compute the
    // same element and so knows the request path before it calls.
    static QString senderElement(const QString& sender)
    {
        QString s = sender;
        if (s.startsWith(QLatin1Char(':')))
            s.remove(0, 1);
        return s.replace(QLatin1Char('.'), QLatin1Char('_'));
    }

    // Accepts what may stand as a single object-path element: letters, digits and underscores, at
    // least one of them. A token such as "my-app" fails because of the hyphen.
    static bool validToken(const QString& token)
    {
        static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_]+$"));
        return re.match(token).hasMatch();
    }

    // The options map must hold only `allowed` keys, each with the given D-Bus type.
    bool checkOptions(const QString& where, const QVariantMap& options, const QMap<QString, int>& allowed)
    {
        // Goes through the whole map and reports each bad key rather than stopping at the first.
        // The types in `allowed` are Qt metatype ids, compared with what the D-Bus decoder made of
        // the value: s gives QString, u gives UInt, as gives QStringList. An empty `allowed` means
        // that no option may be sent.
        bool ok = true;
        for (auto it = options.cbegin(); it != options.cend(); ++it) {
            if (!allowed.contains(it.key())) {
                violation(QStringLiteral("%1: unknown option %2").arg(where, it.key()));
                ok = false;
            } else if (it.value().userType() != allowed.value(it.key())) {
                violation(QStringLiteral("%1: option %2 has type %3").arg(where, it.key(), it.value().typeName()));
                ok = false;
            }
        }
        return ok;
    }

    // Finds out whether the sender had subscribed by asking the bus daemon for its table of match
    // rules, which maps each unique name to a list of rule strings. This needs a bus that offers
    // the Debug.Stats interface; without it the failure is a violation of its own and the answer
    // is false, so requestPathFor() adds its complaint as well.
    bool watchesResponse(const QString& sender, const QString& requestPath)
    {
        QDBusMessage get = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus.Debug.Stats"), QStringLiteral("GetAllMatchRules"));
        // Blocks until the bus has answered, so the table is read before any Response for this
        // request has been sent.
        const QDBusMessage reply = bus_.call(get);
        if (reply.type() != QDBusMessage::ReplyMessage) {
            violation(QStringLiteral("the bus does not list match rules: %1").arg(reply.errorMessage()));
            return false;
        }
        const QDBusArgument all = reply.arguments().value(0).value<QDBusArgument>();
        // The reply is a{sas}. A sender without any rule is simply absent and yields an empty list
        // below, which means not watching.
        QMap<QString, QStringList> rules;
        all >> rules;
        for (const QString& rule : rules.value(sender)) {
            // The closing quote belongs to the search text: a rule for a request ending in t10
            // must not pass for one ending in t1. A rule that names no member also counts, since
            // it lets Response through. A rule without this exact path does not count, even if it
            // would match the signal.
            if (rule.contains(QStringLiteral("path='%1'").arg(requestPath)) &&
                (rule.contains(QStringLiteral("member='Response'")) || !rule.contains(QStringLiteral("member="))))
                return true;
        }
        return false;
    }

    // The handle_token of a request call: checked, and the request path it names.
    QString requestPathFor(const QDBusMessage& message, const QVariantMap& options)
    {
        // Shortens the interface to its last part for the messages:
        // org.freedesktop.portal.RemoteDesktop with member Start becomes "RemoteDesktop.Start".
        const QString where = message.interface().section(QLatin1Char('.'), -1) + QLatin1Char('.') + message.member();
        const QString token = options.value(QStringLiteral("handle_token")).toString();
        // Without a usable token the request still needs a path to answer with, so one is made up
        // from a counter: t1, t2 and so on. The subscription check is skipped then, since the
        // caller could not have known that path.
        if (token.isEmpty() || !validToken(token)) {
            violation(QStringLiteral("%1: handle_token missing or not an object-path element: '%2'").arg(where, token));
            return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/t%2")
                .arg(senderElement(message.service()))
                .arg(++anonymousRequests_);
        }
        if (usedTokens_.contains(message.service() + token))
            violation(QStringLiteral("%1: handle_token %2 used twice").arg(where, token));
        // Tokens are remembered per connection for the life of the process, so a token may not
        // return even after its request has been answered. The same token from two different
        // connections is fine.
        usedTokens_.insert(message.service() + token);
        const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                                 .arg(senderElement(message.service()), token);
        // Has to happen here, before the handler reaches respond(): a caller that subscribes only
        // after getting the handle back could miss a Response that is sent first.
        if (!watchesResponse(message.service(), path))
            violation(QStringLiteral("%1: the caller does not watch Response on %2 before calling").arg(where, path));
        return path;
    }

    // Answers a request the way a fast portal does: the Response may overtake the call's reply.
    void respond(const QDBusMessage& message, const QString& requestPath, uint code, const QVariantMap& results,
                 bool resultsWithError = false)
    {
        // Addressed to the caller alone, so no other client on the bus gets the Response. The path
        // must be the one requestPathFor() returned, because that is what the caller subscribed
        // to.
        QDBusMessage response = QDBusMessage::createTargetedSignal(message.service(), requestPath, kRequestIface,
                                                                   QStringLiteral("Response"));
        // Results go out only with code 0. `resultsWithError` is the exception for gnome48, where
        // the code says failure while the shortcuts are filled in.
        response << code << (code == 0 || resultsWithError ? results : QVariantMap());
        // kNoAnswer: the desktop's dialog stays open, no Response comes.
        if (code != kNoAnswer)
            bus_.send(response);
        // Sent after the signal, and sent for kNoAnswer too. The caller therefore gets its request
        // handle in every case, and often when the Response has already arrived.
        bus_.send(message.createReply(QVariant::fromValue(QDBusObjectPath(requestPath))));
    }

    // Despite its name it removes nothing: a code given through SetResponse applies to each later
    // call until the test sets another. The key is the bare member name, so a code for
    // "CreateSession" affects both the shortcuts and the remote-desktop interface. With no code
    // set the answer is 0, success.
    uint takeResponse(const QString& method) { return responses_.value(method, 0); }

    // The session named by the call's first argument, when it is the caller's and of this kind.
    Session* sessionOf(const QDBusMessage& message, const QString& kind)
    {
        const QString where = kind + QLatin1Char('.') + message.member();
        const QString path = message.arguments().value(0).value<QDBusObjectPath>().path();
        auto it = sessions_.find(path);
        if (it == sessions_.end()) {
            violation(QStringLiteral("%1: unknown session_handle '%2'").arg(where, path));
            return nullptr;
        }
        if (it->owner != message.service() || it->kind != kind) {
            violation(QStringLiteral("%1: session_handle '%2' is not the caller's %3 session").arg(where, path, kind));
            return nullptr;
        }
        return &*it;
    }

    // A true result means the call has been answered with InvalidArgs, so the handler must return
    // at once and not reply again. This check comes first in the handlers because the code after
    // it reads arguments by position.
    bool badSignature(const QDBusMessage& message, const QString& expected)
    {
        if (message.signature() == expected)
            return false;
        violation(QStringLiteral("%1.%2: signature %3, expected %4")
                      .arg(message.interface().section(QLatin1Char('.'), -1), message.member(), message.signature(),
                           expected));
        bus_.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                           QStringLiteral("Invalid signature")));
        return true;
    }

    // Serves both interfaces. `sessionHandleAsString` chooses the type of the handle in the
    // Response: RemoteDesktop passes true and sends a string, GlobalShortcuts passes false and
    // sends an object path, so a client has to cope with both.
    void createSession(const QDBusMessage& message, const QString& kind, bool sessionHandleAsString)
    {
        if (badSignature(message, QStringLiteral("a{sv}")))
            return;
        const QVariantMap options = mapArgument(message.arguments().value(0));
        const QString where = kind + QStringLiteral(".CreateSession");
        QMap<QString, int> allowed{{QStringLiteral("handle_token"), QMetaType::QString},
                                   {QStringLiteral("session_handle_token"), QMetaType::QString}};
        // A list of structs has no ready Qt type and arrives still encoded, so the type expected
        // here is QDBusArgument. That says nothing about the content; readShortcuts() checks the
        // actual signature.
        if (kind == QLatin1String("GlobalShortcuts"))
            allowed.insert(QStringLiteral("shortcuts"), qMetaTypeId<QDBusArgument>());
        checkOptions(where, options, allowed);
        QStringList createIds;
        QStringList createDescribed;
        if (options.contains(QStringLiteral("shortcuts")))
            readShortcuts(where, options.value(QStringLiteral("shortcuts")).value<QDBusArgument>(), createIds,
                          createDescribed, nullptr);
        const QString request = requestPathFor(message, options);
        const QString token = options.value(QStringLiteral("session_handle_token")).toString();
        if (token.isEmpty() || !validToken(token))
            violation(QStringLiteral("%1: session_handle_token missing or invalid: '%2'").arg(where, token));
        // Built like the request path: caller ":1.42" with session token "abc" gets the path
        // ending in session/1_42/abc. The same token used again by that caller gives the same
        // path, and the new session replaces the old entry.
        const QString session =
            QStringLiteral("/org/freedesktop/portal/desktop/session/%1/%2")
                .arg(senderElement(message.service()), token.isEmpty() ? QStringLiteral("s") : token);
        calls_ << (createDescribed.isEmpty() ? where
                                             : where + QLatin1Char(' ') + createDescribed.join(QLatin1Char(' ')));
        const uint code = takeResponse(QStringLiteral("CreateSession"));
        // A session exists only after code 0. If the test preset another code, nothing is stored,
        // and respond() leaves the handle out of the results as well.
        if (code == 0) {
            Session created{kind, message.service()};
            // KDE 5.27 binds what CreateSession names, for an owner named after the session's
            // token, and keeps each owner's keys: an owner of another name asking for keys that
            // are kept for another gets none.
            if (shortcutsLike_ == QLatin1String("kde5")) {
                // readShortcuts() appends to both lists for each shortcut, so index i means the
                // same shortcut in createIds and createDescribed.
                for (int i = 0; i < createIds.size(); ++i) {
                    // Takes the trigger back out of the log form: "talk[CTRL+a]" gives "CTRL+a]"
                    // after the first bracket, and chopping one character leaves "CTRL+a".
                    const QString trigger = createDescribed.at(i).section(QLatin1Char('['), 1).chopped(1);
                    // A trigger nobody holds defaults to the caller's own token and so counts as
                    // free. Example: session token "a" binds CTRL+a; a later session with token
                    // "b" asks for it, finds owner "a", and gets a log line instead of the id.
                    // Entries are never removed, so closing the first session does not free the
                    // key.
                    const QString owner = keptTriggers_.value(trigger, token);
                    if (owner != token) {
                        calls_ << QStringLiteral("kglobalaccel: %1 is taken by %2").arg(trigger, owner);
                        continue;
                    }
                    keptTriggers_.insert(trigger, token);
                    created.shortcutIds << createIds.at(i);
                }
            }
            sessions_.insert(session, created);
        }
        // Portals have sent this handle both as a string and as an object path.
        const QVariant handle =
            sessionHandleAsString ? QVariant(session) : QVariant::fromValue(QDBusObjectPath(session));
        respond(message, request, code, {{QStringLiteral("session_handle"), handle}});
    }

    // An a(sa{sv}) shortcut list, checked; `results` gets what a bind answers for it.
    void readShortcuts(const QString& where, const QDBusArgument& shortcuts, QStringList& ids, QStringList& described,
                       BoundList* results)
    {
        // Checked before any decoding, since the reads below assume exactly this layout. With
        // another type the output lists stay empty and the handler carries on with no shortcuts.
        if (shortcuts.currentSignature() != QLatin1String("a(sa{sv})")) {
            violation(QStringLiteral("%1: shortcuts of type %2").arg(where, shortcuts.currentSignature()));
            return;
        }
        shortcuts.beginArray();
        while (!shortcuts.atEnd()) {
            QString id;
            QVariantMap props;
            // The reads move a cursor through the message, so each struct must be opened, read in
            // the order id then properties, and closed before the next one.
            shortcuts.beginStructure();
            shortcuts >> id >> props;
            shortcuts.endStructure();
            if (ids.contains(id))
                violation(QStringLiteral("%1: shortcut id %2 twice").arg(where, id));
            // A repeated id is reported but still added, which keeps `ids` and `described` at
            // equal length.
            ids << id;
            checkOptions(where + QStringLiteral(" shortcut ") + id, props,
                         {{QStringLiteral("description"), QMetaType::QString},
                          {QStringLiteral("preferred_trigger"), QMetaType::QString}});
            if (props.value(QStringLiteral("description")).toString().isEmpty())
                violation(QStringLiteral("%1: shortcut %2 has no description").arg(where, id));
            const QString trigger = props.value(QStringLiteral("preferred_trigger")).toString();
            // This form does double duty: it appears in the call log that tests compare, and
            // createSession() parses it to get the trigger back. Change both together.
            described << QStringLiteral("%1[%2]").arg(id, trigger);
            // Null when called from createSession(), which answers with a session handle and has
            // no use for a bind result.
            if (results)
                results->append(Bound{
                    // The answer repeats the caller's description and gives the wanted trigger as
                    // the one in force, or "unset" when none was asked for.
                    id,
                    {{QStringLiteral("description"), props.value(QStringLiteral("description"))},
                     {QStringLiteral("trigger_description"), trigger.isEmpty() ? QStringLiteral("unset") : trigger}}});
        }
        shortcuts.endArray();
    }

    bool globalShortcutsCall(const QDBusMessage& message)
    {
        const QString member = message.member();
        if (member == QLatin1String("CreateSession")) {
            createSession(message, QStringLiteral("GlobalShortcuts"), false);
            return true;
        }
        if (member == QLatin1String("BindShortcuts")) {
            if (badSignature(message, QStringLiteral("oa(sa{sv})sa{sv}")))
                return true;
            // May be null. The call is then still logged and answered, so the caller does not
            // hang; only the storing of ids is skipped.
            Session* session = sessionOf(message, QStringLiteral("GlobalShortcuts"));
            const QVariantMap options = mapArgument(message.arguments().value(3));
            checkOptions(QStringLiteral("GlobalShortcuts.BindShortcuts"), options,
                         {{QStringLiteral("handle_token"), QMetaType::QString}});
            const QString request = requestPathFor(message, options);
            QStringList described;
            QStringList ids;
            BoundList results;
            readShortcuts(QStringLiteral("GlobalShortcuts.BindShortcuts"),
                          message.arguments().value(1).value<QDBusArgument>(), ids, described, &results);
            calls_ << QStringLiteral("GlobalShortcuts.BindShortcuts ") + described.join(QLatin1Char(' '));
            uint code = takeResponse(QStringLiteral("BindShortcuts"));
            bool resultsWithError = false;
            if (shortcutsLike_ == QLatin1String("kde5")) {
                // The list is ignored; what CreateSession named stays bound.
                results.clear();
            } else if (shortcutsLike_ == QLatin1String("gnome48")) {
                // Only registryCall() fills appIds_, so without --registry each bind in this mode
                // ends here with code 2 and empty results.
                if (!appIds_.contains(message.service())) {
                    calls_ << QStringLiteral("Discarded shortcut bind request from application with an invalid app_id");
                    code = 2;
                } else if (code == 0) {
                    // The ids are stored although the code sent is 2: the shortcuts do fire
                    // afterwards. A client can tell this case from a real refusal only by the
                    // filled-in shortcuts in the results.
                    if (session)
                        session->shortcutIds = ids;
                    code = 2;
                    resultsWithError = true;
                }
            } else if (code == 0 && session) {
                // Replaces the ids of an earlier bind rather than adding to them.
                session->shortcutIds = ids;
            }
            respond(message, request, code, {{QStringLiteral("shortcuts"), QVariant::fromValue(results)}},
                    resultsWithError);
            return true;
        }
        bus_.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), member));
        return true;
    }

    bool remoteDesktopCall(const QDBusMessage& message)
    {
        const QString member = message.member();
        if (member == QLatin1String("CreateSession")) {
            createSession(message, QStringLiteral("RemoteDesktop"), true);
            return true;
        }
        if (member == QLatin1String("SelectDevices")) {
            if (badSignature(message, QStringLiteral("oa{sv}")))
                return true;
            Session* session = sessionOf(message, QStringLiteral("RemoteDesktop"));
            const QVariantMap options = mapArgument(message.arguments().value(1));
            QMap<QString, int> allowed{{QStringLiteral("handle_token"), QMetaType::QString},
                                       {QStringLiteral("types"), QMetaType::UInt}};
            // The two options belong to version 2 of the interface. With
            // --remote-desktop-version=1 a caller that sends them gets an "unknown option"
            // violation.
            if (remoteDesktopVersion_ >= 2) {
                allowed.insert(QStringLiteral("persist_mode"), QMetaType::UInt);
                allowed.insert(QStringLiteral("restore_token"), QMetaType::QString);
            }
            checkOptions(QStringLiteral("RemoteDesktop.SelectDevices"), options, allowed);
            const QString request = requestPathFor(message, options);
            // Builds a log line from the options that were really sent, for example
            // "RemoteDesktop.SelectDevices types=1 persist_mode=2 restore_token=issued#1". An
            // option that is absent leaves no trace in it.
            QStringList described{QStringLiteral("RemoteDesktop.SelectDevices")};
            for (const QString& key : {QStringLiteral("types"), QStringLiteral("persist_mode")}) {
                if (options.contains(key))
                    described << key + QLatin1Char('=') + options.value(key).toString();
            }
            if (options.contains(QStringLiteral("restore_token"))) {
                const QString token = options.value(QStringLiteral("restore_token")).toString();
                // Tokens contain the time and cannot be predicted, so the log names them by order
                // of issue: index 0 becomes "issued#1". A token this process never gave out is
                // logged as "unknown".
                const int issued = issuedTokens_.indexOf(token);
                described << QStringLiteral("restore_token=") +
                        (issued < 0 ? QStringLiteral("unknown") : QStringLiteral("issued#%1").arg(issued + 1));
                // Tokens are single-use: a restored session hands out a new one.
                if (issued >= 0 && !spentTokens_.contains(token) && session) {
                    // Only here does a token take effect. Sent a second time it is still logged as
                    // issued, but the session is not marked restored, and Start counts a consent
                    // prompt again.
                    session->restored = true;
                    spentTokens_.insert(token);
                }
            }
            calls_ << described.join(QLatin1Char(' '));
            if (session) {
                // A repeated or late call is reported and then handled like any other.
                if (session->devicesSelected || session->started)
                    violation(QStringLiteral("RemoteDesktop.SelectDevices: called again or after Start"));
                session->devicesSelected = true;
            }
            respond(message, request, takeResponse(QStringLiteral("SelectDevices")), {});
            return true;
        }
        if (member == QLatin1String("Start")) {
            if (badSignature(message, QStringLiteral("osa{sv}")))
                return true;
            Session* session = sessionOf(message, QStringLiteral("RemoteDesktop"));
            const QVariantMap options = mapArgument(message.arguments().value(2));
            checkOptions(QStringLiteral("RemoteDesktop.Start"), options,
                         {{QStringLiteral("handle_token"), QMetaType::QString}});
            const QString request = requestPathFor(message, options);
            calls_ << QStringLiteral("RemoteDesktop.Start");
            if (session && (!session->devicesSelected || session->started))
                violation(QStringLiteral("RemoteDesktop.Start: without SelectDevices, or twice"));
            // An unknown session counts as not restored. The prompt is counted before the response
            // code is looked at, so a dialog the user refuses or leaves open is included.
            const bool restored = session && session->restored;
            if (!restored)
                ++consentPrompts_;
            const uint code = takeResponse(QStringLiteral("Start"));
            QVariantMap results{{QStringLiteral("devices"), uint(1)}};
            if (code == 0 && session) {
                session->started = true;
                // The key clipboard_enabled appears in the results only if the session asked for
                // the clipboard. False therefore means asked for and withheld, and a missing key
                // means never asked for.
                if (session->clipboardRequested) {
                    session->clipboardEnabled = !withholdClipboard_;
                    results.insert(QStringLiteral("clipboard_enabled"), session->clipboardEnabled);
                }
                if (remoteDesktopVersion_ >= 2) {
                    // Each successful Start issues a fresh token, a restored session's included,
                    // so a client must store the newest one. The running number keeps tokens apart
                    // that are made within the same millisecond.
                    issuedTokens_ << QStringLiteral("token-%1-%2")
                                         .arg(issuedTokens_.size() + 1)
                                         .arg(QDateTime::currentMSecsSinceEpoch());
                    results.insert(QStringLiteral("restore_token"), issuedTokens_.constLast());
                }
            }
            respond(message, request, code, results);
            return true;
        }
        if (member == QLatin1String("NotifyKeyboardKeysym") || member == QLatin1String("NotifyKeyboardKeycode")) {
            if (badSignature(message, QStringLiteral("oa{sv}iu")))
                return true;
            Session* session = sessionOf(message, QStringLiteral("RemoteDesktop"));
            // The empty map means no option is accepted for key calls.
            checkOptions(QStringLiteral("RemoteDesktop.") + member, mapArgument(message.arguments().value(1)), {});
            const int key = message.arguments().value(2).toInt();
            const uint state = message.arguments().value(3).toUInt();
            if (state > 1)
                violation(QStringLiteral("RemoteDesktop.%1: key state %2").arg(member).arg(state));
            // Refused at once, without the delay and without touching the in-flight count. A null
            // session does not stop here: its violation is already recorded, and the key is paced
            // and answered like the others.
            if (session && !session->started) {
                violation(QStringLiteral("RemoteDesktop.%1: session not started").arg(member));
                bus_.send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.Failed"),
                                                   QStringLiteral("Session not started")));
                return true;
            }
            // The real portal handles each call on a thread of its own: keys a caller has in
            // flight together reach the desktop in any order. Answering a little later shows it.
            if (keysInFlight_.value(message.service()) > 0)
                violation(QStringLiteral("RemoteDesktop.%1: 0x%2 %3 sent before the portal answered the key before it")
                              .arg(member)
                              .arg(key, 0, 16)
                              .arg(state));
            // Goes up once here and down once in the timer below. Any new return between the two
            // would leave the count raised, and each later key of that caller would be reported.
            ++keysInFlight_[message.service()];
            QDBusMessage answer;
            // A response code set for this method: the desktop refuses the key.
            if (takeResponse(member) != 0) {
                calls_ << QStringLiteral("RemoteDesktop.%1 refused").arg(member);
                answer = message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
                                                  QStringLiteral("Session is not allowed to send keyboard events"));
            } else {
                // Logged on arrival, not when the answer goes out, so the log shows the order in
                // which keys were sent. The key is in hex: 97 with state 1 ends the line with
                // "0x61 1".
                calls_ << QStringLiteral("RemoteDesktop.%1 0x%2 %3").arg(member).arg(key, 0, 16).arg(state);
                answer = message.createReply();
            }
            // Refusals are delayed as well. The lambda holds copies of the answer and the caller's
            // name, because the incoming message is gone by the time the timer fires. The count
            // drops just before the answer is sent, so a caller that waits for the answer always
            // finds it at zero.
            QTimer::singleShot(kKeyAnswerPaceMs, [this, answer, caller = message.service()] {
                --keysInFlight_[caller];
                bus_.send(answer);
            });
            return true;
        }
        bus_.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), member));
        return true;
    }

    // The content of a session's or another program's selection, by format.
    QByteArray selectionBytes(const QString& type) const { return otherContent_.value(type).toByteArray(); }

    // Tells every session with the clipboard who owns it now.
    void announceOwner()
    {
        // The signal is built afresh for each session because session_is_owner differs: true for
        // the session holding the selection, false for the rest. The new owner is told too.
        // Callers must have updated selectionOwner_ and selectionTypes_ before.
        for (auto it = sessions_.cbegin(); it != sessions_.cend(); ++it) {
            if (!it->clipboardEnabled)
                continue;
            QDBusMessage changed = QDBusMessage::createTargetedSignal(it->owner, kPortalPath, kClipboard,
                                                                      QStringLiteral("SelectionOwnerChanged"));
            changed << QVariant::fromValue(QDBusObjectPath(it.key()))
                    << QVariantMap{{QStringLiteral("mime_types"), selectionTypes_},
                                   {QStringLiteral("session_is_owner"), it.key() == selectionOwner_}};
            bus_.send(changed);
        }
    }

    // A pipe whose read end is handed out and whose write end stays here, or the other way round.
    static bool makePipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC) == 0; }

    // The steps shared by all members come first: known member, signature, session.
    // RequestClipboard is then handled ahead of the clipboardEnabled test, since that flag can
    // only become true in a later Start. The two members that carry a serial share the tail of the
    // method.
    bool clipboardCall(const QDBusMessage& message)
    {
        const QString member = message.member();
        const QString where = QStringLiteral("Clipboard.") + member;
        // Sends the error and returns true, so a branch can end with `return fail(...)`.
        const auto fail = [&](const QString& text) {
            bus_.send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.Failed"), text));
            return true;
        };
        const QMap<QString, QString> signatures{{QStringLiteral("RequestClipboard"), QStringLiteral("oa{sv}")},
                                                {QStringLiteral("SetSelection"), QStringLiteral("oa{sv}")},
                                                {QStringLiteral("SelectionRead"), QStringLiteral("os")},
                                                {QStringLiteral("SelectionWrite"), QStringLiteral("ou")},
                                                {QStringLiteral("SelectionWriteDone"), QStringLiteral("oub")}};
        if (!signatures.contains(member)) {
            bus_.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), member));
            return true;
        }
        if (badSignature(message, signatures.value(member)))
            return true;
        // Clipboard calls work on remote-desktop sessions, so the violations from this lookup read
        // "RemoteDesktop." followed by the clipboard member's name.
        Session* session = sessionOf(message, QStringLiteral("RemoteDesktop"));
        if (!session)
            return fail(QStringLiteral("Invalid session"));
        const QString path = message.arguments().value(0).value<QDBusObjectPath>().path();
        if (member == QLatin1String("RequestClipboard")) {
            calls_ << where;
            checkOptions(where, mapArgument(message.arguments().value(1)), {});
            if (session->started)
                violation(QStringLiteral("Clipboard.RequestClipboard after Start"));
            session->clipboardRequested = true;
            bus_.send(message.createReply());
            return true;
        }
        if (!session->clipboardEnabled) {
            violation(where + QStringLiteral(" without the clipboard"));
            return fail(QStringLiteral("Clipboard not enabled"));
        }
        if (member == QLatin1String("SetSelection")) {
            const QVariantMap options = mapArgument(message.arguments().value(1));
            checkOptions(where, options, {{QStringLiteral("mime_types"), QMetaType::QStringList}});
            // Only the list of formats is taken over; the bytes stay with the session until
            // someone pastes. The content of the other program is dropped, as it no longer owns
            // the clipboard.
            selectionOwner_ = path;
            selectionTypes_ = options.value(QStringLiteral("mime_types")).toStringList();
            otherContent_.clear();
            calls_ << where + QLatin1Char(' ') + selectionTypes_.join(QLatin1Char(' '));
            // The reply goes out before the owner signal, so the caller learns that its call
            // worked first and then hears of itself as the owner.
            bus_.send(message.createReply());
            announceOwner();
            return true;
        }
        if (member == QLatin1String("SelectionRead")) {
            const QString type = message.arguments().value(1).toString();
            calls_ << where + QLatin1Char(' ') + type;
            if (selectionOwner_ == path)
                violation(QStringLiteral("Clipboard.SelectionRead of the session's own selection"));
            // Bytes are served only when another program owns the clipboard. If any session owns
            // it, the read fails here, including the reading of one's own selection just reported
            // above.
            if (!selectionOwner_.isEmpty() || !otherContent_.contains(type))
                return fail(QStringLiteral("Requested mime type not available"));
            int fds[2];
            if (!makePipe(fds))
                return fail(QStringLiteral("no pipe"));
            const QByteArray bytes = selectionBytes(type);
            if (::write(fds[1], bytes.constData(), size_t(bytes.size())) != bytes.size())
                violation(QStringLiteral("the stand-in could not write %1 bytes into a pipe").arg(bytes.size()));
            ::close(fds[1]);
            // QDBusUnixFileDescriptor duplicates the descriptor it is given, so the local one must
            // be closed afterwards. The write end was closed before this, so the reader meets the
            // end of the data after the last byte.
            bus_.send(message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(fds[0]))));
            ::close(fds[0]);
            return true;
        }
        const uint serial = message.arguments().value(1).toUInt();
        auto transfer = transfers_.find(serial);
        // The serial must come from paste() and belong to this very session. Once
        // SelectionWriteDone has been handled the entry is gone, so a serial cannot be finished
        // twice.
        if (transfer == transfers_.end() || transfer->second.session != path) {
            violation(QStringLiteral("%1: serial %2 was never asked of this session").arg(where).arg(serial));
            return fail(QStringLiteral("Invalid serial"));
        }
        if (member == QLatin1String("SelectionWrite")) {
            calls_ << where;
            int fds[2];
            if (!makePipe(fds))
                return fail(QStringLiteral("no pipe"));
            Transfer& t = transfer->second;
            t.readFd = fds[0];
            // Empties the pipe while the session is still writing. Without it, content larger than
            // the pipe's buffer would block the writer, and SelectionWriteDone would never come.
            t.notifier = std::make_unique<QSocketNotifier>(fds[0], QSocketNotifier::Read);
            // The reference to t stays good because std::map does not move its entries, and the
            // notifier is owned by t, so the lambda cannot run after t is gone.
            QObject::connect(t.notifier.get(), &QSocketNotifier::activated, t.notifier.get(), [&t] {
                char buffer[4096];
                const ssize_t n = ::read(t.readFd, buffer, sizeof buffer);
                if (n > 0) {
                    t.received.append(buffer, n);
                    return;
                }
                t.ended = true;
                // At end of file a descriptor stays readable, so the notifier would otherwise fire
                // over and over.
                t.notifier->setEnabled(false);
            });
            // The message holds its own duplicate of the write end; the local copy is closed next,
            // so this process does not keep the pipe open through it.
            bus_.send(message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(fds[1]))));
            ::close(fds[1]);
            return true;
        }
        // SelectionWriteDone: what the session wrote is in the pipe by now (a copy of its end may
        // still be open in the caller's reply message, so no end of file is waited for).
        const bool success = message.arguments().value(2).toBool();
        calls_ << where + (success ? QStringLiteral(" true") : QStringLiteral(" false"));
        Transfer& t = transfer->second;
        // Skipped if the session finished without ever asking for a pipe, for instance to report
        // that it cannot deliver; `received` is then empty.
        if (t.readFd >= 0) {
            ::fcntl(t.readFd, F_SETFL, ::fcntl(t.readFd, F_GETFL) | O_NONBLOCK);
            char buffer[4096];
            ssize_t n;
            // Collects what the notifier has not read yet. The pipe was just made non-blocking, so
            // the loop ends with -1 when it is empty, even if a copy of the write end is still
            // open somewhere.
            while ((n = ::read(t.readFd, buffer, sizeof buffer)) > 0)
                t.received.append(buffer, n);
            // The notifier has to go before the descriptor is closed; otherwise it would watch a
            // number that the system may give to another file.
            t.notifier.reset();
            ::close(t.readFd);
            t.readFd = -1;
        }
        // Copied out before the erase below, which destroys t and its buffer. A session that
        // reports failure leaves an empty paste.
        pasted_ = success ? t.received : QByteArray();
        transfers_.erase(transfer);
        bus_.send(message.createReply());
        return true;
    }

    // With another program's content the result is there at once. With a session as owner this
    // only starts the transfer: the session gets SelectionTransfer, calls SelectionWrite, writes,
    // and calls SelectionWriteDone, which sets pasted_. Until then Pasted() still returns the
    // previous paste, so a test must wait for the new one.
    void paste(const QString& type)
    {
        calls_ << QStringLiteral("paste ") + type;
        if (selectionOwner_.isEmpty()) {
            pasted_ = selectionBytes(type);
            return;
        }
        const auto owner = sessions_.constFind(selectionOwner_);
        // The owner may have closed its session since it set the selection, because closing does
        // not reset selectionOwner_. That case and a format that was not offered both give an
        // empty paste.
        if (owner == sessions_.cend() || !selectionTypes_.contains(type)) {
            pasted_.clear();
            return;
        }
        // Counts up from 1 and is never reused, so a late answer to an old transfer cannot be
        // taken for a newer one.
        const uint serial = ++transferSerial_;
        transfers_[serial].session = selectionOwner_;
        QDBusMessage transfer = QDBusMessage::createTargetedSignal(owner->owner, kPortalPath, kClipboard,
                                                                   QStringLiteral("SelectionTransfer"));
        transfer << QVariant::fromValue(QDBusObjectPath(selectionOwner_)) << type << serial;
        bus_.send(transfer);
    }

    // Answers Get and GetAll from a small map built for the interface named in the first argument.
    // An interface that is switched off is refused like an unknown one, so a client can use a
    // version lookup to find out what is offered.
    bool properties(const QDBusMessage& message)
    {
        const QString iface = message.arguments().value(0).toString();
        QVariantMap props;
        if (iface == kGlobalShortcuts && globalShortcuts_)
            props = {{QStringLiteral("version"), uint(1)}};
        else if (iface == kRemoteDesktop && remoteDesktop_)
            props = {{QStringLiteral("version"), remoteDesktopVersion_},
                     {QStringLiteral("AvailableDeviceTypes"), uint(7)}};
        else if (iface == kClipboard && clipboard_)
            props = {{QStringLiteral("version"), uint(1)}};
        else {
            bus_.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                               QStringLiteral("No such interface \u201c%1\u201d").arg(iface)));
            return true;
        }
        if (message.member() == QLatin1String("GetAll")) {
            bus_.send(message.createReply(props));
            return true;
        }
        const QString name = message.arguments().value(1).toString();
        // Anything that is neither GetAll nor Get ends here too, so an attempt to set a property
        // is answered with the same error.
        if (message.member() != QLatin1String("Get") || !props.contains(name)) {
            bus_.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                               QStringLiteral("No such property %1").arg(name)));
            return true;
        }
        // Get must return the type v. The QDBusVariant wrapper provides it; a bare value would go
        // out as its own type, such as u for the version.
        bus_.send(message.createReply(QVariant::fromValue(QDBusVariant(props.value(name)))));
        return true;
    }

    void emitShortcut(const QString& signal, const QString& id)
    {
        // Sends the signal to each session that has the id bound, so two clients using the same id
        // both receive it. If none has it, nothing is sent and the test still gets a normal reply.
        for (auto it = sessions_.cbegin(); it != sessions_.cend(); ++it) {
            if (it->kind != QLatin1String("GlobalShortcuts") || !it->shortcutIds.contains(id))
                continue;
            QDBusMessage s = QDBusMessage::createTargetedSignal(it->owner, kPortalPath, kGlobalShortcuts, signal);
            const qulonglong timestamp =
                shortcutsLike_ == QLatin1String("kde5") ? 0 : qulonglong(QDateTime::currentMSecsSinceEpoch());
            // The four arguments make up the signature osta{sv}. The timestamp has to be a 64-bit
            // unsigned value to go out as t.
            s << QVariant::fromValue(QDBusObjectPath(it.key())) << id << timestamp << QVariantMap();
            bus_.send(s);
        }
    }

    // The test's side of the object. These calls are not checked or logged, except that Paste
    // leaves a "paste" line in the call log so a test can see it among the portal calls. Each
    // branch sends exactly one reply.
    bool control(const QDBusMessage& message)
    {
        const QString member = message.member();
        const QList<QVariant> args = message.arguments();
        if (member == QLatin1String("Calls"))
            bus_.send(message.createReply(calls_));
        else if (member == QLatin1String("Violations"))
            bus_.send(message.createReply(violations_));
        else if (member == QLatin1String("ConsentPrompts"))
            bus_.send(message.createReply(consentPrompts_));
        else if (member == QLatin1String("SetResponse")) {
            responses_.insert(args.value(0).toString(), args.value(1).toUInt());
            bus_.send(message.createReply());
        } else if (member == QLatin1String("EmitActivated") || member == QLatin1String("EmitDeactivated")) {
            // Cuts off the leading "Emit", so "EmitActivated" sends the signal "Activated".
            emitShortcut(member.mid(4), args.value(0).toString());
            bus_.send(message.createReply());
        } else if (member == QLatin1String("WithholdClipboard")) {
            // There is no way back within this process. Sessions that have already started keep
            // their clipboard, since only Start reads the flag.
            withholdClipboard_ = true;
            bus_.send(message.createReply());
        } else if (member == QLatin1String("Copy")) {
            otherContent_ = mapArgument(args.value(0));
            // An empty owner stands for another program. It must be cleared before announceOwner()
            // runs, or a session that lost the selection would still be told that it owns it.
            selectionOwner_.clear();
            // The keys come out of the map in sorted order, so the formats are announced
            // alphabetically whatever order the test gave.
            selectionTypes_ = otherContent_.keys();
            bus_.send(message.createReply());
            announceOwner();
        } else if (member == QLatin1String("Paste")) {
            paste(args.value(0).toString());
            bus_.send(message.createReply());
        } else if (member == QLatin1String("Pasted")) {
            bus_.send(message.createReply(pasted_));
        } else if (member == QLatin1String("ClipboardTypes")) {
            bus_.send(message.createReply(selectionTypes_));
        } else if (member == QLatin1String("CloseSessions")) {
            for (auto it = sessions_.cbegin(); it != sessions_.cend(); ++it) {
                QDBusMessage closed =
                    QDBusMessage::createTargetedSignal(it->owner, it.key(), kSessionIface, QStringLiteral("Closed"));
                closed << QVariantMap();
                bus_.send(closed);
            }
            // Cleared only after the loop, which still needs each path and owner for the Closed
            // signal. From then on a client that uses an old handle gets an "unknown
            // session_handle" violation.
            sessions_.clear();
            bus_.send(message.createReply());
        } else {
            bus_.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), member));
        }
        return true;
    }

    QDBusConnection bus_;
    bool globalShortcuts_;
    bool remoteDesktop_;
    uint remoteDesktopVersion_;
    // Compared with the exact texts "kde5" and "gnome48"; any other value, or none, gives the
    // plain behaviour where BindShortcuts binds its list and answers 0.
    QString shortcutsLike_;
    bool registry_;
    bool clipboard_;
    bool withholdClipboard_ = false;
    // The selection: a session's (its path) or, when empty, another program's content.
    QString selectionOwner_;
    // The formats on offer, whoever owns the selection. SetSelection and Copy each replace the
    // whole list.
    QStringList selectionTypes_;
    QVariantMap otherContent_;
    // Serial to paste in progress. A std::map, because Transfer cannot be copied and the
    // notifier's lambda holds a reference to its entry, which must not move when others are added
    // or erased.
    std::map<uint, Transfer> transfers_;
    uint transferSerial_ = 0;
    QByteArray pasted_;
    QMap<QString, QString> appIds_;       // caller -> the app id it registered
    QMap<QString, QString> keptTriggers_; // kde5: trigger -> the session token that owns it
    QSet<QString> portalCallers_;         // callers that made a portal call
    QMap<QString, Session> sessions_;
    QMap<QString, int> keysInFlight_; // caller -> its key calls not answered yet
    // Member name without its interface, mapped to the code set by the test.
    QMap<QString, uint> responses_;
    // In order of arrival. Besides the calls it holds lines for events a test may want to see,
    // such as a taken trigger, a discarded bind or a paste.
    QStringList calls_;
    QStringList violations_;
    // Only appended to, because a token's position gives the number shown in the SelectDevices log
    // line.
    QStringList issuedTokens_;
    QSet<QString> spentTokens_;
    QSet<QString> usedTokens_;
    uint consentPrompts_ = 0;
    int anonymousRequests_ = 0;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Must be done before the first bind is answered: without the registration Qt D-Bus cannot
    // write a BoundList into a message.
    qDBusRegisterMetaType<Bound>();
    qDBusRegisterMetaType<BoundList>();
    bool globalShortcuts = true;
    bool remoteDesktop = true;
    uint remoteDesktopVersion = 2;
    QString shortcutsLike;
    bool registry = false;
    bool clipboard = false;
    for (const QString& arg : app.arguments().mid(1)) {
        if (arg == QLatin1String("--no-global-shortcuts"))
            globalShortcuts = false;
        else if (arg == QLatin1String("--no-remote-desktop"))
            remoteDesktop = false;
        else if (arg.startsWith(QLatin1String("--shortcuts-like=")))
            shortcutsLike = arg.section(QLatin1Char('='), 1);
        else if (arg == QLatin1String("--registry"))
            registry = true;
        else if (arg == QLatin1String("--clipboard"))
            clipboard = true;
        else if (arg.startsWith(QLatin1String("--remote-desktop-version=")))
            remoteDesktopVersion = arg.section(QLatin1Char('='), 1).toUInt();
        else {
            std::fprintf(stderr, "fake_portal: unknown argument %s\n", qPrintable(arg));
            // Exit code 2 stands for a bad argument, 1 for trouble with the bus, so whoever starts
            // the program can tell them apart.
            return 2;
        }
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "fake_portal: no session bus\n");
        return 1;
    }
    // Declared after the application object and so destroyed before it, and alive for as long as
    // the event loop delivers messages and timers to it.
    FakePortal portal(bus, globalShortcuts, remoteDesktop, remoteDesktopVersion, shortcutsLike, registry, clipboard);
    // The objects are published before the name is claimed, because a client may call as soon as
    // the name appears on the bus. SubPath makes the one object answer for the request and session
    // paths below the portal as well. Claiming the name fails if another portal already holds it
    // on this bus.
    if (!bus.registerVirtualObject(QStringLiteral("/org/freedesktop/portal"), &portal, QDBusConnection::SubPath) ||
        !bus.registerVirtualObject(kControlPath, &portal) || !bus.registerService(kService)) {
        std::fprintf(stderr, "fake_portal: could not publish the portal\n");
        return 1;
    }
    return app.exec();
}
