/*
 * Defines the start-up logging category, named after the application id.
 */
#include "support/Log.h"

namespace kelto {

Q_LOGGING_CATEGORY(lcStartup, KELTO_APP_ID ".Startup")

} // namespace kelto
