#pragma once

#include "platform/Pasteboard.h"

#include <QDBusObjectPath>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <vector>

namespace kelto {
class PipeWriter;
} // namespace kelto

namespace kelto::portal {

class PortalRemoteDesktop;

// The clipboard through the desktop portal (org.freedesktop.portal.Clipboard), for sessions where
// nothing else reaches it (GNOME without Xwayland: mutter offers no data control). The portal
// serves it only to a remote-desktop session that asked for it before its start, so this rides on
// the session that sends the paste keys, which asks for it once this object exists.
//
// Like an X11 clipboard it holds one item in many formats. Reading asks the portal for each
// format the owner offers (SelectionOwnerChanged names them) and reads the pipe it hands back on
// this thread (a second per format at most while the owner sends nothing); what this object wrote
// itself is answered from memory (the desktop refuses a session's read of its own selection). Writing offers the formats (SetSelection) and answers each SelectionTransfer from the
// event loop through a pipe the portal hands out (SelectionWrite, then SelectionWriteDone).
// Main thread only.
class PortalClipboard final : public QObject, public Pasteboard {
    Q_OBJECT
public:
    explicit PortalClipboard(std::shared_ptr<PortalRemoteDesktop> session, QObject* parent = nullptr);
    ~PortalClipboard() override;

    std::optional<QList<PasteboardItem>> items() const override;
    std::optional<QString> string() const override;
    void clearContents() override;
    void setString(const QString& text) override;
    void writeItem(const PasteboardItem& item) override;

    // Why the clipboard cannot serve once the session has started without it; nothing while the
    // session starts, or when it has the clipboard.
    std::optional<QString> failure() const;
    // Whether the clipboard can be read and written now.
    bool isUsable() const;

private Q_SLOTS:
    void onSelectionOwnerChanged(const QDBusObjectPath& session, const QVariantMap& options);
    void onSelectionTransfer(const QDBusObjectPath& session, const QString& mimeType, uint serial);

private:
    // Forgets what belonged to an earlier session (the session is started again after a decline).
    void followSession() const;
    std::optional<QByteArray> read(const QString& type) const;
    void publish();
    void finishTransfer(uint serial, bool success);
    QByteArray bytesFor(const QString& type) const;

    std::shared_ptr<PortalRemoteDesktop> session_;
    // The session whose selection the members below describe.
    mutable QString sessionHandle_;
    // Whether this session owns the selection, and the formats of the owner when it does not
    // (nothing: not reported yet).
    mutable bool owns_ = false;
    mutable std::optional<QStringList> offered_;
    // SetSelection calls not answered yet: an owner change reported meanwhile happened before.
    int pendingSets_ = 0;
    PasteboardItem written_;
    std::vector<std::unique_ptr<PipeWriter>> writers_;
};

} // namespace kelto::portal
