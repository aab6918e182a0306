#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace kelto {

// One pasted dictation. `timestamp` is kept as stored: seconds since 2001-01-01 00:00:00 UTC,
// with its fraction, so that a stored value reads back and writes out unchanged.
struct DictationHistoryItem {
    QUuid id;
    QString text;
    double timestamp = 0.0;
    qint64 wordCount = 0;

    static constexpr qint64 kReferenceDateUnixSeconds = 978307200; // 2001-01-01T00:00:00Z

    static double timestampFor(const QDateTime& date);
    QDateTime date() const;

    bool operator==(const DictationHistoryItem& other) const = default;

    // The stored form: a compact UTF-8 JSON array of objects with exactly the members "id"
    // (upper-case canonical UUID), "text", "timestamp" (number) and "wordCount" (integer).
    static QByteArray encode(const QList<DictationHistoryItem>& items);
    // None unless every element has all four members with the right types.
    static std::optional<QList<DictationHistoryItem>> decode(const QByteArray& data);
};

} // namespace kelto
