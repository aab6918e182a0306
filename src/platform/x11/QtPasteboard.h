#pragma once

#include "platform/Pasteboard.h"
#include "platform/x11/X11Types.h"

namespace kelto::x11 {

class X11Connection;

// The CLIPBOARD selection through QClipboard. An X11 selection holds a single item offered in
// any number of formats, so the item list has at most one entry: its every format and bytes.
// Items written after the first add the formats the first does not have.
//
// The X server ignores a claim on a selection stamped earlier than its current owner's claim,
// and Qt stamps claims with the time of the last X event it saw, which can be long ago in a
// process that mostly sits in the tray. With an X connection, every write first brings Qt's
// clock up to the server's: the time is read on that connection with one round trip and handed
// to Qt directly. No operation runs the event loop, so no queued work, timer or other event
// handler of this thread runs in the middle of a clipboard write.
class QtPasteboard final : public Pasteboard {
public:
    explicit QtPasteboard(X11Connection* x11 = nullptr);
    ~QtPasteboard() override;

    std::optional<QList<PasteboardItem>> items() const override;
    std::optional<QString> string() const override;
    void clearContents() override;
    void setString(const QString& text) override;
    void writeItem(const PasteboardItem& item) override;

private:
    void refreshQtServerTime();

    X11Connection* x11_;
    XWindowId clockWindow_ = 0;
    PasteboardItem written_;
};

} // namespace kelto::x11
