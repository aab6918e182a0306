/*
 * Holds the two null-service methods that need more than a header one-liner: the process id, which
 * Qt knows without any desktop, and the refused paste.
 */
#include "platform/NullPlatformServices.h"

#include <QCoreApplication>
#include <QLoggingCategory>

namespace kelto {

namespace {
Q_LOGGING_CATEGORY(lcPlatform, "org.kelto.Kelto.Platform")
} // namespace

qint64 NullWorkspace::currentProcessIdentifier() const { return QCoreApplication::applicationPid(); }

// Calls `done` before returning; an empty reason still counts as a failure, since
// PasteResult::failed() puts in a default text.
void NullPasteKeystroke::postPasteKeystroke(Completion done)
{
    qCWarning(lcPlatform, "The paste keystroke was not sent: %s", qPrintable(reason_));
    tell(done, PasteResult::failed(reason_));
}

} // namespace kelto
