#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace kelto {

// The name the desktop shows for an application: the Name of its desktop entry, found through a
// window's identifiers (a Wayland app id, the parts of an X11 WM_CLASS) as the entry's file name
// or its StartupWMClass; otherwise the first identifier that is not empty; none without one.
std::optional<QString> applicationDisplayName(const QStringList& identifiers);

} // namespace kelto
