#pragma once

#include "platform/Pasteboard.h"

namespace kelto::linux_platform {

// The CLIPBOARD selection through QClipboard. An X11 selection holds a single item offered in
// any number of formats, so the item list has at most one entry: its every format and bytes.
// Items written after the first add the formats the first does not have.
class QtPasteboard final : public Pasteboard {
public:
    std::optional<QList<PasteboardItem>> items() const override;
    std::optional<QString> string() const override;
    void clearContents() override;
    void setString(const QString& text) override;
    void writeItem(const PasteboardItem& item) override;

private:
    PasteboardItem written_;
};

} // namespace kelto::linux_platform
