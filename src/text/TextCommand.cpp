/*
 * Runs an external program over a text and reports either its output or the original text with a
 * reason for the failure. start() splits the command line, launches the process and hooks up its
 * signals; from there the run ends by normal exit, failed start, too much output or the time
 * limit, and each of these goes through finish(), which hands over the callback at most once.
 * cancel() and the destructor drop the callback first and then kill the process. The process
 * object is detached from this one before it is killed, so that it can be reaped later without
 * calling back.
 */
#include "text/TextCommand.h"
#include "support/Messages.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringDecoder>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>
#include <utility>

namespace kelto {

namespace {

// Caps the stored error output, of which only the first line is reported. Further output is still
// read, then dropped, so `errors_` never grows beyond this and the remaining room never turns
// negative.
constexpr qsizetype kErrorLimit = 4096;

// A negative id addresses the whole process group. Zero must be kept out: kill() would then signal
// the group of this application itself.
void killGroup(qint64 group)
{
    if (group > 0)
        ::kill(-static_cast<pid_t>(group), SIGKILL);
}

// Trimming first skips leading blank lines, so the result is the first line that says something,
// or empty if there is none.
QString firstLine(const QByteArray& bytes)
{
    const QString text = QString::fromUtf8(bytes).trimmed();
    return text.section(u'\n', 0, 0).trimmed();
}

} // namespace

std::optional<QStringList> TextCommand::splitCommandLine(const QString& line)
{
    enum class Quote { none, single, double_ };
    QStringList arguments;
    QString current;
    // Tells an empty argument from no argument: '' sets it without adding a character, so an empty
    // string is still appended.
    bool inArgument = false;
    Quote quote = Quote::none;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        switch (quote) {
        case Quote::single:
            if (c == u'\'')
                quote = Quote::none;
            else
                current += c;
            break;
        case Quote::double_:
            if (c == u'"') {
                // A backslash before any other character is kept along with it: "a\b" in double
                // quotes stays a\b, while "a\$b" becomes a$b.
                quote = Quote::none;
            } else if (c == u'\\' && i + 1 < line.size() && QStringView(u"\\\"$`\n").contains(line[i + 1])) {
                current += line[++i];
            } else {
                current += c;
            }
            break;
        // A quote does not end an argument, only white space does: x"b c"d is the single argument
        // xb cd. A backslash at the very end of the line is kept as a character.
        case Quote::none:
            if (c.isSpace()) {
                if (inArgument)
                    arguments.append(std::exchange(current, QString()));
                inArgument = false;
                break;
            }
            inArgument = true;
            if (c == u'\'')
                quote = Quote::single;
            else if (c == u'"')
                quote = Quote::double_;
            else if (c == u'\\' && i + 1 < line.size())
                current += line[++i];
            else
                current += c;
            break;
        }
    }
    if (quote != Quote::none)
        return std::nullopt;
    if (inArgument)
        arguments.append(current);
    // An empty or blank line gives an empty list, not nullopt; start() reports the two cases with
    // different reasons.
    return arguments;
}

TextCommand::TextCommand(Scheduler& scheduler, QObject* parent) : QObject(parent), scheduler_(scheduler) {}

TextCommand::~TextCommand()
{
    done_ = nullptr;
    stopProcess();
}

