#pragma once

#include "platform/portal/PortalTypes.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVariantMap>

namespace kelto::portal {

inline constexpr const char* kGlobalShortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";

// One shortcut offered to the desktop. The trigger is only a wish in the desktop's shortcut
// syntax ("SHIFT+LOGO+space"); the desktop lets the user choose, and may ignore it. Empty: no wish.
struct ShortcutBinding {
    QString id;
    QString description;
    QString preferredTrigger;
};

// A global-shortcuts session with the desktop portal: CreateSession, then BindShortcuts with the
// given shortcuts (the desktop may ask the user to confirm or change the keys), then the
// desktop's Activated and Deactivated signals for this session as activated()/deactivated(),
// which give press and release wherever the keyboard focus is. Main thread only.
class PortalGlobalShortcuts final : public QObject {
    Q_OBJECT
public:
    enum class State { idle, starting, ready, failed };

    explicit PortalGlobalShortcuts(const QDBusConnection& bus, QObject* parent = nullptr);
    ~PortalGlobalShortcuts() override;

    // Creates a session and binds `bindings`; binding again replaces the session and the wishes.
    void bind(const QList<ShortcutBinding>& bindings);
    // Closes the session; the desktop forgets nothing the user chose.
    void close();

    State state() const { return state_; }
    // Why the session failed, for people.
    QString failureReason() const { return failureReason_; }
    // The keys the desktop reports for each shortcut id ("Shift+Super+Space"), when it says.
    QMap<QString, QString> triggerDescriptions() const { return triggers_; }
    QString sessionHandle() const { return sessionHandle_; }

Q_SIGNALS:
    void activated(const QString& shortcutId);
    void deactivated(const QString& shortcutId);
    void stateChanged(State state);

private Q_SLOTS:
    // (o session_handle, s shortcut_id, t timestamp, a{sv} options); taken as the message, so the
    // connection does not depend on which D-Bus types happen to be registered by name yet.
    void onActivated(const QDBusMessage& message);
    void onDeactivated(const QDBusMessage& message);
    void onShortcutsChanged(const QDBusMessage& message);
    void onSessionClosed(const QVariantMap& details);

private:
    void createSession();
    void sendBind();
    ShortcutEntryList shortcutList() const;
    void setState(State state, const QString& reason = {});
    QString shortcutOfThisSession(const QDBusMessage& message) const;
    void readTriggers(const QVariant& shortcuts);

    QDBusConnection bus_;
    State state_ = State::idle;
    QString failureReason_;
    QString sessionHandle_;
    QList<ShortcutBinding> bindings_;
    bool bindPending_ = false;
    QMap<QString, QString> triggers_;
};

} // namespace kelto::portal
