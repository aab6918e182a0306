/*
 * Runs a paste as a chain of scheduled steps: injectText() fills the clipboard,
 * simulateCmdVPaste() sends the keystroke, restorePasteboard() puts the old contents back. The
 * snapshot, the text and the target travel in the lambda captures from step to step. Any failure
 * after the clipboard is filled ends the chain in reportFailure(), which leaves the clipboard
 * alone. The tracker is fed separately by activations and is read when a dictation asks for its
 * target.
 */
#include "delivery/TextInjector.h"

#include "platform/AccessibilityPermissions.h"
#include "platform/PasteKeystroke.h"
#include "support/Log.h"
#include "support/Messages.h"
#include "support/Scheduler.h"
#include "text/LineBreaks.h"

namespace kelto {

TextInjector::TextInjector(Scheduler& scheduler, Workspace& workspace, Pasteboard* pasteboard,
                           PasteKeystroke& keystroke, AccessibilityPermissions& trust, QObject* parent)
    : QObject(parent), scheduler_(scheduler), workspace_(workspace), pasteboard_(pasteboard), keystroke_(keystroke),
      trust_(trust),
      tracker_([this](const RunningApplicationRef& app) { return app && isOwnApplication(*app); },
               [](const RunningApplicationRef& app) {
                   return app && !app->isTerminated() && app->activationPolicy() == ActivationPolicy::regular;
               })
{
    // Seeds the tracker with the application already in front, so a dictation started before the
    // first activation can still find a target.
    if (auto front = workspace_.frontmostApplication())
        tracker_.recordActivation(front);
    // The observation ends with this injector.
    activationObserver_ = workspace_.observeActivations([this](const RunningApplicationRef& app) {
        if (app)
            tracker_.recordActivation(app);
    });
}

TextInjector::~TextInjector() = default;

// An application without a process identifier counts as foreign.
bool TextInjector::isOwnApplication(const RunningApplication& app) const
{
    const auto pid = app.processIdentifier();
    return pid && *pid == workspace_.currentProcessIdentifier();
}

// A null front application must become an empty optional. Passed on as a null handle, it would
// look like an unavailable external application and clear the tracker's record instead of falling
// back to it. The result is null when there is no target.
RunningApplicationRef TextInjector::captureTarget()
{
    std::optional<RunningApplicationRef> frontmost;
    if (auto front = workspace_.frontmostApplication())
        frontmost = std::move(front);
    return tracker_.capture(frontmost).value_or(nullptr);
}

void TextInjector::injectText(const QString& text, const RunningApplicationRef& targetApp, bool keepLineBreaksAtEnds)
{
    // The second trim only tests for content: a text of nothing but line breaks is dropped even
    // when line breaks at the ends are kept.
    const QString trimmed = keepLineBreaksAtEnds ? trimmedKeepingLineBreaks(text) : text.trimmed();
    if (trimmed.trimmed().isEmpty())
        return;

    // Recorded before the paste, whatever becomes of it.
    emit delivering(trimmed);
    if (!pasteboard_)
        return;

    // Taken before the clipboard is cleared; afterwards the previous contents could not be
    // recovered.
    const Snapshot snapshot = pasteboard_->items();
    pasteboard_->clearContents();
    pasteboard_->setString(trimmed);

    // With no target, or with Kelto itself as target, the focus stays where it is.
    if (targetApp && !isOwnBundle(targetApp))
        workspace_.activate(*targetApp);

    scheduler_.postAfter(this, kPasteDelay,
                         [this, snapshot, trimmed, targetApp] { simulateCmdVPaste(snapshot, trimmed, targetApp); });
}

bool TextInjector::isOwnBundle(const RunningApplicationRef& app) const
{
    // Two missing identifiers count as equal.
    return app->bundleIdentifier() == workspace_.currentBundleIdentifier();
}

void TextInjector::simulateCmdVPaste(const Snapshot& snapshot, const QString& text,
                                     const RunningApplicationRef& targetApp)
{
    // The keystroke would land in whatever window took its place.
    if (targetApp && !isOwnBundle(targetApp) && targetApp->isTerminated()) {
        reportFailure(targetApp, QStringLiteral("its window closed before the paste"));
        return;
    }
    // The first check is silent; the prompting one runs only when it fails, and a yes to either
    // lets the paste go on.
    if (!trust_.isProcessTrusted(false) && !trust_.isProcessTrusted(true)) {
        reportFailure(targetApp, msg::delivery::notTrusted);
        return;
    }
    keystroke_.postPasteKeystroke(
        Scheduler::whileAlive(this, [this, snapshot, text, targetApp](const PasteResult& result) {
            if (!result.wasSent()) {
                reportFailure(targetApp, result.failure());
                return;
            }
            // The restore delay counts from the reported success, not from the request, so a slow
            // keystroke does not shorten it.
            scheduler_.postAfter(this, kRestoreDelay, [this, snapshot, text] { restorePasteboard(snapshot, text); });
        }));
}

// Logs at once but emits later through the scheduler. A target without a bundle identifier still
// gets a readable name in the log.
void TextInjector::reportFailure(const RunningApplicationRef& targetApp, const QString& reason)
{
    const QString name = targetApp ? targetApp->bundleIdentifier().value_or(QStringLiteral("a window without a class"))
                                   : QStringLiteral("no target");
    qCWarning(lcStartup, "The paste into %s failed (%s); the text stays on the clipboard", qPrintable(name),
              qPrintable(reason));
    // Whoever tells the user may open a window and wait for it: not from inside the platform's call.
    scheduler_.post(this, [this, targetApp, reason] { emit pasteFailed(targetApp, reason); });
}

void TextInjector::restorePasteboard(const Snapshot& snapshot, const QString& text)
{
    // Nothing to restore: the dictated text stays.
    if (!snapshot || snapshot->isEmpty() || !pasteboard_)
        return;
    // Something else was copied in the meantime; it wins.
    const auto current = pasteboard_->string();
    // The text itself marks the clipboard as still ours. If "hello" was pasted and "abc" was
    // copied within the 0.45 s, the two differ and "abc" stays.
    if (!current || *current != text)
        return;
    pasteboard_->clearContents();
    for (const PasteboardItem& item : *snapshot)
        pasteboard_->writeItem(item);
}

} // namespace kelto
