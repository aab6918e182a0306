/*
 * Keeps the record that lets an interrupted transfer continue, beside the partial body it
 * describes. save() writes the JSON from encode() through an atomic replace. load() reads a
 * bounded amount, lets decode() check the fields, and then compares the byte count with the
 * partial file. The object itself holds just two paths, so the files are the state and each call
 * sees them as they are at that moment.
 */
#include "models/ResumeData.h"

#include "support/AtomicFile.h"
#include "support/UniqueFd.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

#include <fcntl.h>
#include <unistd.h>

namespace kelto {

namespace {
Q_LOGGING_CATEGORY(lcResume, KELTO_APP_ID ".Models")
constexpr int kRecordVersion = 1;
constexpr qint64 kMaxRecordBytes = 64 * 1024;
} // namespace

QByteArray ResumeRecord::encode() const
{
    QJsonObject o;
    o.insert(QStringLiteral("version"), kRecordVersion);
    o.insert(QStringLiteral("url"), url);
    o.insert(QStringLiteral("validator"), validator);
    o.insert(QStringLiteral("bytes"), QString::number(bytes)); // exact beyond 2^53
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<ResumeRecord> ResumeRecord::decode(const QByteArray& bytes)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    // A missing or non-numeric version reads as 0, so it is refused like a foreign version.
    if (o.value(QStringLiteral("version")).toInt() != kRecordVersion)
        return std::nullopt;
    ResumeRecord record;
    record.url = o.value(QStringLiteral("url")).toString();
    record.validator = o.value(QStringLiteral("validator")).toString();
    bool ok = false;
    // A bare JSON number turns into an empty string here and fails the conversion: "500" in quotes
    // is accepted, 500 without them is not.
    record.bytes = o.value(QStringLiteral("bytes")).toString().toLongLong(&ok);
    if (!ok || record.bytes < 0 || record.url.isEmpty() || record.validator.isEmpty())
        return std::nullopt;
    // The validator goes back into a request header.
    for (QChar c : record.validator)
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return std::nullopt;
    return record;
}

ResumeData::ResumeData(const QString& folder, const WhisperModel& model)
    : recordPath_(folder + QLatin1Char('/') + model.resumeFileName()),
      partialPath_(folder + QLatin1Char('/') + model.partialFileName())
{
}

std::optional<ResumeRecord> ResumeData::load() const
{
    QFile file(recordPath_);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // One byte past the limit is enough to tell a full record from an oversized one: 65536 bytes
    // pass, while a longer file yields 65537 and is refused without reading the rest.
    const QByteArray bytes = file.read(kMaxRecordBytes + 1);
    file.close();
    auto record = bytes.size() > kMaxRecordBytes ? std::nullopt : ResumeRecord::decode(bytes);
    if (!record) {
        // Kept for a look, never written over; the download starts from the first byte.
        const QString aside = setCorruptFileAside(recordPath_);
        qCWarning(lcResume).noquote() << "Unreadable resume data" << recordPath_
                                      << (aside.isEmpty() ? QStringLiteral("could not be moved aside")
                                                          : QStringLiteral("moved aside to ") + aside);
        return std::nullopt;
    }
    // The body may be ahead of the record but not behind it: with 1000 recorded bytes, a partial
    // file of 1200 passes and one of 900 does not. isFile() follows links, hence the separate link
    // test. The record stays in place on this path.
    const QFileInfo partial(partialPath_);
    if (!partial.isFile() || partial.isSymLink() || partial.size() < record->bytes)
        return std::nullopt;
    return record;
}

bool ResumeData::save(const ResumeRecord& record, QString* error) const
{
    return writeFileAtomically(recordPath_, record.encode(), 0644, error);
}

// The record goes first. If the process stops between the two steps, a body without a record is
// left, and load() treats that as nothing to resume.
void ResumeData::discard() const
{
    discardRecord();
    QFile::remove(partialPath_);
}

void ResumeData::discardRecord() const
{
    // Made durable at once: a record that came back after a power loss could describe a
    // partial body that has since been started again.
    if (QFile::remove(recordPath_)) {
        // A removal is a change to the directory, so the folder is what gets flushed.
        const UniqueFd folder(::open(QFile::encodeName(QFileInfo(recordPath_).absolutePath()).constData(),
                                     O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder)
            ::fsync(folder.get());
    }
}

// Tells only that the file exists; load() can still return none for it.
bool ResumeData::hasRecord() const { return QFileInfo(recordPath_).isFile(); }

} // namespace kelto
