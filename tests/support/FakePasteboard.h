#pragma once

#include "platform/Pasteboard.h"

namespace kelto::test {

// An in-memory clipboard. `reportsNoItems` makes items() answer none, as an owner that does
// not respond would. `writes` counts writeItem() calls.
class FakePasteboard final : public Pasteboard {
public:
    QList<PasteboardItem> contents;
    bool reportsNoItems = false;
    int writes = 0;

    std::optional<QList<PasteboardItem>> items() const override
    {
        if (reportsNoItems)
            return std::nullopt;
        return contents;
    }
    std::optional<QString> string() const override
    {
        for (const auto& item : contents) {
            const auto it = item.find(kPlainTextPasteboardType);
            if (it != item.end())
                return QString::fromUtf8(*it);
        }
        return std::nullopt;
    }
    void clearContents() override { contents.clear(); }
    void setString(const QString& text) override
    {
        contents.append(PasteboardItem{{kPlainTextPasteboardType, text.toUtf8()}});
        ++writes;
    }
    void writeItem(const PasteboardItem& item) override
    {
        contents.append(item);
        ++writes;
    }
    // What another application copying `text` would leave.
    void copyByUser(const QString& text)
    {
        clearContents();
        contents.append(PasteboardItem{{kPlainTextPasteboardType, text.toUtf8()}});
    }
};

} // namespace kelto::test
