// The text command with small real scripts: each outcome, and no process left behind.
#include "text/TextCommand.h"
#include "ProcessGroups.h"
#include "TestEnvironment.h"
#include "VirtualScheduler.h"
#include "Wait.h"
#include "support/Messages.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <optional>

namespace kelto::test {
namespace {

// Runs real processes through TextCommand and checks the Outcome that reaches the callback and the
// process group left behind. start() sends a request and its callback fills `outcome`; finished()
// pumps Qt's events and the virtual scheduler until that happens, and expectNothingLeft() pumps
// the same way until the group is empty. A test that starts a second command must reset `outcome`
// first, or finished() returns the earlier result at once. Timeouts run on the virtual clock, so a
// test passes ten seconds with advance() instead of waiting for them.
class TextCommandTest : public ::testing::Test {
protected:
    // A shell script in the test's folder, run through sh (named, as a user would).
    QString script(const char* body)
    {
        // The counter gives each script of a test its own name (script1.sh, script2.sh), so a
        // later one never overwrites a file that a shell may still be reading.
        const QString path = dir.filePath(QStringLiteral("script%1.sh").arg(++scripts));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(body);
        // The path is joined without quotes, so it must hold no spaces or quote characters, or the
        // command line would split in the wrong place. The file is flushed and closed when `file`
        // goes out of scope, before the caller can start the command.
        return QStringLiteral("sh ") + path;
    }

    void start(const QString& commandLine, const QString& text = QStringLiteral("hello world"))
    {
        TextCommand::Request request;
        request.commandLine = commandLine;
        request.text = text;
        request.language = QStringLiteral("de-DE");
        request.targetApp = QStringLiteral("org.example.Mail");
        // The timeout cases depend on this value: they advance the clock by 10 and expect "10
        // seconds" in the message.
        request.timeoutSeconds = 10;
        command.start(request, [this](const TextCommand::Outcome& o) { outcome = o; });
    }

    // Runs Qt's events (the process's pipes) and the virtual clock's due work until `done`.
    template <typename Pred>
    bool waitUntil(Pred done)
    {
        return test::waitUntil(done, [this] {
            test::runThisThreadsEvents();
            scheduler.runPending();
        });
    }

    const TextCommand::Outcome& finished()
    {
        // EXPECT, because ASSERT cannot be used in a function that returns a value. The empty
        // static Outcome gives the caller something valid to refer to after a failed wait.
        // Otherwise the reference points into `outcome` and dangles once that is reset.
        EXPECT_TRUE(waitUntil([this] { return outcome.has_value(); }));
        static const TextCommand::Outcome none;
        return outcome ? *outcome : none;
    }

    // The command's whole group has ended.
    void expectNothingLeft(qint64 group)
    {
        // A group of 0 means that no process was seen, and an empty count would then prove
        // nothing. ASSERT leaves only this helper, not the calling test.
        ASSERT_GT(group, 0);
        // Polled, since processes that were told to end may still be listed for a moment.
        EXPECT_TRUE(waitUntil([group] { return livingInGroup(group) == 0; })) << "group " << group;
    }

