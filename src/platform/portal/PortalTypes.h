#pragma once

#include <QDBusArgument>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

namespace kelto::portal {

// One entry of the portals' a(sa{sv}) lists: a shortcut id and its properties.
struct ShortcutEntry {
    QString id;
    QVariantMap properties;
};
using ShortcutEntryList = QList<ShortcutEntry>;

QDBusArgument& operator<<(QDBusArgument& argument, const ShortcutEntry& entry);
const QDBusArgument& operator>>(const QDBusArgument& argument, ShortcutEntry& entry);

// Registers the types above with QtDBus; safe to call more than once.
void registerPortalTypes();

// Reads an a(sa{sv}) that arrived inside a variant or as a bare argument.
ShortcutEntryList shortcutEntries(const QVariant& value);

} // namespace kelto::portal

Q_DECLARE_METATYPE(kelto::portal::ShortcutEntry)
Q_DECLARE_METATYPE(kelto::portal::ShortcutEntryList)
