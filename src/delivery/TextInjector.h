#pragma once

#include "delivery/DictationTargetTracker.h"
#include "platform/Pasteboard.h"
#include "platform/Workspace.h"

#include <QObject>
#include <QString>

namespace kelto {

class AccessibilityPermissions;
class PasteKeystroke;
class Scheduler;

// Delivers a finished dictation as if the user had pasted it: announces it for the history, puts
// it on the clipboard, brings the target to the front, sends the paste keystroke 0.18 s later
// and puts the previous clipboard contents back 0.45 s after that.
//
// A keystroke that cannot be sent (no permission to type, no working method, the target's window
// gone) leaves the text on the clipboard, and pasteFailed() says so; the previous contents are
// not put back.
//
// Also owns the target tracker, fed with every application activation from its creation on.
// Main thread only; a paste keeps no state in the injector, so overlapping pastes only share
// the clipboard. The seams may be null (nothing to paste into): then the text is still announced
// and the rest is skipped.
class TextInjector : public QObject {
    Q_OBJECT
public:
    static constexpr double kPasteDelay = 0.18;
    static constexpr double kRestoreDelay = 0.45;

    using Tracker = DictationTargetTracker<RunningApplicationRef>;
    using Snapshot = std::optional<QList<PasteboardItem>>;

    TextInjector(Scheduler& scheduler, Workspace& workspace, Pasteboard* pasteboard, PasteKeystroke& keystroke,
                 AccessibilityPermissions& trust, QObject* parent = nullptr);
    ~TextInjector() override;

    // `keepLineBreaksAtEnds`: a line break said at the start or the end is pasted too.
    void injectText(const QString& text, const RunningApplicationRef& targetApp, bool keepLineBreaksAtEnds = false);

    Tracker& tracker() { return tracker_; }
    // The target for a dictation starting now.
    RunningApplicationRef captureTarget();

signals:
    // `text` goes to the target now, whatever becomes of the paste: the history records it.
    void delivering(const QString& text);
    // The paste into `targetApp` did not happen; its text is on the clipboard. `reason` is for the
    // log. Emitted from the event loop, never from inside the platform's call.
    void pasteFailed(const RunningApplicationRef& targetApp, const QString& reason);

private:
    void simulateCmdVPaste(const Snapshot& snapshot, const QString& text, const RunningApplicationRef& targetApp);
    void reportFailure(const RunningApplicationRef& targetApp, const QString& reason);
    bool isOwnBundle(const RunningApplicationRef& app) const;
    void restorePasteboard(const Snapshot& snapshot, const QString& text);
    bool isOwnApplication(const RunningApplication& app) const;

    Scheduler& scheduler_;
    Workspace& workspace_;
    Pasteboard* pasteboard_;
    PasteKeystroke& keystroke_;
    AccessibilityPermissions& trust_;
    WorkspaceObservation activationObserver_;
    Tracker tracker_;
};

} // namespace kelto
