#pragma once

#include <QString>

namespace kelto::dbus {

// The well-known name, the object and its interface: one name for all three, as is usual.
inline const QString kServiceName = QStringLiteral(KELTO_APP_ID);
inline const QString kObjectPath = QStringLiteral("/org/kelto/Kelto");
inline const QString kInterface = QStringLiteral(KELTO_APP_ID);
// The error a refused command answers with; its message is the reason.
inline const QString kRefusedError = QStringLiteral(KELTO_APP_ID ".Error.Refused");

} // namespace kelto::dbus
