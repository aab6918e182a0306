#include "platform/linux/QtPasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace kelto::linux_platform {

namespace {

QClipboard* clipboard() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr; }

} // namespace

std::optional<QList<PasteboardItem>> QtPasteboard::items() const
{
    QClipboard* board = clipboard();
    const QMimeData* data = board ? board->mimeData(QClipboard::Clipboard) : nullptr;
    if (!data)
        return std::nullopt;
    PasteboardItem item;
    for (const QString& format : data->formats()) {
        const QByteArray bytes = data->data(format);
        if (!bytes.isNull())
            item.insert(format, bytes);
    }
    if (item.isEmpty())
        return QList<PasteboardItem>{};
    return QList<PasteboardItem>{item};
}

std::optional<QString> QtPasteboard::string() const
{
    QClipboard* board = clipboard();
    const QMimeData* data = board ? board->mimeData(QClipboard::Clipboard) : nullptr;
    if (!data || !data->hasText())
        return std::nullopt;
    return data->text();
}

void QtPasteboard::clearContents()
{
    written_.clear();
    if (QClipboard* board = clipboard())
        board->clear(QClipboard::Clipboard);
}

void QtPasteboard::setString(const QString& text)
{
    written_.clear();
    if (QClipboard* board = clipboard())
        board->setText(text, QClipboard::Clipboard);
}

void QtPasteboard::writeItem(const PasteboardItem& item)
{
    for (auto it = item.cbegin(); it != item.cend(); ++it) {
        if (!written_.contains(it.key()))
            written_.insert(it.key(), it.value());
    }
    QClipboard* board = clipboard();
    if (!board)
        return;
    auto* data = new QMimeData;
    for (auto it = written_.cbegin(); it != written_.cend(); ++it)
        data->setData(it.key(), it.value());
    // Qt offers other X clients plain text (UTF8_STRING) from "text/plain" only.
    if (!written_.contains(QStringLiteral("text/plain")) && written_.contains(kPlainTextPasteboardType))
        data->setData(QStringLiteral("text/plain"), written_.value(kPlainTextPasteboardType));
    board->setMimeData(data, QClipboard::Clipboard);
}

} // namespace kelto::linux_platform
