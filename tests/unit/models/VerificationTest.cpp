/*
 * Checks the two pieces that decide whether bytes on disk can be used: verification of a complete
 * model file, and the resume record that describes a partial one. Verification returns no value
 * for a match and otherwise a text for the user. Records are tested first as plain encoding and
 * decoding, then through ResumeData, which ties a record to its partial body in the same folder.
 * The tests write real files in temporary folders and compute the expected digests separately with
 * Qt.
 */
#include "models/ModelVerification.h"
#include "models/ResumeData.h"
#include "support/Messages.h"

#include "TestEnvironment.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <gtest/gtest.h>

using namespace kelto;

namespace {

// The fixed seed gives the same bytes on every run, so a failure can be repeated. The buffer may
// start uninitialised because the loop fills every byte.
QByteArray randomBytes(qint64 size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(generator.generate() & 0xff);
    return bytes;
}

// Returns void because a failing ASSERT leaves the function with a plain return. The file is
// closed at the end of the scope, so a reader that opens it afterwards finds all the bytes.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Gives 64 lower-case hex digits, the form verify() expects: the same digest in upper case is
// rejected below.
QString sha256Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

TEST(ModelVerification, ChecksSizeBeforeDigest)
{
    const QString dir = test::makeTempDir(QStringLiteral("verify"));
    // Spans several 1 MiB chunks and ends in a partial one.
    const QByteArray content = randomBytes(3 * ModelVerification::kChunkBytes + 5, 7);
    const QString digest = sha256Hex(content);
    const QString path = dir + QStringLiteral("/model.bin");
    writeFile(path, content);

    struct Case {
        const char* what;
        qint64 bytes;
        QString digest;
        std::optional<QString> result;
    };
    QString upper = digest.toUpper();
    QString oneOff = digest;
    // Changes the last of the 64 digits to one that surely differs: '0' becomes '1', anything else
    // becomes '0'. A comparison that stops early would miss it.
    oneOff[63] = oneOff[63] == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
    const Case cases[] = {
        {"exact", content.size(), digest, std::nullopt},
        {"one byte short of the expected size", content.size() + 1, digest, msg::models::incomplete},
        {"one byte more than the expected size", content.size() - 1, digest, msg::models::incomplete},
        // Size first: a wrong size with a wrong digest still reads as incomplete.
        {"wrong size and digest", content.size() + 1, oneOff, msg::models::incomplete},
        {"last digit differs", content.size(), oneOff, msg::models::verificationFailed},
        {"upper-case digest", content.size(), upper, msg::models::verificationFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The file stays the same in all cases and only the expectation varies. A file one byte
        // short is therefore tested by asking for content.size() + 1.
        EXPECT_EQ(ModelVerification::verify(path, c.bytes, c.digest), c.result);
    }
}

TEST(ModelVerification, DigestMatchesAnIndependentHashForEdgeSizes)
{
    const QString dir = test::makeTempDir(QStringLiteral("verify-sizes"));
    // The edges of reading in chunks: nothing to read, a single byte, exactly one full chunk, and
    // a full chunk followed by one more byte.
    for (qint64 size : {qint64(0), qint64(1), ModelVerification::kChunkBytes, ModelVerification::kChunkBytes + 1}) {
        SCOPED_TRACE(size);
        const QByteArray content = randomBytes(size, static_cast<quint32>(size + 1));
        const QString path = dir + QStringLiteral("/f-%1.bin").arg(size);
        writeFile(path, content);
        EXPECT_EQ(ModelVerification::sha256OfFile(path).hex, sha256Hex(content));
        // A size of 0 is no special case: an empty file passes when 0 bytes and the digest of
        // empty input are expected.
        EXPECT_EQ(ModelVerification::verify(path, size, sha256Hex(content)), std::nullopt);
    }
}

TEST(ModelVerification, MissingFileOrFolderReportsThePlatformError)
{
    const QString dir = test::makeTempDir(QStringLiteral("verify-missing"));
    const auto missing =
        ModelVerification::verify(dir + QStringLiteral("/absent.bin"), 10, QString(64, QLatin1Char('0')));
    ASSERT_TRUE(missing.has_value());
    // This is the system's own error text, so the check assumes messages in English.
    EXPECT_TRUE(missing->contains(QStringLiteral("No such file"))) << missing->toStdString();
    // A folder in place of the file is never a complete model.
    EXPECT_EQ(ModelVerification::verify(dir, 4096, QString(64, QLatin1Char('0'))), msg::models::incomplete);
}

TEST(ResumeRecord, RoundTripsAndRejectsWhatCannotBeSentBack)
{
    // The count is 9007199254740993, the first whole number a double cannot hold. Passed through
    // one it would come back as 9007199254740992, and the comparison would fail.
    const ResumeRecord record{QStringLiteral("http://127.0.0.1:1/-/m.bin"), QStringLiteral("\"abc-1\""),
                              (qint64(1) << 53) + 1};
    EXPECT_EQ(ResumeRecord::decode(record.encode()), record);

    // The first samples are not JSON objects. The others break one rule each: the version must be
    // 1, URL and validator must not be empty, and the byte count must be a number that is not
    // negative.
    const QByteArray bad[] = {
        "",
        "not json",
        "[]",
        R"({"version":2,"url":"u","validator":"v","bytes":"1"})",
        R"({"version":1,"url":"","validator":"v","bytes":"1"})",
        R"({"version":1,"url":"u","validator":"","bytes":"1"})",
        R"({"version":1,"url":"u","validator":"v","bytes":"-4"})",
        R"({"version":1,"url":"u","validator":"v","bytes":"x"})",
        // A line break in the validator would split the request header.
        R"({"version":1,"url":"u","validator":"v\r\nX-Evil: 1","bytes":"1"})",
    };
    for (const QByteArray& b : bad)
        EXPECT_FALSE(ResumeRecord::decode(b).has_value()) << b.toStdString();
}

TEST(ResumeData, RecordNeedsItsPartialBody)
{
    const QString dir = test::makeTempDir(QStringLiteral("resume"));
    WhisperModel model{QStringLiteral("m"), QStringLiteral("M"), true, 100, QString(64, QLatin1Char('a'))};
    ResumeData data(dir, model);
    EXPECT_EQ(data.recordPath(), dir + QStringLiteral("/m.resume"));
    const ResumeRecord record{QStringLiteral("u"), QStringLiteral("\"v\""), 40};
    // Saving does not ask for a body; only load() requires one of at least the recorded length,
    // here 40 bytes.
    ASSERT_TRUE(data.save(record));
    EXPECT_FALSE(data.load().has_value()) << "no partial body";
    writeFile(data.partialPath(), QByteArray(39, 'x'));
    // The short body only makes the record unusable for now. It must stay on disk, because the
    // next load succeeds without another save.
    EXPECT_FALSE(data.load().has_value()) << "partial body shorter than recorded";
    writeFile(data.partialPath(), QByteArray(41, 'x'));
    // More bytes than recorded are fine, as a body may have grown since the record was written.
    // The result still says 40, so the 41st byte does not count.
    EXPECT_EQ(data.load(), record);
    data.discard();
    EXPECT_FALSE(QFile::exists(data.recordPath()));
    EXPECT_FALSE(QFile::exists(data.partialPath()));
}

TEST(ResumeData, AnUnreadableRecordIsSetAsideNeverOverwritten)
{
    const QString dir = test::makeTempDir(QStringLiteral("resume-corrupt"));
    WhisperModel model{QStringLiteral("m"), QStringLiteral("M"), true, 100, QString(64, QLatin1Char('a'))};
    ResumeData data(dir, model);
    const ResumeRecord good{QStringLiteral("u"), QStringLiteral("\"v\""), 40};
    // A record can be broken in its form or just in its values: the one with "-1" is well-formed
    // JSON and is still set aside. The last sample is 65537 bytes long, one more than 64 KiB.
    const QByteArray corruptions[] = {
        "",
        "{\"version\":1,\"url\":\"u\",\"valid",
        "\x00\xff\xfe garbage",
        R"({"version":1,"url":"u","validator":"v","bytes":"-1"})",
        QByteArray(64 * 1024 + 1, ' '),
    };
    // Names of the copies from earlier rounds. The copy made in the current round is the one name
    // not yet in this list.
    QStringList kept;
    for (const QByteArray& corrupt : corruptions) {
        SCOPED_TRACE(corrupt.left(40).toStdString());
        // The body is longer than the 40 bytes of the good record, so a failed load can only be
        // due to the record itself.
        writeFile(data.partialPath(), QByteArray(50, 'x'));
        writeFile(data.recordPath(), corrupt);
        EXPECT_FALSE(data.load().has_value());
        EXPECT_FALSE(data.hasRecord()) << "an unreadable record stays where the next save writes";

        const QStringList aside = QDir(dir).entryList({QStringLiteral("m.resume.corrupt-*")}, QDir::Files, QDir::Name);
        // One more copy must exist after each round: one after the first, two after the second. If
        // two copies got the same name, the count would fall behind.
        ASSERT_EQ(aside.size(), kept.size() + 1) << "an earlier copy was replaced";
        QString added;
        for (const QString& name : aside)
            if (!kept.contains(name))
                added = name;
        QFile file(dir + QLatin1Char('/') + added);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), corrupt);
        kept << added;

        // The next save writes a fresh record and leaves the copy alone.
        ASSERT_TRUE(data.save(good));
        EXPECT_EQ(data.load(), good);
        // The first read left the position at the end of the file, so it is rewound before the
        // copy is compared again.
        file.seek(0);
        EXPECT_EQ(file.readAll(), corrupt);
    }
    // A record whose body went missing is not corrupt: it is simply not used.
    QFile::remove(data.partialPath());
    EXPECT_FALSE(data.load().has_value());
    // The good record saved in the last round is still in place: a missing body neither deletes it
    // nor moves it aside.
    EXPECT_TRUE(data.hasRecord());
}

} // namespace