void TextCommand::start(const Request& request, std::function<void(const Outcome&)> done)
{
    // Ends an earlier run, whose callback is dropped. This has to come before `processGroup_` is
    // reset below, because killing the old group needs its id.
    cancel();
    request_ = request;
    done_ = std::move(done);
    output_.clear();
    errors_.clear();
    processGroup_ = 0;

    const std::optional<QStringList> split = splitCommandLine(request.commandLine);
    if (!split || split->isEmpty()) {
        const QString reason = split ? msg::textCommand::notSet : msg::textCommand::unclosedQuote;
        // Later, as every outcome: the caller may still be setting up.
        timeout_ = scheduler_.postAfter(this, 0, [this, reason] { finish(false, request_.text, reason); });
        return;
    }
    const QStringList& arguments = *split;

    // Without a parent on purpose: after a kill the process object has to outlive this one until
    // the process has been reaped.
    process_ = new QProcess();
    QProcess* process = process_;
    process->setProgram(arguments.first());
    process->setArguments(arguments.mid(1));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KELTO_LANGUAGE"), request.language);
    environment.insert(QStringLiteral("KELTO_TARGET_APP"), request.targetApp);
    process->setProcessEnvironment(environment);
    // A group of its own, so that its children can be ended with it.
    process->setChildProcessModifier([] { ::setsid(); });

    // setsid() makes the child the leader of its own group, so its process id is also the group
    // id. Until this signal the id is 0 and stopProcess() kills the process alone.
    connect(process, &QProcess::started, this, [this, process] { processGroup_ = process->processId(); });
    connect(process, &QProcess::readyReadStandardOutput, this, [this, process] {
        output_ += process->readAllStandardOutput();
        if (output_.size() > kOutputLimit) {
            stopProcess();
            finish(false, request_.text, msg::textCommand::tooMuchOutput);
        }
    });
    connect(process, &QProcess::readyReadStandardError, this, [this, process] {
        const QByteArray more = process->readAllStandardError();
        errors_ += more.left(kErrorLimit - errors_.size());
    });
    connect(process, &QProcess::finished, this,
            [this](int exitCode, QProcess::ExitStatus status) { onFinished(exitCode, status == QProcess::CrashExit); });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        // Other errors are left to the remaining handlers: a crash, for one, also emits
        // finished(). A failed start does not, so it has to be reported here.
        if (error != QProcess::FailedToStart)
            return;
        const QString reason = process->errorString();
        stopProcess();
        finish(false, request_.text, msg::textCommand::notStarted(reason));
    });

    process->start(QIODevice::ReadWrite);
    if (!process_)
        return; // failed to start, already reported
    // Buffered and written as the command reads; a command that never reads holds nothing up.
    process->write(request.text.toUtf8());
    // Closes the input once the buffered text is written, so a command that reads to the end of
    // its input gets to finish.
    process->closeWriteChannel();
    const double limit = request.timeoutSeconds;
    timeout_ = scheduler_.postAfter(this, limit, [this, limit] {
        stopProcess();
        finish(false, request_.text, msg::textCommand::tookTooLong(limit));
    });
}

void TextCommand::cancel()
{
    done_ = nullptr;
    stopProcess();
}

void TextCommand::stopProcess()
{
    timeout_.cancel();
    QProcess* process = process_;
    if (!process)
        return;
    process_ = nullptr;
    // Must come before the kill, or the end of the killed process would be handled as a result of
    // the run.
    process->disconnect(this);
    if (processGroup_ > 0)
        killGroup(processGroup_);
    else
        process->kill();
    // Reaped without waiting here: the object goes once the process has ended.
    if (process->state() == QProcess::NotRunning) {
        // No finished() will come any more, so the deletion is scheduled directly. In the other
        // case the connection below has the process as its own receiver and works even if this
        // object is gone by then.
        process->deleteLater();
        return;
    }
    connect(process, &QProcess::finished, process, &QObject::deleteLater);
}

void TextCommand::onFinished(int exitCode, bool crashed)
{
    timeout_.cancel();
    QProcess* process = process_;
    if (!process)
        return;
    // Takes what arrived since the last read signal. This can push the output over the limit,
    // which is why the size is checked again further down.
    output_ += process->readAllStandardOutput();
    errors_ += process->readAllStandardError().left(kErrorLimit - errors_.size());
    process_ = nullptr;
    process->disconnect(this);
    process->deleteLater();
    // Children it left running go with it.
    killGroup(processGroup_);

    const QString& input = request_.text;
    // Checked before the exit code, which means nothing after a crash.
    if (crashed) {
        finish(false, input, msg::textCommand::stoppedUnexpectedly);
        return;
    }
    // Output printed before a failing exit is discarded; the user keeps the original text.
    if (exitCode != 0) {
        const QString detail = firstLine(errors_);
        finish(false, input, msg::textCommand::exited(exitCode, detail));
        return;
    }
    if (output_.size() > kOutputLimit) {
        finish(false, input, msg::textCommand::tooMuchOutput);
        return;
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder(output_);
    if (decoder.hasError()) {
        finish(false, input, msg::textCommand::notUtf8);
        return;
    }
    // Blank output counts as a failure, so a command that prints nothing does not wipe out the
    // text.
    if (text.trimmed().isEmpty()) {
        finish(false, input, msg::textCommand::printedNothing);
        return;
    }
    // Programs end their output with a line break the text did not have.
    if (!input.endsWith(u'\n') && text.endsWith(u'\n')) {
        // Takes off one line break, "\n" or "\r\n": "abc\n\n" becomes "abc\n". Input that ended
        // with a line break itself leaves the output untouched.
        text.chop(1);
        if (text.endsWith(u'\r'))
            text.chop(1);
    }
    finish(true, text, QString());
}

// The callback is moved out before it runs, so it may call start() again without its new callback
// being cleared, and a second finish() finds nothing to call. `text` may refer to `request_`; the
// Outcome holds a copy, so a new request does not change it.
void TextCommand::finish(bool succeeded, const QString& text, const QString& failure)
{
    timeout_.cancel();
    auto done = std::move(done_);
    done_ = nullptr;
    // `done` may end this object: nothing after it.
    if (done)
        done(Outcome{succeeded, text, failure});
}

} // namespace kelto
