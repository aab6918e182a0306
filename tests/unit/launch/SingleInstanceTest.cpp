/*
 * Checks where the single-instance lock is placed, what a second copy is told, and which folders
 * and files are refused. Both table tests follow the same path: freshCase() builds new folders and
 * resets the environment, the row's prepare step arranges them, and acquire() is then judged by
 * its outcome and by the files on disk. The order matters, since prepare relies on the paths and
 * variables that freshCase() sets. The first table holds layouts that must yield a lock, the
 * second those that must be refused.
 */
#include "app/SingleInstance.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace kelto;

namespace {

using Kind = SingleInstance::Outcome::Kind;

// Owner given to folders and files in the rows that need root. The expected problem texts spell
// out the same number, so the two must change together.
constexpr uid_t kNobody = 65534;

// The marker text keeps a missing or unreadable file distinct from an empty one, so a comparison
// with expected contents fails visibly.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    // The file is closed when this object goes out of scope, so the bytes are written out before
    // the caller continues. A failed assertion leaves only this helper, not the calling test.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

mode_t modeOf(const QString& path)
{
    // Uses lstat so that a link reports itself and not its target. The mask drops the file type
    // but keeps the sticky and set-id bits; a failure gives 0, which matches neither 0700 nor
    // 0600.
    struct stat st = {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

void makeFolder(const QString& path, mode_t mode)
{
    ASSERT_TRUE(QDir().mkpath(path));
    // An explicit chmod is needed because the umask affects the mode of a newly created folder;
    // this way 0770 or 01777 is set exactly.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// Each case gets its own runtime folder (XDG_RUNTIME_DIR) and temporary folder (TMPDIR, where
// the fallback <tmp>/kelto-<uid> lives); both are restored afterwards.
class SingleInstanceTest : public ::testing::Test {
public:
    void SetUp() override
    {
        savedRuntime = qgetenv("XDG_RUNTIME_DIR");
        savedTmp = qgetenv("TMPDIR");
    }
    void TearDown() override
    {
        qputenv("XDG_RUNTIME_DIR", savedRuntime);
        qputenv("TMPDIR", savedTmp);
    }

    // Fresh folders for one case; XDG_RUNTIME_DIR is left unset.
    void freshCase(const char* name)
    {
        root = test::makeTempDir(QStringLiteral("lock-%1").arg(QLatin1String(name)));
        runtime = root + QStringLiteral("/runtime");
        tmp = root + QStringLiteral("/tmp");
        fallback = tmp + QStringLiteral("/kelto-") + QString::number(::getuid());
        // Creates just the temporary folder. The runtime and fallback folders are left to each
        // row, since their absence is a case of its own.
        QDir().mkpath(tmp);
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", QFile::encodeName(tmp));
    }

    // The file name follows the identifier that the tests pass to SingleInstance; change them
    // together.
    QString lockIn(const QString& folder) const { return folder + QStringLiteral("/org.test.app.lock"); }

    QByteArray savedRuntime, savedTmp;
    QString root, runtime, tmp, fallback;
};

TEST_F(SingleInstanceTest, TakesTheLockInAPrivateFolderAndNamesTheHolderToADuplicate)
{
    struct Case {
        const char* name;
        std::function<void(SingleInstanceTest&)> prepare;
        // A pointer to member, because the table is built before freshCase() has filled in any
        // path; it is resolved inside the loop.
        QString SingleInstanceTest::*lockFolder;
    };
    const Case cases[] = {
        {"private runtime folder",
         [](SingleInstanceTest& t) {
             makeFolder(t.runtime, 0700);
             qputenv("XDG_RUNTIME_DIR", QFile::encodeName(t.runtime));
         },
         &SingleInstanceTest::runtime},
        {"no runtime folder: the fallback is created 0700", [](SingleInstanceTest&) {}, &SingleInstanceTest::fallback},
        {"runtime folder that does not exist",
         [](SingleInstanceTest& t) { qputenv("XDG_RUNTIME_DIR", QFile::encodeName(t.runtime)); },
         &SingleInstanceTest::fallback},
        {"runtime folder open to others is not used",
         [](SingleInstanceTest& t) {
             // Mode 0755 gives others no write access, yet read access alone is enough to pass the
             // folder over in favour of the fallback.
             makeFolder(t.runtime, 0755);
             qputenv("XDG_RUNTIME_DIR", QFile::encodeName(t.runtime));
         },
         &SingleInstanceTest::fallback},
        {"our own fallback from an earlier run", [](SingleInstanceTest& t) { makeFolder(t.fallback, 0700); },
         &SingleInstanceTest::fallback},
        {"a stale lock file from a crashed run",
         [](SingleInstanceTest& t) {
             makeFolder(t.fallback, 0700);
             // Leftover text must not count as a holder: acquiring succeeds and the content is
             // replaced by our own process id.
             writeFile(t.lockIn(t.fallback), "999999999\n");
         },
         &SingleInstanceTest::fallback},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshCase(c.name);
        c.prepare(*this);
        const QString folder = this->*c.lockFolder;
        {
            // The inner scope keeps the first holder alive while the second tries, and ends both
            // before the last attempt checks the release.
            SingleInstance first(QStringLiteral("org.test.app"));
            const auto taken = first.acquire();
            ASSERT_EQ(taken.kind, Kind::acquired) << taken.problem.toStdString();
            EXPECT_EQ(first.lockFilePath(), lockIn(folder));
            // The file holds the decimal process id and a newline, so process 4242 would leave
            // "4242\n".
            EXPECT_EQ(readAll(lockIn(folder)), QByteArray::number(::getpid()) + '\n');
            EXPECT_EQ(modeOf(folder), 0700u);
            EXPECT_EQ(modeOf(lockIn(folder)), 0600u);
            // Matters where the fallback is expected: no lock file may then exist in the runtime
            // folder that was passed over.
            EXPECT_FALSE(QFileInfo::exists(lockIn(runtime)) && folder != runtime) << "lock left in an unsafe folder";

            // A second copy (another open of the same file) is told who holds the lock.
            SingleInstance second(QStringLiteral("org.test.app"));
            const auto duplicate = second.acquire();
            EXPECT_EQ(duplicate.kind, Kind::heldByAnother);
            // Both copies live in this process, so the holder reported to the second one is our
            // own id.
            EXPECT_EQ(duplicate.otherPid, ::getpid());
            EXPECT_EQ(readAll(lockIn(folder)), QByteArray::number(::getpid()) + '\n') << "the duplicate wrote the file";
        }
        // Released with its holder.
        SingleInstance after(QStringLiteral("org.test.app"));
        EXPECT_EQ(after.acquire().kind, Kind::acquired);
    }
}

TEST_F(SingleInstanceTest, RefusesFoldersAndLockFilesThatOthersCouldControl)
{
    struct Case {
        const char* name;
        bool needsRoot; // only root can hand a folder to another user
        std::function<void(SingleInstanceTest&)> prepare;
        // Compared as a substring, so a row can stop before the part that varies, such as the rest
        // of the text after "(mode 0770".
        const char* problem; // part of the description
    };
    const Case cases[] = {
        {"fallback owned by another user", true,
         [](SingleInstanceTest& t) {
             makeFolder(t.fallback, 0700);
             ASSERT_EQ(::chown(QFile::encodeName(t.fallback).constData(), kNobody, kNobody), 0);
         },
         "belongs to another user (uid 65534)"},
        {"fallback owned by another user, runtime folder too", true,
         [](SingleInstanceTest& t) {
             makeFolder(t.runtime, 0700);
             makeFolder(t.fallback, 0700);
             // With both folders handed over, the runtime folder is passed over and the fallback
             // is refused as well, leaving no place for the lock.
             for (const QString& f : {t.runtime, t.fallback})
                 ASSERT_EQ(::chown(QFile::encodeName(f).constData(), kNobody, kNobody), 0);
             qputenv("XDG_RUNTIME_DIR", QFile::encodeName(t.runtime));
         },
         "belongs to another user"},
        {"group-writable fallback", false, [](SingleInstanceTest& t) { makeFolder(t.fallback, 0770); },
         "is open to other users (mode 0770"},
        {"world-writable sticky fallback", false, [](SingleInstanceTest& t) { makeFolder(t.fallback, 01777); },
         "is open to other users (mode 01777"},
        {"world-readable fallback", false, [](SingleInstanceTest& t) { makeFolder(t.fallback, 0705); },
         "is open to other users (mode 0705"},
        {"fallback is a symbolic link to a private folder", false,
         [](SingleInstanceTest& t) {
             // The target is private and ours, so the refusal can only come from the link itself.
             makeFolder(t.root + QStringLiteral("/elsewhere"), 0700);
             ASSERT_TRUE(QFile::link(t.root + QStringLiteral("/elsewhere"), t.fallback));
         },
         "is a symbolic link"},
        {"fallback is a file", false, [](SingleInstanceTest& t) { writeFile(t.fallback, "x"); }, "is not a folder"},
        {"lock file planted as a symbolic link", false,
         [](SingleInstanceTest& t) {
             makeFolder(t.fallback, 0700);
             ASSERT_TRUE(QFile::link(t.root + QStringLiteral("/victim"), t.lockIn(t.fallback)));
         },
         "is a symbolic link"},
        {"lock file planted as a symbolic link in the runtime folder", false,
         [](SingleInstanceTest& t) {
             // The folder passes its own checks here, so a bad lock file inside it ends in refusal
             // and not in a move to the fallback.
             makeFolder(t.runtime, 0700);
             ASSERT_TRUE(QFile::link(t.root + QStringLiteral("/victim"), t.lockIn(t.runtime)));
             qputenv("XDG_RUNTIME_DIR", QFile::encodeName(t.runtime));
         },
         "is a symbolic link"},
        {"lock file owned by another user", true,
         [](SingleInstanceTest& t) {
             // A private folder of our own isolates the cause: the owner of the lock file is what
             // gets refused.
             makeFolder(t.fallback, 0700);
             writeFile(t.lockIn(t.fallback), "1\n");
             ASSERT_EQ(::chown(QFile::encodeName(t.lockIn(t.fallback)).constData(), kNobody, kNobody), 0);
         },
         "belongs to another user (uid 65534)"},
    };
    const bool asRoot = ::getuid() == 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Skips one row and goes on; GTEST_SKIP would end the whole test and lose the rows that
        // need no special rights.
        if (c.needsRoot && !asRoot) {
            std::printf("[ SKIPPED  ] %s: needs root to hand a folder to another user\n", c.name);
            continue;
        }
        freshCase(c.name);
        // Written after freshCase() has set the root and before prepare links to it, so a write
        // through the planted link would change this text.
        writeFile(root + QStringLiteral("/victim"), "precious\n");
        c.prepare(*this);

        SingleInstance instance(QStringLiteral("org.test.app"));
        const auto outcome = instance.acquire();
        ASSERT_EQ(outcome.kind, Kind::unsafe);
        EXPECT_TRUE(outcome.problem.contains(QLatin1String(c.problem))) << outcome.problem.toStdString();
        // The problem must contain a path below this row's own root, so the user can tell which
        // folder or file to look at.
        EXPECT_TRUE(outcome.problem.contains(root + QLatin1Char('/')))
            << "names the place: " << outcome.problem.toStdString();
        EXPECT_EQ(readAll(root + QStringLiteral("/victim")), QByteArray("precious\n")) << "wrote through a link";
        const QString message = SingleInstance::unsafeMessage(outcome.problem);
        EXPECT_TRUE(message.contains(outcome.problem));
        // A refusal must not read like the duplicate notice, since no other copy is known to be
        // running.
        EXPECT_NE(message, SingleInstance::duplicateMessage(0));
    }
}

TEST_F(SingleInstanceTest, TheDuplicateLineIsUnchanged)
{
    // Compares the complete line, so a change in wording or punctuation fails; the id appears as
    // plain digits without grouping.
    EXPECT_EQ(SingleInstance::duplicateMessage(4242),
              QStringLiteral("Another instance of Velarin is already running (PID: 4242). Terminating duplicate."));
}

} // namespace
