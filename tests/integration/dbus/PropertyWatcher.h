/*
 * Subscribes to property change signals for one object path and keeps each new value as text, so a
 * test can check the whole sequence afterwards. Signals arrive through Qt's event loop, so a test
 * has to keep it running while it waits.
 */
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace kelto::test {

// Records every PropertiesChanged that Kelto's object sends on the session bus.
class PropertyWatcher : public QObject {
    Q_OBJECT
public:
    explicit PropertyWatcher(QDBusConnection bus) : bus_(std::move(bus))
    {
        // The empty service name accepts the signal from whichever connection sends it.
        bus_.connect(QString(), QStringLiteral("/org/kelto/Kelto"), QStringLiteral("org.freedesktop.DBus.Properties"),
                     QStringLiteral("PropertiesChanged"), this, SLOT(onChanged(QString, QVariantMap, QStringList)));
    }

    // "Name=value" per change, in order.
    QStringList changes;
    // The '=' belongs to the prefix, so "Status" picks "Status=Idle" and returns "Idle", but skips
    // a longer name that merely begins with Status.
    QStringList values(const QString& name) const
    {
        QStringList v;
        for (const QString& c : changes)
            if (c.startsWith(name + QLatin1Char('=')))
                v << c.mid(name.size() + 1);
        return v;
    }

public slots:
    void onChanged(const QString& interface, const QVariantMap& changed, const QStringList&)
    {
        if (interface != QLatin1String("org.kelto.Kelto"))
            return;
        for (auto it = changed.begin(); it != changed.end(); ++it)
            changes << it.key() + QLatin1Char('=') + it.value().toString();
    }

private:
    QDBusConnection bus_;
};

} // namespace kelto::test
