/*
 * Turns the argument list into a CommandLine value in one pass from left to right, without acting
 * on it. Problems do not stop the pass: they are written to `error` beside whatever else was read,
 * so a caller has to look at `error` before obeying `remote`. Unknown arguments are passed over
 * without a complaint.
 */
#include "app/CommandLine.h"
#include "support/Messages.h"

#include <array>
#include <utility>

namespace kelto {

namespace {

// Each option is "--" plus the lower-case methodName of its command; the conflict message in parse
// rebuilds the option that way, so a new entry must keep to it.
constexpr std::array<std::pair<const char*, CommandLine::Remote>, 5> kCommands{{
    {"--toggle", CommandLine::Remote::toggle},
    {"--start", CommandLine::Remote::start},
    {"--stop", CommandLine::Remote::stop},
    {"--cancel", CommandLine::Remote::cancel},
    {"--status", CommandLine::Remote::status},
}};

} // namespace

CommandLine CommandLine::parse(const QStringList& arguments)
{
    CommandLine line;
    // The first argument is the program.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("--verbose")) {
            line.verbose = true;
            continue;
        }
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            line.help = true;
            continue;
        }
        if (argument == QLatin1String("--check-engine")) {
            line.checkEngine = true;
            // Both operands must exist: in `kelto --check-engine M A` the size is 4 and i is 1, so
            // 3 < 4 holds and i moves on to A. They are taken as they stand, even if they look
            // like options. With only one operand the error is set, and that operand is then
            // parsed as an ordinary argument.
            if (i + 2 < arguments.size()) {
                line.checkModel = arguments[i + 1];
                line.checkAudio = arguments[i + 2];
                i += 2;
            } else {
                line.error = msg::remote::checkEngineArguments;
            }
            continue;
        }
        for (const auto& [name, remote] : kCommands) {
            if (argument != QLatin1String(name))
                continue;
            // Repeating a command is accepted, but a different one is an error and the first is
            // kept: `--start --stop` leaves `remote` at start with a message naming both. A later
            // error replaces an earlier one.
            if (line.remote != Remote::none && line.remote != remote)
                line.error =
                    msg::remote::oneCommandAtATime(QStringLiteral("--") + methodName(line.remote).toLower(), argument);
            else
                line.remote = remote;
        }
    }
    return line;
}

CommandLine CommandLine::parse(int argc, char** argv)
{
    QStringList arguments;
    // The program name at index 0 is copied too, because the other overload starts reading at
    // index 1.
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return parse(arguments);
}

QString CommandLine::methodName(Remote remote)
{
    // Without a default label, compilers that check enum switches can point out a command added to
    // Remote but not here. `none` falls through to the null string.
    switch (remote) {
    case Remote::toggle:
        return QStringLiteral("Toggle");
    case Remote::start:
        return QStringLiteral("Start");
    case Remote::stop:
        return QStringLiteral("Stop");
    case Remote::cancel:
        return QStringLiteral("Cancel");
    case Remote::status:
        return QStringLiteral("Status");
    case Remote::none:
        break;
    }
    return QString();
}

QString CommandLine::usage()
{
    return QStringLiteral("Usage: kelto [--verbose]\n"
                          "       kelto --toggle | --start | --stop | --cancel | --status\n"
                          "\n"
                          "Without a command, starts Kelto (or says that it already runs).\n"
                          "\n"
                          "Commands for the running Kelto:\n"
                          "  --toggle   start a dictation, or end the running one and paste its text\n"
                          "             (the toggle shortcut); starts Kelto when it is not running\n"
                          "  --start    start a dictation; starts Kelto when it is not running\n"
                          "  --stop     end the running dictation and paste its text\n"
                          "  --cancel   end the running dictation without pasting\n"
                          "  --status   print the dictation's state\n"
                          "Bind --start to a key press and --stop to its release for push-to-talk.\n"
                          "\n"
                          "Exit status: 0 done, 1 refused (the reason is printed), 2 Kelto is not running.\n"
                          "\n"
                          "Options:\n"
                          "  --verbose  log debug messages too\n"
                          "  --help     show this text\n");
}

} // namespace kelto
