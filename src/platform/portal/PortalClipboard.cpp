/*
 * Bridges the pasteboard interface to the portal's D-Bus calls and signals. Writes collect formats
 * in written_ and publish() offers their names; the bytes travel only when a SelectionTransfer
 * asks for one, through a pipe handled by a PipeWriter. Reads are answered from written_ while
 * owns_ is set, and otherwise block on the portal and the owner's pipe. Owner signals keep owns_
 * and offered_ current, and followSession() must run before either is used, because a restarted
 * session makes both stale.
 */
#include "platform/portal/PortalClipboard.h"

#include "platform/portal/PortalRemoteDesktop.h"
#include "platform/portal/PortalRequest.h"
#include "support/Log.h"
#include "support/PipeTransfer.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QLoggingCategory>

#include <fcntl.h>

namespace kelto::portal {

namespace {

Q_LOGGING_CATEGORY(lcPortalClipboard, "org.kelto.Kelto.Portal.Clipboard")

// How long the portal may take to hand out the pipe of a read; the owner then has a second
// without sending anything before that format is given up.
constexpr int kReadCallTimeoutMs = 2000;
// Together with the call timeout, a silent owner can cost about 3 seconds per format: 2000 ms for
// the pipe, then 1000 ms without data.
constexpr int kReceiveIdleMs = 1000;

QDBusMessage clipboardCall(const QString& method)
{
    return QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kObjectPath),
                                          QString::fromLatin1(kClipboardInterface), method);
}

// The formats of a SelectionOwnerChanged: an `as`, or (as mutter hands them on) inside a structure.
QStringList mimeTypes(const QVariant& value)
{
    // A value Qt has already unpacked converts directly; only a raw D-Bus argument needs its
    // signature checked. A signature other than the two below yields an empty list.
    if (value.userType() != qMetaTypeId<QDBusArgument>())
        return value.toStringList();
    const QDBusArgument argument = value.value<QDBusArgument>();
    QStringList types;
    if (argument.currentSignature() == QLatin1String("(as)")) {
        argument.beginStructure();
        argument >> types;
        argument.endStructure();
    } else if (argument.currentSignature() == QLatin1String("as")) {
        argument >> types;
    }
    return types;
}

} // namespace

PortalClipboard::PortalClipboard(std::shared_ptr<PortalRemoteDesktop> session, QObject* parent)
    : QObject(parent), session_(std::move(session))
{
    QDBusConnection bus = session_->bus();
    bus.connect(QString::fromLatin1(kService), QString::fromLatin1(kObjectPath),
                QString::fromLatin1(kClipboardInterface), QStringLiteral("SelectionOwnerChanged"), this,
                SLOT(onSelectionOwnerChanged(QDBusObjectPath, QVariantMap)));
    bus.connect(QString::fromLatin1(kService), QString::fromLatin1(kObjectPath),
                QString::fromLatin1(kClipboardInterface), QStringLiteral("SelectionTransfer"), this,
                SLOT(onSelectionTransfer(QDBusObjectPath, QString, uint)));
}

PortalClipboard::~PortalClipboard()
{
    // The writers' callbacks capture this object, so they go first, while the session that
    // finishTransfer uses is still there.
    writers_.clear();
    QDBusConnection bus = session_->bus();
    bus.disconnect(QString::fromLatin1(kService), QString::fromLatin1(kObjectPath),
                   QString::fromLatin1(kClipboardInterface), QStringLiteral("SelectionOwnerChanged"), this,
                   SLOT(onSelectionOwnerChanged(QDBusObjectPath, QVariantMap)));
    bus.disconnect(QString::fromLatin1(kService), QString::fromLatin1(kObjectPath),
                   QString::fromLatin1(kClipboardInterface), QStringLiteral("SelectionTransfer"), this,
                   SLOT(onSelectionTransfer(QDBusObjectPath, QString, uint)));
}

bool PortalClipboard::isUsable() const
{
    return session_->state() == PortalRemoteDesktop::State::ready && session_->clipboardEnabled() &&
        !session_->sessionHandle().isEmpty();
}

std::optional<QString> PortalClipboard::failure() const
{
    // Answers only once the session is ready; before that a missing clipboard may just mean that
    // it is still starting.
    if (session_->state() == PortalRemoteDesktop::State::ready && !session_->clipboardEnabled())
        return session_->clipboardProblem().isEmpty()
            ? QStringLiteral("the desktop started Kelto's remote session without the clipboard")
            : session_->clipboardProblem();
    return std::nullopt;
}

