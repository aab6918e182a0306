#pragma once

#include <QString>

namespace kelto {

// Where Kelto's log messages go: the systemd journal when the session has one, standard error
// otherwise. Kelto's debug categories are on only with --verbose.
class LogOutput {
public:
    enum class Destination { journal, standardError };

    // The journal when its socket exists and nobody reads standard error at a terminal;
    // QT_FORCE_STDERR_LOGGING (Qt's own switch) keeps standard error.
    static Destination choose(bool journalPresent, bool standardErrorIsTerminal, bool forceStandardError);
    // Reads the three facts from this process and its system.
    static Destination chooseForThisProcess();

    // The logging filter rules for Kelto's categories.
    static QString filterRules(bool verbose);

    // Installs the message handler and the filter rules; call once, early in main.
    static void install(bool verbose);

    // The journal's socket.
    static constexpr const char* kJournalSocket = "/run/systemd/journal/socket";
};

} // namespace kelto
