/*
 * Sends Qt's log messages to the systemd journal, or leaves them with the handler already in
 * place. The install step sets the category filter for both cases, then has the facts about this
 * process gathered and passed to choose, which depends on nothing but its arguments. When the
 * journal is chosen, toJournal becomes the message handler and the one it replaces is kept as the
 * fallback for messages the journal does not accept.
 */
#include "app/LogOutput.h"

#include "support/Log.h"

#include <QByteArray>
#include <QLoggingCategory>

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-journal.h>

namespace kelto {

namespace {

// Process-wide: Qt has one message handler per process.
QtMessageHandler g_previousHandler = nullptr;

int journalPriority(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return LOG_DEBUG;
    case QtInfoMsg:
        return LOG_INFO;
    case QtWarningMsg:
        return LOG_WARNING;
    case QtCriticalMsg:
        return LOG_CRIT;
    case QtFatalMsg:
        return LOG_ALERT;
    }
    // Reached only by a value outside the cases above.
    return LOG_INFO;
}

void toJournal(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const QByteArray text = message.toUtf8();
    const char* category = context.category ? context.category : "default";
    // Each field is a format followed by its argument, and nullptr ends the list. The message goes
    // through %s, so a text such as "50% done" is not read as a format. Null context strings are
    // replaced first, since %s needs a real string.
    const int sent =
        sd_journal_send("MESSAGE=%s", text.constData(), "PRIORITY=%d", journalPriority(type), "SYSLOG_IDENTIFIER=kelto",
                        "QT_CATEGORY=%s", category, "CODE_FILE=%s", context.file ? context.file : "", "CODE_LINE=%d",
                        context.line, "CODE_FUNC=%s", context.function ? context.function : "", nullptr);
    // A journal that went away: the message is not lost.
    if (sent < 0 && g_previousHandler)
        g_previousHandler(type, context, message);
}

} // namespace

LogOutput::Destination LogOutput::choose(bool journalPresent, bool standardErrorIsTerminal, bool forceStandardError)
{
    if (forceStandardError || !journalPresent || standardErrorIsTerminal)
        return Destination::standardError;
    return Destination::journal;
}

LogOutput::Destination LogOutput::chooseForThisProcess()
{
    struct stat st = {};
    const bool journal = ::stat(kJournalSocket, &st) == 0 && S_ISSOCK(st.st_mode);
    // An unset or non-numeric variable reads as 0, which means not forced.
    const bool forced = qEnvironmentVariableIntValue("QT_FORCE_STDERR_LOGGING") != 0;
    return choose(journal, ::isatty(STDERR_FILENO) == 1, forced);
}

QString LogOutput::filterRules(bool verbose)
{
    // Only the debug level is named, so info, warnings and errors keep their settings whatever
    // verbose is.
    return QStringLiteral(KELTO_APP_ID ".*.debug=%1").arg(verbose ? QStringLiteral("true") : QStringLiteral("false"));
}

void LogOutput::install(bool verbose)
{
    QLoggingCategory::setFilterRules(filterRules(verbose));
    if (chooseForThisProcess() == Destination::journal)
        g_previousHandler = qInstallMessageHandler(toJournal);
}

} // namespace kelto
