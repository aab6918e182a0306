/*
 * Teaches QtDBus to marshal the portals' shortcut entries and unpacks a list of them from a
 * variant. The stream operators define the wire layout, registration hands them to QtDBus, and
 * shortcutEntries() depends on both.
 */
#include "platform/portal/PortalTypes.h"

#include <QDBusMetaType>

namespace kelto::portal {

QDBusArgument& operator<<(QDBusArgument& argument, const ShortcutEntry& entry)
{
    argument.beginStructure();
    argument << entry.id << entry.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, ShortcutEntry& entry)
{
    argument.beginStructure();
    argument >> entry.id >> entry.properties;
    argument.endStructure();
    return argument;
}

void registerPortalTypes()
{
    static const bool registered = [] {
        qDBusRegisterMetaType<ShortcutEntry>();
        qDBusRegisterMetaType<ShortcutEntryList>();
        return true;
    }();
    Q_UNUSED(registered);
}

ShortcutEntryList shortcutEntries(const QVariant& value)
{
    registerPortalTypes();
    if (value.userType() == qMetaTypeId<ShortcutEntryList>())
        return value.value<ShortcutEntryList>();
    if (value.userType() == qMetaTypeId<QDBusArgument>()) {
        const auto argument = value.value<QDBusArgument>();
        // The signature is checked before extraction, because the operators can only decode this
        // exact layout; any other shape yields an empty list.
        if (argument.currentSignature() != QLatin1String("a(sa{sv})"))
            return {};
        ShortcutEntryList entries;
        argument >> entries;
        return entries;
    }
    return {};
}

} // namespace kelto::portal
