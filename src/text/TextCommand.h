#pragma once

#include "support/Scheduler.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QProcess;

namespace kelto {

// One run of the user's text command: the finished text goes to its standard input, and what it
// prints replaces the text.
//
// The command line is split into arguments the way a shell would quote them, but no shell runs
// unless the user names one ("sh -c '...'"). The command runs in a process group of its own with
// KELTO_LANGUAGE (the dictation locale) and KELTO_TARGET_APP (the target application's
// identifier) in its environment. Whatever happens — the time limit, more than kOutputLimit
// bytes of output, cancel(), destruction — the whole group is killed, so a command that never
// reads its input, never exits or leaves children behind cannot outlive its run.
//
// Everything is asynchronous on the main thread: input is written as the command reads it, output
// read as it comes. The time limit runs on the scheduler.
class TextCommand : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kOutputLimit = 1024 * 1024;

    struct Request {
        QString commandLine;
        QString text;
        QString language;
        QString targetApp;
        double timeoutSeconds = 10;
    };
    // The text to paste: the command's output, or, when it failed, the text it was given and
    // the reason in words.
    struct Outcome {
        bool succeeded = false;
        QString text;
        QString failure;
    };

    // The arguments of a command line, quoted as in a POSIX shell: '...' keeps everything, "..."
    // keeps all but \\, \" and \$ escapes, a backslash outside quotes keeps the next character.
    // Nothing is expanded. None when a quote is not closed.
    static std::optional<QStringList> splitCommandLine(const QString& line);

    explicit TextCommand(Scheduler& scheduler, QObject* parent = nullptr);
    ~TextCommand() override;

    // `done` runs once, later, on the main thread, unless the run is cancelled first.
    void start(const Request& request, std::function<void(const Outcome&)> done);
    // Kills the command; `done` never runs.
    void cancel();
    bool isRunning() const { return process_ != nullptr; }
    // The command's process group while it runs (its id is the command's process id); 0 before.
    qint64 processGroup() const { return processGroup_; }

private:
    void finish(bool succeeded, const QString& text, const QString& failure);
    void onFinished(int exitCode, bool crashed);
    // Kills the group and lets the process object go once it has been reaped.
    void stopProcess();

    Scheduler& scheduler_;
    QProcess* process_ = nullptr;
    qint64 processGroup_ = 0;
    Request request_;
    std::function<void(const Outcome&)> done_;
    QByteArray output_;
    QByteArray errors_;
    TaskHandle timeout_;
};

} // namespace kelto
