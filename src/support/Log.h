#pragma once

#include <QLoggingCategory>

namespace kelto {

// "<app id>.Startup": start-up timing and stalls.
Q_DECLARE_LOGGING_CATEGORY(lcStartup)

// The application's reverse-DNS identifier; also the fallback when none is configured.
inline constexpr const char* kAppId = KELTO_APP_ID;

} // namespace kelto
