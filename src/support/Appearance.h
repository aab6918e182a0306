#pragma once

namespace kelto {

// The colours of every window: the light or the dark palette, or the desktop's own.
enum class Appearance { system, light, dark };

} // namespace kelto
