#pragma once

#include "platform/Pasteboard.h"

#include <QStringList>

#include <map>
#include <memory>
#include <vector>

struct wl_interface;
struct wl_proxy;

namespace kelto {
class PipeWriter;
} // namespace kelto

namespace kelto::wayland {

class WaylandConnection;

// The clipboard through the compositor's data-control protocol (ext_data_control_manager_v1, else
// zwlr_data_control_manager_v1), for sessions without Xwayland: it reads whatever the selection
// offers, in every format, without a window or the keyboard focus, and can set it at any time.
//
// An X11-style clipboard holds one item in many formats, so the item list has at most one entry.
// Reading asks the owner for each format through a pipe and waits for it on this thread (a
// second per format at most while the owner sends nothing); what this object wrote itself is
// answered from memory. Its own selection is served from the event loop, without blocking on a
// slow reader. Items written after the first add the formats the first does not have. Main
// thread only.
//
// Not for sessions with Xwayland while this process also owns an X11 clipboard: the compositor
// would hand such a read to Xwayland, which asks this very thread, and the read gives up after
// its wait. There the X11 clipboard serves.
class WaylandDataControlPasteboard final : public Pasteboard {
public:
    // Null when the compositor offers no data control or no seat; `error` then says why.
    static std::unique_ptr<WaylandDataControlPasteboard> create(WaylandConnection& connection,
                                                                QString* error = nullptr);
    ~WaylandDataControlPasteboard() override;

    std::optional<QList<PasteboardItem>> items() const override;
    std::optional<QString> string() const override;
    void clearContents() override;
    void setString(const QString& text) override;
    void writeItem(const PasteboardItem& item) override;

    // The interface in use: ext_data_control_manager_v1 or zwlr_data_control_manager_v1.
    QString interfaceName() const;
    // How many times the selection has changed since this object was made (the compositor's
    // first report counts); for waiting on a change.
    int selectionChanges() const { return selectionChanges_; }
    // The formats the current selection offers, as last reported.
    QStringList offeredTypes() const;

    struct Protocol;
    struct Events;

private:
    WaylandDataControlPasteboard(WaylandConnection& connection, const Protocol& protocol);

    void publish();
    void dropOwnSource();
    std::optional<QByteArray> receive(const QString& type) const;
    bool ownsSelection() const;

    WaylandConnection& connection_;
    const Protocol& protocol_;
    wl_proxy* manager_ = nullptr;
    wl_proxy* device_ = nullptr;
    // Offers announced by the compositor and the types each offers, until replaced.
    std::map<wl_proxy*, QStringList> offers_;
    wl_proxy* selection_ = nullptr;
    // Our own sources, each with the formats it serves; only the newest holds the selection.
    std::map<wl_proxy*, PasteboardItem> sources_;
    wl_proxy* ownSource_ = nullptr;
    PasteboardItem written_;
    int selectionChanges_ = 0;
    std::vector<std::unique_ptr<PipeWriter>> writers_;
};

} // namespace kelto::wayland
