/*
 * Converts history entries to and from their stored JSON, and their timestamps to and from
 * QDateTime. Decoding is strict and all or nothing: decodeItem() checks one element, and a single
 * rejected element makes decode() return nothing. A caller therefore never mistakes a partly read
 * history for a complete one.
 */
#include "history/DictationHistoryItem.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace kelto {

// The subtraction is done in whole milliseconds before the division. 2001-01-01 00:00:01.500 UTC
// is 978307201500 ms, less 978307200000 gives 1500, so 1.5 is stored. Earlier dates come out
// negative.
double DictationHistoryItem::timestampFor(const QDateTime& date)
{
    return static_cast<double>(date.toMSecsSinceEpoch() - kReferenceDateUnixSeconds * 1000) / 1000.0;
}

// Rounds to the nearest millisecond, because the product can land just below the whole number and
// truncation would lose one.
QDateTime DictationHistoryItem::date() const
{
    // In UTC without a Qt::TimeSpec argument: Qt 6.8 deprecates it and Qt 6.4 has no other form.
    return QDateTime::fromMSecsSinceEpoch(kReferenceDateUnixSeconds * 1000 + std::llround(timestamp * 1000.0)).toUTC();
}

QByteArray DictationHistoryItem::encode(const QList<DictationHistoryItem>& items)
{
    QJsonArray array;
    for (const auto& item : items) {
        QJsonObject object;
        object.insert(QStringLiteral("id"), item.id.toString(QUuid::WithoutBraces).toUpper());
        object.insert(QStringLiteral("text"), item.text);
        object.insert(QStringLiteral("timestamp"), item.timestamp);
        object.insert(QStringLiteral("wordCount"), item.wordCount);
        array.append(object);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

namespace {

// Unknown extra members are ignored.
std::optional<DictationHistoryItem> decodeItem(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue id = object.value(QLatin1String("id"));
    const QJsonValue text = object.value(QLatin1String("text"));
    const QJsonValue timestamp = object.value(QLatin1String("timestamp"));
    const QJsonValue wordCount = object.value(QLatin1String("wordCount"));
    if (!id.isString() || !text.isString() || !timestamp.isDouble() || !wordCount.isDouble())
        return std::nullopt;
    // An integer member must hold a whole number that fits.
    const double count = wordCount.toDouble();
    // JSON numbers arrive as doubles: 3.0 passes, 2.5 does not. The limit lies just under 2^53,
    // where doubles still hold every whole number exactly, so the cast to qint64 loses nothing.
    if (!std::isfinite(count) || std::trunc(count) != count || std::fabs(count) > 9.0e15)
        return std::nullopt;
    const double seconds = timestamp.toDouble();
    if (!std::isfinite(seconds))
        return std::nullopt;
    // QUuid also reads the form in braces, which has 38 characters; the length check admits only
    // the plain one.
    const QString idText = id.toString();
    if (idText.size() != 36)
        return std::nullopt;
    // Malformed text yields a null UUID, so a null result is accepted only for the text that
    // spells it out.
    const QUuid uuid = QUuid::fromString(idText);
    if (uuid.isNull() && idText != QLatin1String("00000000-0000-0000-0000-000000000000"))
        return std::nullopt;
    return DictationHistoryItem{uuid, text.toString(), seconds, static_cast<qint64>(count)};
}

} // namespace

// An empty array gives an empty list, which is not the same as no result.
std::optional<QList<DictationHistoryItem>> DictationHistoryItem::decode(const QByteArray& data)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QList<DictationHistoryItem> items;
    const QJsonArray array = document.array();
    items.reserve(array.size());
    for (const QJsonValue& value : array) {
        auto item = decodeItem(value);
        if (!item)
            return std::nullopt;
        items.append(*item);
    }
    return items;
}

} // namespace kelto
