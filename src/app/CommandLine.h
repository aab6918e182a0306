#pragma once

#include <QString>
#include <QStringList>

namespace kelto {

// Kelto's own command-line options. Arguments it does not know are left to the rest of the
// program (Qt's own options, for instance).
struct CommandLine {
    // A command for the running instance.
    enum class Remote { none, toggle, start, stop, cancel, status };

    Remote remote = Remote::none;
    bool verbose = false;
    bool help = false;
    // --check-engine MODEL AUDIO: load the Whisper engine from this installation, decode a
    // 16 kHz mono WAV file with the model, say which backends ran and what was read, and exit.
    // For checking an installation (on other processors too); not in the usage text.
    bool checkEngine = false;
    QString checkModel;
    QString checkAudio;
    // Set when the arguments cannot be obeyed (two commands at once); says why.
    QString error;

    static CommandLine parse(const QStringList& arguments);
    static CommandLine parse(int argc, char** argv);

    // The usage text printed by --help.
    static QString usage();
    // "Toggle", "Start", ...: the remote method's name.
    static QString methodName(Remote remote);
};

} // namespace kelto