    QTemporaryDir dir;
    int scripts = 0;
    // Must stand above `command`, which takes it in its constructor: members are built in the
    // order of declaration.
    VirtualScheduler scheduler;
    TextCommand command{scheduler};
    std::optional<TextCommand::Outcome> outcome;
};

TEST_F(TextCommandTest, PastesWhatTheCommandPrints)
{
    start(script("tr a-z A-Z\n"));
    ASSERT_TRUE(waitUntil([this] { return command.processGroup() > 0; }));
    // Noted while the command is known to have started, so the last check does not depend on what
    // processGroup() says after the end.
    const qint64 group = command.processGroup();
    const auto& o = finished();
    EXPECT_TRUE(o.succeeded) << o.failure.toStdString();
    // The line break the program adds is not the text's.
    EXPECT_EQ(o.text, QStringLiteral("HELLO WORLD"));
    expectNothingLeft(group);
}

TEST_F(TextCommandTest, GetsTheLanguageAndTargetAndNoShell)
{
    start(script("printf '%s %s ' \"$KELTO_LANGUAGE\" \"$KELTO_TARGET_APP\"; cat\n"));
    EXPECT_EQ(finished().text, QStringLiteral("de-DE org.example.Mail hello world"));

    // Quoted arguments are split as a shell would, but nothing is expanded.
    outcome.reset();
    // No shell stands between here and printf, so it receives the two arguments `a b` and `$HOME`,
    // the second as plain text.
    start(QStringLiteral("printf '%s|%s' 'a b' $HOME"));
    EXPECT_EQ(finished().text, QStringLiteral("a b|$HOME"));
}

TEST(TextCommandLine, SplitsAsAShellQuotesWithoutExpanding)
{
    struct Case {
        const char* line;
        QStringList arguments;
    };
    const Case cases[] = {
        {"sed -e 's/teh/the/g'", {"sed", "-e", "s/teh/the/g"}},
        {"  a   b  ", {"a", "b"}},
        {R"(say "two words" 'and $HOME' \$PATH)", {"say", "two words", "and $HOME", "$PATH"}},
        {R"(x "a \"quoted\" \\ \n" y)", {"x", R"(a "quoted" \ \n)", "y"}},
        {R"(a\ b ''  "")", {"a b", "", ""}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TextCommand::splitCommandLine(QString::fromUtf8(c.line)), c.arguments) << c.line;
    // An unclosed quote yields nullopt, which stays distinct from the empty list of an empty line.
    EXPECT_EQ(TextCommand::splitCommandLine(QStringLiteral("echo 'open")), std::nullopt);
    EXPECT_EQ(TextCommand::splitCommandLine(QStringLiteral("echo \"open")), std::nullopt);
}

TEST_F(TextCommandTest, LineBreaksOfTheTextStay)
{
    // This text ends in a line break of its own, so the output must keep its last one. In the echo
    // test below the text has none, and the break that echo prints is dropped.
    start(QStringLiteral("cat"), QStringLiteral("one\ntwo\n"));
    EXPECT_EQ(finished().text, QStringLiteral("one\ntwo\n"));
}

// A failing command: the text as it was given, and why.
struct FailureCase {
    const char* name;
    const char* body;
    // Part of the failure message, not the whole of it.
    const char* reason;
    double advance = 0; // virtual seconds to let pass once it runs
    int inputBytes = 11;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// FailureCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class TextCommandFailure : public TextCommandTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(TextCommandFailure, PastesTheTextUnchangedAndLeavesNothingBehind)
{
    const FailureCase& c = GetParam();
    const QString text = QString(c.inputBytes, u'x');
    start(script(c.body), text);
    // A short script may be over within one round of events, so an outcome ends this wait too.
    ASSERT_TRUE(waitUntil([this] { return command.processGroup() > 0 || outcome.has_value(); }));
    const qint64 group = command.processGroup();
    // The clock moves only once the command has started, so that the full 10 seconds count against
    // its limit.
    if (c.advance > 0)
        scheduler.advance(c.advance);
    const auto& o = finished();
    EXPECT_FALSE(o.succeeded);
    EXPECT_EQ(o.text, text);
    EXPECT_TRUE(o.failure.contains(QString::fromUtf8(c.reason))) << o.failure.toStdString();
    EXPECT_FALSE(command.isRunning());
    expectNothingLeft(group);
}

// The `cat >/dev/null` cases read all their input first, so only their output can be at fault. The
// 5,000,000 letters are valid UTF-8, which leaves size as the reason, while bytes 377 and 376
// (octal) occur in no UTF-8 text. The 4 << 20 characters are 4,194,304 bytes, more than a pipe
// normally holds, so that write cannot complete.
INSTANTIATE_TEST_SUITE_P(
    Scripts, TextCommandFailure,
    ::testing::Values(
        FailureCase{"sleeps past the limit", "sleep 600\n", "took longer than 10 seconds", 10},
        FailureCase{"never reads and never exits", "exec sleep 600\n", "took longer than 10 seconds", 10, 4 << 20},
        FailureCase{"exits 1", "echo 'it broke' >&2; exit 1\n", "exited with status 1: it broke"},
        FailureCase{"prints nothing", "cat >/dev/null\n", "printed nothing"},
        FailureCase{"prints 5 MB", "head -c 5000000 /dev/zero | tr '\\0' a\n", "printed more than 1 MB"},
        FailureCase{"prints bytes that are not UTF-8", "cat >/dev/null; printf '\\377\\376'\n", "not UTF-8"}));

TEST_F(TextCommandTest, ACommandThatNeverReadsItsInputIsNoTrouble)
{
    // Four megabytes it never reads: nothing waits for the pipe.
    start(script("echo changed\n"), QString(4 << 20, u'x'));
    const auto& o = finished();
    EXPECT_TRUE(o.succeeded) << o.failure.toStdString();
    EXPECT_EQ(o.text, QStringLiteral("changed"));
}

TEST_F(TextCommandTest, ChildrenLeftRunningEndWithTheCommand)
{
    // The background sleep sends its output elsewhere, or it would hold the command's pipe open.
    // Without job control it stays in the script's process group, where expectNothingLeft() can
    // see it.
    start(script("sleep 600 >/dev/null 2>&1 &\necho done\n"));
    ASSERT_TRUE(waitUntil([this] { return command.processGroup() > 0; }));
    const qint64 group = command.processGroup();
    EXPECT_EQ(finished().text, QStringLiteral("done"));
    expectNothingLeft(group);
}

TEST_F(TextCommandTest, CancelEndsTheCommandWithoutAnOutcome)
{
    start(script("cat; sleep 600\n"));
    ASSERT_TRUE(waitUntil([this] { return command.processGroup() > 0; }));
    const qint64 group = command.processGroup();
    command.cancel();
    EXPECT_FALSE(command.isRunning());
    expectNothingLeft(group);
    // Well past the 10 second limit: a timeout still scheduled after cancel() would fire here and
    // set `outcome`.
    scheduler.advance(60);
    QCoreApplication::processEvents();
    EXPECT_FALSE(outcome.has_value());
}

TEST_F(TextCommandTest, DestroyingTheRunEndsTheCommand)
{
    // A separate instance, so it can be destroyed in mid-run while the fixture goes on pumping
    // events; a callback that outlived it would then report a failure.
    auto run = std::make_unique<TextCommand>(scheduler);
    TextCommand::Request request;
    request.commandLine = script("sleep 600\n");
    request.text = QStringLiteral("x");
    run->start(request, [](const TextCommand::Outcome&) { ADD_FAILURE() << "no outcome after destruction"; });
    ASSERT_TRUE(waitUntil([&] { return run->processGroup() > 0; }));
    const qint64 group = run->processGroup();
    run.reset();
    expectNothingLeft(group);
}

TEST_F(TextCommandTest, ACommandThatCannotStartSaysSo)
{
    start(QStringLiteral("/nonexistent/kelto-text-command"));
    const auto& o = finished();
    EXPECT_FALSE(o.succeeded);
    EXPECT_EQ(o.text, QStringLiteral("hello world"));
    // Built with an empty argument and cut by its last character, the message serves as a prefix,
    // so the part that varies is not compared.
    EXPECT_TRUE(o.failure.startsWith(msg::textCommand::notStarted(QString()).chopped(1))) << o.failure.toStdString();

    outcome.reset();
    // Only spaces split into no arguments, which is reported as a command that is not set; the
    // callback still comes.
    start(QStringLiteral("   "));
    EXPECT_EQ(finished().failure, msg::textCommand::notSet);
    outcome.reset();
    start(QStringLiteral("sed 's/a/b/"));
    EXPECT_EQ(finished().failure, msg::textCommand::unclosedQuote);
}

// The examples in docs/: the sed rules run as the user would set them up; the local-model
// script, whose model Debian does not ship, says why it cannot run (and Kelto pastes the text).
TEST_F(TextCommandTest, TheDocumentedExamplesRun)
{
    const QString examples = QStringLiteral(KELTO_SOURCE_DIR "/docs/examples/");
    start(QStringLiteral("sh ") + examples + QStringLiteral("fix-words.sed.sh"),
          QStringLiteral("teh cat  sat, i.e. here"));
    EXPECT_EQ(finished().text, QStringLiteral("the cat sat, i.e., here"));

    outcome.reset();
    // Filled by hand because start() fixes the target app. The same request serves the local-model
    // run below, with the terminal still as its target.
    TextCommand::Request request;
    request.commandLine = QStringLiteral("sh ") + examples + QStringLiteral("fix-words.sed.sh");
    request.text = QStringLiteral("echo “hi” ‘there’");
    request.targetApp = QStringLiteral("org.gnome.Terminal");
    command.start(request, [this](const TextCommand::Outcome& o) { outcome = o; });
    EXPECT_EQ(finished().text, QStringLiteral("echo \"hi\" 'there'"));

    outcome.reset();
    request.commandLine = QStringLiteral("sh ") + examples + QStringLiteral("local-model.sh");
    request.text = QStringLiteral("hello");
    command.start(request, [this](const TextCommand::Outcome& o) { outcome = o; });
    const auto& o = finished();
    EXPECT_FALSE(o.succeeded);
    EXPECT_EQ(o.text, QStringLiteral("hello"));
    EXPECT_TRUE(o.failure.startsWith(msg::textCommand::exited(2, QStringLiteral(" ")).chopped(1)))
        << o.failure.toStdString();
}

} // namespace
} // namespace kelto::test
