/*
 * Turns the portal's two-part answer into a single callback. A portal method returns only the path
 * of a request object, and the real result follows as that object's Response signal. send()
 * therefore works out the path from a token, subscribes to it and only then makes the call. A
 * response, a failed call and a failed subscription all end in finish(), which reports once and
 * lets the request delete itself.
 */
#include "platform/portal/PortalRequest.h"

#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <QRandomGenerator>

#include <atomic>

namespace kelto::portal {

// The portal's form of the caller's bus name: ":1.42" becomes "1_42", since an object path allows
// neither colon nor dot.
QString senderPathElement(const QDBusConnection& bus)
{
    QString name = bus.baseService();
    if (name.startsWith(QLatin1Char(':')))
        name.remove(0, 1);
    return name.replace(QLatin1Char('.'), QLatin1Char('_'));
}

// The counter keeps tokens apart within this process, and the random part, padded to eight hex
// digits, between runs: "kelto_1_0000beef". Only characters allowed in an object path are used.
QString newHandleToken()
{
    static std::atomic<quint32> counter{0};
    return QStringLiteral("kelto_%1_%2")
        .arg(++counter)
        .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
}

QString requestPath(const QDBusConnection& bus, const QString& token)
{
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(senderPathElement(bus), token);
}

QString sessionPath(const QDBusConnection& bus, const QString& token)
{
    return QStringLiteral("/org/freedesktop/portal/desktop/session/%1/%2").arg(senderPathElement(bus), token);
}

// Takes a path sent as an object path or as a plain string. A missing value gives an empty string,
// which callers treat as no path.
QString objectPathResult(const QVariant& value)
{
    if (value.canConvert<QDBusObjectPath>() && value.userType() == qMetaTypeId<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return value.toString();
}

PortalRequest::PortalRequest(const QDBusConnection& bus, Callback callback, QObject* context)
    : QObject(context), bus_(bus), callback_(std::move(callback))
{
}

void PortalRequest::send(const QDBusConnection& bus, QDBusMessage call, int optionsIndex, Callback callback,
                         QObject* context)
{
    // Owned by the context, so a request outlived by its caller goes with it and never calls back.
    auto* request = new PortalRequest(bus, std::move(callback), context);
    QList<QVariant> arguments = call.arguments();
    QVariantMap options = arguments.value(optionsIndex).toMap();
    // The caller's own token, when it wants to know the request's path (to close it).
    QString token = options.value(QStringLiteral("handle_token")).toString();
    if (token.isEmpty())
        token = newHandleToken();
    options.insert(QStringLiteral("handle_token"), token);
    // `optionsIndex` must be the position of an existing argument, as this writes in place.
    arguments[optionsIndex] = options;
    call.setArguments(arguments);

    // Subscribed before the call, or a quick Response could be missed. If this fails, the callback
    // runs inside send() itself.
    if (!request->subscribe(requestPath(bus, token))) {
        request->finish({responseOther, {}, QStringLiteral("could not watch the portal's answer")});
        return;
    }

    auto* watcher = new QDBusPendingCallWatcher(request->bus_.asyncCall(call), request);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, request, [request](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        QDBusPendingReply<QDBusObjectPath> reply = *w;
        if (reply.isError()) {
            request->finish({responseOther, {}, reply.error().name() + QStringLiteral(": ") + reply.error().message()});
            return;
        }
        // Portals older than the handle_token convention choose the path themselves.
        const QString path = reply.value().path();
        // The Response may arrive before this reply; a finished request must not subscribe again.
        if (!request->finished_ && path != request->subscribedPath_) {
            request->unsubscribe();
            request->subscribe(path);
        }
    });
}

bool PortalRequest::subscribe(const QString& path)
{
    subscribedPath_ = path;
    return bus_.connect(QString::fromLatin1(kService), path, QString::fromLatin1(kRequestInterface),
                        QStringLiteral("Response"), this, SLOT(onResponse(uint, QVariantMap)));
}

void PortalRequest::unsubscribe()
{
    if (subscribedPath_.isEmpty())
        return;
    bus_.disconnect(QString::fromLatin1(kService), subscribedPath_, QString::fromLatin1(kRequestInterface),
                    QStringLiteral("Response"), this, SLOT(onResponse(uint, QVariantMap)));
    subscribedPath_.clear();
}

// The error text stays empty for every response, even a refusal, so a filled one means that the
// call itself failed.
void PortalRequest::onResponse(uint response, const QVariantMap& results) { finish({response, results, {}}); }

void PortalRequest::finish(const Outcome& outcome)
{
    if (finished_)
        return;
    finished_ = true;
    unsubscribe();
    // Moved to a local and called last: the callback may destroy the context, and this request
    // with it. Deletion is deferred because this runs inside the request's own slot or watcher.
    const Callback callback = std::move(callback_);
    deleteLater();
    if (callback)
        callback(outcome);
}

} // namespace kelto::portal
