/*
 * Lets parts of the program hear about named events without knowing who posts them. The caller of
 * observe must keep the returned token, since destroying it ends the observation. Tokens point
 * back at the hub, so the hub must outlive them.
 */
#pragma once

#include <QString>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>

namespace kelto {

// The in-process notification centre: observers by name, delivered synchronously on the
// posting (main) thread. An observation lasts until its token is released or reset.
class NotificationHub {
public:
    using Observer = std::function<void(const QVariantMap& userInfo)>;

    class Token {
    public:
        Token() = default;
        Token(Token&&) noexcept = default;
        Token& operator=(Token&&) noexcept = default;
        ~Token() { reset(); }
        void reset();
        explicit operator bool() const { return static_cast<bool>(hub_); }

    private:
        friend class NotificationHub;
        Token(NotificationHub* hub, quint64 id) : hub_(hub), id_(id) {}
        struct NoDelete {
            void operator()(NotificationHub*) const {}
        };
        // Used for its move behaviour, not for ownership: a moved-from token becomes null, so its
        // destructor removes nothing. NoDelete keeps the token from destroying the hub.
        std::unique_ptr<NotificationHub, NoDelete> hub_;
        quint64 id_ = 0;
    };

    [[nodiscard]] Token observe(const QString& name, Observer observer);
    void post(const QString& name, const QVariantMap& userInfo = {});

private:
    void remove(quint64 id);

    // Ids only grow and the map is sorted by them, so matching observers are called in the order
    // they registered.
    quint64 nextId_ = 1;
    std::map<quint64, std::pair<QString, std::shared_ptr<Observer>>> observers_;
};

// Notification names.
inline const QString kSelectedDeviceChangedNotification = QStringLiteral("VelarinSelectedDeviceChanged");
inline const QString kAudioProcessingChangedNotification = QStringLiteral("VelarinAudioProcessingChanged");
inline const QString kShowAccessibilityModalNotification = QStringLiteral("ShowAccessibilityModal");

} // namespace kelto
