#pragma once

#include "models/WhisperModel.h"

#include <QString>

#include <optional>

namespace kelto {

// What lets an interrupted download continue: a small record in id + ".resume" (the address,
// the server's validator, the byte count) describing the body already received in
// id + ".partial". Both live in the model folder and are named from the catalogue id only.
struct ResumeRecord {
    QString url;
    QString validator; // a strong ETag or a Last-Modified date, sent back as If-Range
    qint64 bytes = 0;

    bool operator==(const ResumeRecord&) const = default;

    QByteArray encode() const;
    static std::optional<ResumeRecord> decode(const QByteArray& bytes);
};

class ResumeData {
public:
    ResumeData(const QString& folder, const WhisperModel& model);

    QString recordPath() const { return recordPath_; }
    QString partialPath() const { return partialPath_; }

    // The record when it is readable and its partial body holds at least the recorded bytes. A
    // record that cannot be read is moved aside (see setCorruptFileAside) rather than left to be
    // replaced.
    std::optional<ResumeRecord> load() const;
    // Atomic replace of the record; errors are ignored by callers, the text is for the log.
    bool save(const ResumeRecord& record, QString* error = nullptr) const;
    // Deletes the record and its partial body, ignoring errors.
    void discard() const;
    void discardRecord() const;
    bool hasRecord() const;

private:
    QString recordPath_;
    QString partialPath_;
};

} // namespace kelto