void PortalClipboard::followSession() const
{
    if (sessionHandle_ == session_->sessionHandle())
        return;
    // Ownership and formats are dropped, but written_ stays, and pendingSets_ too, because replies
    // to earlier calls still arrive and count it down.
    sessionHandle_ = session_->sessionHandle();
    owns_ = false;
    offered_.reset();
}

void PortalClipboard::onSelectionOwnerChanged(const QDBusObjectPath& session, const QVariantMap& options)
{
    followSession();
    // Signals about a session other than the current one say nothing about this selection.
    if (session.path() != sessionHandle_)
        return;
    // The portal's names; a backend that hands mutter's on unchanged spells them with hyphens.
    const auto option = [&options](const char* portalName, const char* mutterName) {
        // The portal's spelling wins when both are present. With neither, the value is invalid,
        // which reads as false or as an empty list.
        return options.value(QString::fromLatin1(portalName), options.value(QString::fromLatin1(mutterName)));
    };
    if (option("session_is_owner", "session-is-owner").toBool()) {
        owns_ = true;
        return;
    }
    // Reported before a SetSelection of ours took effect: ours came after it.
    if (pendingSets_ > 0)
        return;
    owns_ = false;
    offered_ = mimeTypes(option("mime_types", "mime-types"));
}

QByteArray PortalClipboard::bytesFor(const QString& type) const
{
    // An exact match comes first; a plain text alias without bytes of its own falls back to the
    // stored plain text. The caller checks beforehand that one of the two exists.
    if (written_.contains(type))
        return written_.value(type);
    if (plainTextPasteboardTypes().contains(type))
        return written_.value(kPlainTextPasteboardType);
    return {};
}

void PortalClipboard::onSelectionTransfer(const QDBusObjectPath& session, const QString& mimeType, uint serial)
{
    followSession();
    if (session.path() != sessionHandle_)
        return;
    const bool served = owns_ &&
        (written_.contains(mimeType) ||
         (plainTextPasteboardTypes().contains(mimeType) && written_.contains(kPlainTextPasteboardType)));
    if (!served) {
        // A transfer that cannot be served is still answered, as failed, so the requester is not
        // left waiting.
        finishTransfer(serial, false);
        return;
    }
    QDBusMessage write = clipboardCall(QStringLiteral("SelectionWrite"));
    write << QVariant::fromValue(session) << serial;
    auto* watcher = new QDBusPendingCallWatcher(session_->bus().asyncCall(write), this);
    // Copied now, so a write that replaces written_ before the pipe arrives does not change what
    // this transfer sends.
    const QByteArray bytes = bytesFor(mimeType);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, serial, bytes](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
        // The reply closes its own descriptor when it goes away, so the writer needs a duplicate.
        // Close-on-exec keeps the pipe from leaking into child processes, where an open copy would
        // hide the end of the data from the reader.
        const int fd = reply.isError() ? -1 : ::fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 0);
        if (fd < 0) {
            qCDebug(lcPortalClipboard) << "no pipe to answer a clipboard transfer:" << reply.error().message();
            finishTransfer(serial, false);
            return;
        }
        // Finished writers are removed here and not in their completion callback, which would
        // destroy a writer while it is still running.
        std::erase_if(writers_, [](const auto& writer) { return writer->isDone(); });
        writers_.push_back(std::make_unique<PipeWriter>(
            fd, bytes, [this, serial](bool complete) { finishTransfer(serial, complete); }));
    });
}

void PortalClipboard::finishTransfer(uint serial, bool success)
{
    // Without a session handle there is no session to report the transfer to.
    if (sessionHandle_.isEmpty())
        return;
    QDBusMessage done = clipboardCall(QStringLiteral("SelectionWriteDone"));
    done << QVariant::fromValue(QDBusObjectPath(sessionHandle_)) << serial << success;
    session_->bus().asyncCall(done);
}

std::optional<QByteArray> PortalClipboard::read(const QString& type) const
{
    QDBusMessage call = clipboardCall(QStringLiteral("SelectionRead"));
    call << QVariant::fromValue(QDBusObjectPath(sessionHandle_)) << type;
    // Blocks this thread without running the event loop, so no owner change or transfer is handled
    // during the read.
    const QDBusMessage reply = session_->bus().call(call, QDBus::Block, kReadCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        qCDebug(lcPortalClipboard) << "the portal did not read" << type
                                   << "from the clipboard:" << reply.errorMessage();
        return std::nullopt;
    }
    const auto pipe = reply.arguments().constFirst().value<QDBusUnixFileDescriptor>();
    // The duplicate outlives the reply's own descriptor, as in onSelectionTransfer.
    const int fd = pipe.isValid() ? ::fcntl(pipe.fileDescriptor(), F_DUPFD_CLOEXEC, 0) : -1;
    if (fd < 0)
        return std::nullopt;
    std::optional<QByteArray> bytes = readToEnd(fd, kReceiveIdleMs);
    if (!bytes)
        qCDebug(lcPortalClipboard) << "the clipboard's owner did not send" << type;
    return bytes;
}

