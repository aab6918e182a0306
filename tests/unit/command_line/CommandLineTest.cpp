// The command line, where the log goes, and the login entry.
#include "TestEnvironment.h"

#include "app/CommandLine.h"
#include "app/LogOutput.h"
#include "platform/LoginItem.h"
#include "support/Messages.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace kelto::test {
namespace {

using Remote = CommandLine::Remote;

TEST(CommandLineTest, ReadsKeltosOwnOptionsAndLeavesOthersAlone)
{
    struct Case {
        // Leaves out the program name, which the loop below puts in front.
        QStringList arguments;
        Remote remote;
        bool verbose;
        bool help;
        bool error;
    };
    // With two different commands the first one stays in remote: "--start" and then "--stop" gives
    // start together with an error.
    const std::vector<Case> cases{
        {{}, Remote::none, false, false, false},
        {{"--toggle"}, Remote::toggle, false, false, false},
        {{"--start"}, Remote::start, false, false, false},
        {{"--stop"}, Remote::stop, false, false, false},
        {{"--cancel"}, Remote::cancel, false, false, false},
        {{"--status"}, Remote::status, false, false, false},
        {{"--verbose"}, Remote::none, true, false, false},
        {{"--verbose", "--start"}, Remote::start, true, false, false},
        {{"--help"}, Remote::none, false, true, false},
        {{"-h"}, Remote::none, false, true, false},
        // The same command twice is still one command; two different ones are a mistake.
        {{"--stop", "--stop"}, Remote::stop, false, false, false},
        {{"--start", "--stop"}, Remote::start, false, false, true},
        // Qt's own options and unknown words are not Kelto's business.
        {{"-platform", "offscreen", "--toggled", "toggle"}, Remote::none, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        // The parser passes over its first element, so a program name has to come first; without
        // it the option under test would be ignored.
        const CommandLine line = CommandLine::parse(QStringList{"kelto"} + c.arguments);
        EXPECT_EQ(line.remote, c.remote);
        EXPECT_EQ(line.verbose, c.verbose);
        EXPECT_EQ(line.help, c.help);
        // Only the presence of an error is compared here; the wording is checked once, after the
        // loop.
        EXPECT_EQ(!line.error.isEmpty(), c.error) << line.error.toStdString();
    }
    // The message names the two commands in the order they were given.
    EXPECT_EQ(CommandLine::parse(QStringList{"kelto", "--start", "--cancel"}).error,
              msg::remote::oneCommandAtATime("--start", "--cancel"));
    // The program's own name is never an option.
    EXPECT_EQ(CommandLine::parse(QStringList{"--toggle"}).remote, Remote::none);
}

TEST(CommandLineTest, EngineCheckTakesAModelAndAnAudioFile)
{
    // The check option takes the next two elements, "m.bin" and "--start", so no remote command is
    // left over. "--verbose" stands before it and is read as usual.
    const CommandLine line =
        CommandLine::parse(QStringList{"kelto", "--verbose", "--check-engine", "m.bin", "--start"});
    EXPECT_TRUE(line.checkEngine);
    EXPECT_EQ(line.checkModel, "m.bin");
    // What follows the option is its argument, even when it looks like a command.
    EXPECT_EQ(line.checkAudio, "--start");
    EXPECT_EQ(line.remote, Remote::none);
    EXPECT_TRUE(line.verbose);
    // No argument and one argument are both too few, and both give the same message.
    for (const QStringList& incomplete :
         {QStringList{"kelto", "--check-engine"}, {"kelto", "--check-engine", "m.bin"}}) {
        const CommandLine bad = CommandLine::parse(incomplete);
        EXPECT_EQ(bad.error, msg::remote::checkEngineArguments);
    }
}

TEST(LogOutputTest, TheJournalOnlyWhenItIsThereAndNobodyWatchesATerminal)
{
    using D = LogOutput::Destination;
    struct Case {
        bool journal, terminal, forced;
        D expected;
    };
    // The journal is expected only in the first row. Each of the other rows changes one thing: no
    // journal, a terminal, or forced output, and that alone is enough to send the log to standard
    // error.
    for (const Case& c : std::vector<Case>{{true, false, false, D::journal},
                                           {false, false, false, D::standardError},
                                           {true, true, false, D::standardError},
                                           {true, false, true, D::standardError}}) {
        SCOPED_TRACE(testing::Message() << c.journal << c.terminal << c.forced);
        EXPECT_EQ(LogOutput::choose(c.journal, c.terminal, c.forced), c.expected);
    }
}

TEST(LogOutputTest, DebugMessagesOfKeltosCategoriesOnlyWhenVerbose)
{
    // Both categories are created before any rules are set. Qt applies new rules to the categories
    // it already knows, so the same two objects can be asked again in each pass.
    QLoggingCategory kelto("org.kelto.Kelto.Remote");
    QLoggingCategory other("org.example.Library");
    // The second false comes after true, so it also shows that debug output goes off again.
    for (const bool verbose : {false, true, false}) {
        QLoggingCategory::setFilterRules(LogOutput::filterRules(verbose));
        EXPECT_EQ(kelto.isDebugEnabled(), verbose);
        EXPECT_TRUE(kelto.isInfoEnabled());
        EXPECT_TRUE(kelto.isWarningEnabled());
        EXPECT_TRUE(other.isDebugEnabled()) << "other libraries keep Qt's rules";
    }
    // Filter rules hold for the whole process, so they are dropped here before other tests run.
    QLoggingCategory::setFilterRules(QString());
}

// Points XDG_CONFIG_HOME at a temporary folder, so that the tests write their autostart entry
// there and not into the settings of whoever runs them.
class LoginItemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        config = makeTempDir("autostart");
        saved = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", config.toUtf8());
    }
    void TearDown() override { qputenv("XDG_CONFIG_HOME", saved); }
    QString read() const
    {
        // A file that cannot be opened reads as an empty string, so the checks on its content fail
        // with a plain message.
        QFile f(LoginItem::path());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    QString config;
    QByteArray saved;
};

TEST_F(LoginItemTest, WritesAndRemovesTheAutostartEntry)
{
    EXPECT_EQ(LoginItem::path(), config + "/autostart/org.kelto.Kelto.desktop");
    EXPECT_FALSE(LoginItem::isEnabled());
    EXPECT_TRUE(LoginItem::setEnabled(false)) << "removing an absent entry is fine";

    // The assertion stops the test here on failure, because everything down to the removal needs
    // the written file.
    ASSERT_TRUE(LoginItem::setEnabled(true)); // the autostart folder does not exist yet
    EXPECT_TRUE(LoginItem::isEnabled());
    const QString entry = read();
    EXPECT_TRUE(entry.startsWith("[Desktop Entry]\nType=Application\nName=Kelto\n")) << entry.toStdString();
    EXPECT_TRUE(entry.contains("\nIcon=org.kelto.Kelto\n"));
    // The entry starts the running program, which here is the test binary itself. The line breaks
    // on both sides make the whole line match.
    EXPECT_TRUE(entry.contains(QStringLiteral("\nExec=") + QCoreApplication::applicationFilePath() + "\n"))
        << entry.toStdString();

    ASSERT_TRUE(LoginItem::setEnabled(false));
    EXPECT_FALSE(QFile::exists(LoginItem::path()));
    EXPECT_FALSE(LoginItem::isEnabled());
}

TEST_F(LoginItemTest, AnEntrySwitchedOffByTheDesktopCountsAsOff)
{
    // The file stays in place in both passes; one appended key is enough for isEnabled() to report
    // false.
    for (const char* off : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
        ASSERT_TRUE(LoginItem::setEnabled(true));
        QFile f(LoginItem::path());
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(QByteArray(off) + "\n");
        // QFile buffers what is written, so the file is closed before isEnabled() reads it.
        f.close();
        EXPECT_FALSE(LoginItem::isEnabled()) << off;
    }
}

TEST(LoginItemEntryTest, PathsWithSpacesOrQuotesAreQuotedForTheDesktopEntry)
{
    struct Case {
        QString path, exec;
    };
    // The third path is escaped twice. Quoting puts one backslash before the quote and the dollar
    // sign, and the desktop entry's own string rules then double each backslash, so a"b becomes
    // a\\"b in the file.
    for (const Case& c : std::vector<Case>{{"/usr/bin/kelto", "Exec=/usr/bin/kelto"},
                                           {"/opt/my apps/kelto", "Exec=\"/opt/my apps/kelto\""},
                                           {"/opt/a\"b$c/kelto", "Exec=\"/opt/a\\\\\"b\\\\$c/kelto\""}}) {
        SCOPED_TRACE(c.path.toStdString());
        // The line break right after exec also proves that the plain path in the first row gets no
        // quotes.
        EXPECT_TRUE(LoginItem::entry(c.path).contains("\n" + c.exec + "\n")) << LoginItem::entry(c.path).toStdString();
    }
}

} // namespace
} // namespace kelto::test
