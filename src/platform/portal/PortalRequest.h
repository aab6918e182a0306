#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>

namespace kelto::portal {

inline constexpr const char* kService = "org.freedesktop.portal.Desktop";
inline constexpr const char* kObjectPath = "/org/freedesktop/portal/desktop";
inline constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
inline constexpr const char* kSessionInterface = "org.freedesktop.portal.Session";

// Request outcomes as the portal reports them in Response.
enum ResponseCode : uint { responseSuccess = 0, responseCancelled = 1, responseOther = 2 };

// This connection's unique name as it appears in request and session paths: ":1.42" -> "1_42".
QString senderPathElement(const QDBusConnection& bus);
// A fresh token that is a valid object-path element, unique within this process.
QString newHandleToken();
// The paths the portal will give a request or session made with `token` by this connection.
QString requestPath(const QDBusConnection& bus, const QString& token);
QString sessionPath(const QDBusConnection& bus, const QString& token);

// An object path from a result that portals send either as an object path or as a string.
QString objectPathResult(const QVariant& value);

// One portal call that answers through a Request object. The Response signal is subscribed on
// the predicted request path before the call goes out, so an answer that overtakes the call's
// reply is not missed; a portal that hands back another path is followed there. The callback
// runs once on the main thread: with the response code and results, or with the call's D-Bus
// error (code responseOther) when the call itself failed. Deletes itself afterwards.
class PortalRequest final : public QObject {
    Q_OBJECT
public:
    struct Outcome {
        uint response = responseOther;
        QVariantMap results;
        QString error; // the D-Bus error of the call itself, when it failed
    };
    using Callback = std::function<void(const Outcome& outcome)>;

    // `call` must carry an options map (its last a{sv} argument) into which the handle token is
    // put, unless it has one; `optionsIndex` is that argument's position.
    static void send(const QDBusConnection& bus, QDBusMessage call, int optionsIndex, Callback callback,
                     QObject* context);

private Q_SLOTS:
    void onResponse(uint response, const QVariantMap& results);

private:
    PortalRequest(const QDBusConnection& bus, Callback callback, QObject* context);
    bool subscribe(const QString& path);
    void unsubscribe();
    void finish(const Outcome& outcome);

    QDBusConnection bus_;
    Callback callback_;
    QString subscribedPath_;
    bool finished_ = false;
};

} // namespace kelto::portal