std::optional<QList<PasteboardItem>> PortalClipboard::items() const
{
    if (!isUsable())
        return std::nullopt;
    followSession();
    // After clearContents() this gives an empty list, which means an empty clipboard, not a failed
    // read.
    if (owns_)
        return written_.isEmpty() ? QList<PasteboardItem>{} : QList<PasteboardItem>{written_};
    // Before the desktop has named the owner's formats, plain text is what can be asked for.
    const QStringList types = offered_.value_or(plainTextPasteboardTypes());
    PasteboardItem item;
    for (const QString& type : types) {
        if (isPasteboardMetaType(type))
            continue;
        // A format that fails is skipped, so one unreadable format does not lose the others.
        if (auto bytes = read(type))
            item.insert(type, *bytes);
    }
    if (!item.isEmpty())
        return QList<PasteboardItem>{item};
    // Formats named but none could be read: the owner did not answer.
    if (offered_ && !offered_->isEmpty())
        return std::nullopt;
    return QList<PasteboardItem>{};
}

std::optional<QString> PortalClipboard::string() const
{
    if (!isUsable())
        return std::nullopt;
    followSession();
    if (owns_) {
        if (!written_.contains(kPlainTextPasteboardType))
            return std::nullopt;
        return QString::fromUtf8(written_.value(kPlainTextPasteboardType));
    }
    // Aliases are tried in list order and the first readable one wins. Those the owner did not
    // name are skipped, which saves a blocking call; before any report, each is tried.
    for (const QString& type : plainTextPasteboardTypes()) {
        if (offered_ && !offered_->contains(type))
            continue;
        if (auto bytes = read(type))
            return QString::fromUtf8(*bytes);
    }
    return std::nullopt;
}

void PortalClipboard::clearContents()
{
    // The portal has no way to empty the clipboard: what this session still owns answers nothing.
    written_.clear();
}

void PortalClipboard::setString(const QString& text)
{
    // Clearing first matters because writeItem keeps existing values: formats left from an earlier
    // write would otherwise be offered beside the new text.
    written_.clear();
    written_.insert(kPlainTextPasteboardType, text.toUtf8());
    publish();
}

void PortalClipboard::writeItem(const PasteboardItem& item)
{
    // Formats already present keep their first value, so later items can only add formats.
    for (auto it = item.begin(); it != item.end(); ++it) {
        if (!written_.contains(it.key()))
            written_.insert(it.key(), it.value());
    }
    publish();
}

void PortalClipboard::publish()
{
    // written_ keeps the content, but it is offered only when a later write publishes again.
    if (!isUsable()) {
        qCWarning(lcStartup, "The clipboard could not be written: the desktop portal's clipboard is not ready");
        return;
    }
    followSession();
    QStringList offered = written_.keys();
    // Plain text also goes by the names other programs ask for it.
    if (written_.contains(kPlainTextPasteboardType)) {
        // bytesFor() maps these extra names back to the stored plain text, so they need no entries
        // in written_. With text and HTML written, the offer is both keys plus each alias not
        // already among them.
        for (const QString& alias : plainTextPasteboardTypes()) {
            if (!offered.contains(alias))
                offered.append(alias);
        }
    }
    QDBusMessage set = clipboardCall(QStringLiteral("SetSelection"));
    set << QVariant::fromValue(QDBusObjectPath(sessionHandle_)) << QVariantMap{{QStringLiteral("mime_types"), offered}};
    // Ours from now on (the paste keys follow a moment later); a refusal takes it back.
    owns_ = true;
    // Counted, not flagged, because calls can overlap. After two quick writes it is 2, and an
    // owner report naming another program is ignored until both replies have brought it back to 0.
    ++pendingSets_;
    auto* watcher = new QDBusPendingCallWatcher(session_->bus().asyncCall(set), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        // Counted down on success and failure alike; otherwise one refusal would make later owner
        // changes be ignored for good.
        --pendingSets_;
        if (w->isError()) {
            owns_ = false;
            qCWarning(lcStartup, "The desktop portal did not take Kelto's clipboard: %s",
                      qPrintable(w->error().message()));
        }
    });
}

} // namespace kelto::portal
