// Random resume records through the resume-data reader: raw bytes, and records built from the
// input and then damaged, beside partial bodies of random length. Fails on any crash or
// sanitizer report, on a record that does not survive being written and read again, on a
// record accepted with a validator that could not go back into a request header or with more
// bytes than its body holds, and when a record that cannot be read is not set aside byte for
// byte.
//
//   build-fuzz/tests/fuzz_resume -runs=1000000 corpus/
#include "FuzzFiles.h"
#include "models/ResumeData.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <array>

namespace {

using kelto::ResumeData;
using kelto::ResumeRecord;

void require(bool condition, const char* what)
{
    if (!condition)
        kelto::fuzz::fail("fuzz_resume", what);
}

QJsonValue takeValue(FuzzedDataProvider& input)
{
    switch (input.ConsumeIntegralInRange<int>(0, 5)) {
    case 0:
        return QString::number(input.ConsumeIntegralInRange<qint64>(-2, 300));
    case 1:
        return QString::number(input.ConsumeIntegral<qint64>());
    case 2:
        return QString::fromUtf8(input.ConsumeRandomLengthString(40));
    case 3:
        return input.ConsumeIntegralInRange<int>(0, 3);
    case 4:
        return QJsonValue(QJsonValue::Null);
    default:
        return input.ConsumeFloatingPoint<double>();
    }
}

QByteArray buildRecord(FuzzedDataProvider& input)
{
    static const std::array<const char*, 5> names{"version", "url", "validator", "bytes", "other"};
    QJsonObject o;
    o.insert(QStringLiteral("version"), 1);
    o.insert(QStringLiteral("url"), QStringLiteral("http://127.0.0.1:8080/m.bin"));
    o.insert(QStringLiteral("validator"), QStringLiteral("\"etag-1\""));
    o.insert(QStringLiteral("bytes"), QStringLiteral("100"));
    const int changes = input.ConsumeIntegralInRange<int>(0, 4);
    for (int i = 0; i < changes; ++i) {
        const QString name = QLatin1String(names[input.ConsumeIntegralInRange<size_t>(0, names.size() - 1)]);
        if (input.ConsumeIntegralInRange<int>(0, 4) == 0)
            o.remove(name);
        else
            o.insert(name, takeValue(input));
    }
    QByteArray bytes = QJsonDocument(o).toJson(QJsonDocument::Compact);
    if (input.ConsumeIntegralInRange<int>(0, 3) == 0)
        bytes.truncate(input.ConsumeIntegralInRange<qsizetype>(0, bytes.size()));
    return bytes;
}

bool sendable(const QString& validator)
{
    for (QChar c : validator)
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return false;
    return !validator.isEmpty();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const qint64 partialBytes = input.ConsumeBool() ? input.ConsumeIntegralInRange<qint64>(0, 300) : -1; // -1: none
    QByteArray bytes;
    switch (input.ConsumeIntegralInRange<int>(0, 7)) {
    case 0: // larger than any record may be
        bytes = QByteArray(64 * 1024 + input.ConsumeIntegralInRange<int>(-2, 2), ' ') +
            QByteArray::fromStdString(input.ConsumeRemainingBytesAsString());
        break;
    case 1:
    case 2:
    case 3:
        bytes = QByteArray::fromStdString(input.ConsumeRemainingBytesAsString());
        break;
    default:
        bytes = buildRecord(input);
        break;
    }

    const auto decoded = ResumeRecord::decode(bytes);
    if (decoded) {
        require(ResumeRecord::decode(decoded->encode()) == decoded, "a record changed when written and read again");
        require(sendable(decoded->validator), "a validator that cannot go back into a request header");
        require(decoded->bytes >= 0 && !decoded->url.isEmpty(), "an impossible record was accepted");
    }

    kelto::fuzz::emptyScratchFolder();
    const kelto::WhisperModel model{QStringLiteral("m"), QStringLiteral("M"), true, 300, QString(64, QLatin1Char('a'))};
    const ResumeData resume(kelto::fuzz::scratchFolder(), model);
    kelto::fuzz::writeFile(resume.recordPath(), bytes);
    if (partialBytes >= 0)
        kelto::fuzz::writeFile(resume.partialPath(), QByteArray(partialBytes, 'x'));

    const auto loaded = resume.load();
    const bool readable = decoded && bytes.size() <= 64 * 1024;
    if (loaded) {
        require(readable && loaded == decoded, "load accepted what the reader rejects");
        require(partialBytes >= loaded->bytes, "a record promising more than its body holds");
    }
    const QStringList aside = kelto::fuzz::filesStartingWith(QStringLiteral("m.resume.corrupt-"));
    if (readable) {
        require(aside.isEmpty() && resume.hasRecord(), "a readable record was moved");
    } else {
        require(!resume.hasRecord(), "an unreadable record was left to be written over");
        require(aside.size() == 1, "an unreadable record was not set aside");
        require(kelto::fuzz::readFile(kelto::fuzz::scratchFolder() + QLatin1Char('/') + aside.first()) == bytes,
                "the set-aside copy differs");
    }
    return 0;
}
