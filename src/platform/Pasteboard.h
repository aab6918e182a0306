#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace kelto {

// One pasteboard item: every type it offers (a MIME type string) mapped to its bytes.
using PasteboardItem = QMap<QString, QByteArray>;

// The plain-text type written for dictated text.
inline const QString kPlainTextPasteboardType = QStringLiteral("text/plain;charset=utf-8");

// The names under which other programs ask a clipboard for plain text; the first is Kelto's.
inline const QStringList& plainTextPasteboardTypes()
{
    static const QStringList types = {kPlainTextPasteboardType, QStringLiteral("text/plain"),
                                      QStringLiteral("UTF8_STRING"), QStringLiteral("STRING"), QStringLiteral("TEXT")};
    return types;
}

// X11 selection targets that describe the selection rather than hold its content.
inline bool isPasteboardMetaType(const QString& type)
{
    return type == QLatin1String("TARGETS") || type == QLatin1String("MULTIPLE") ||
        type == QLatin1String("TIMESTAMP") || type == QLatin1String("SAVE_TARGETS");
}

// The general pasteboard (the CLIPBOARD selection on X11). Items keep their order.
// Main thread only.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;
    // The current items in order; none when the pasteboard reports no item list at all (on X11:
    // the owner did not answer). Types whose data cannot be read are left out of an item.
    virtual std::optional<QList<PasteboardItem>> items() const = 0;
    // The plain-text string, if the pasteboard holds one.
    virtual std::optional<QString> string() const = 0;
    virtual void clearContents() = 0;
    // Writes `text` as the plain-text type only.
    virtual void setString(const QString& text) = 0;
    // Appends one item after the ones already written since the last clearContents().
    virtual void writeItem(const PasteboardItem& item) = 0;
};

} // namespace kelto
