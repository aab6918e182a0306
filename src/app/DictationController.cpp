#include "app/DictationController.h"

#include "delivery/TextInjector.h"
#include "history/DictationHistoryManager.h"
#include "platform/AccessibilityPermissions.h"
#include "platform/Alerts.h"
#include "platform/PillPanel.h"
#include "platform/TerminalEmulators.h"
#include "recording/DictationRecorder.h"
#include "shortcuts/HotkeyManager.h"
#include "support/Log.h"
#include "support/Messages.h"
#include "support/PreferenceKeys.h"
#include "support/PreferenceReads.h"
#include "support/PreferencesStore.h"
#include "text/CustomWordsStore.h"
#include "text/LineBreaks.h"
#include "text/SpeechAutoEditor.h"
#include "text/SpellCheckService.h"
#include "text/TextCommand.h"

#include <QScopeGuard>

namespace kelto {

namespace {

// The finished dictation's text as pasted: the auto-editor's full pass with the user's switches,
// the user's own words, then the contraction spell-check. With spoken commands on, line by line.
QString defaultPolish(const QString& text, const PreferencesStore& preferences, CustomWordsStore& customWords)
{
    const bool byLine = prefread::spokenFormattingCommands(preferences);
    const auto options = SpeechAutoEditor::Options::fromPreferences(preferences);
    QString polished;
    if (byLine) {
        // Each line on its own: the passes join words with single spaces.
        QStringList lines = text.split(u'\n');
        for (QString& line : lines)
            line = SpeechAutoEditor::polishTranscript(line, options);
        polished = lines.join(u'\n');
    } else {
        polished = SpeechAutoEditor::polishTranscript(text, options);
    }
    polished = customWords.applyToFinishedText(polished);
    const QString language = preferences.stringValue(prefkey::SelectedLanguageLocale).value_or(QString());
    return SpellCheckService().checkAndCorrectSpelling(polished, language).corrected;
}

// The application's name, when it has one; terminals paste with Shift as well.
QString pasteFailedMessage(const RunningApplicationRef& targetApp)
{
    const std::optional<QString> name = targetApp ? targetApp->localizedName() : std::nullopt;
    const bool terminal = targetApp && isTerminalEmulator(targetApp->bundleIdentifier().value_or(QString()));
    return msg::dictation::pasteFailed(name, terminal);
}

} // namespace

// --- collaborators ---------------------------------------------------------------------------

DictationController::DictationController(PreferencesStore& preferences, Scheduler& scheduler,
                                         Collaborators collaborators, QObject* parent)
    : QObject(parent), preferences_(preferences), scheduler_(scheduler), services_(std::move(collaborators)),
      customWords_(std::make_unique<CustomWordsStore>(preferences, scheduler))
{
}

DictationController::~DictationController()
{
    notificationClearTask_.cancel();
    quickDictateGraceTask_.cancel();
    processingTask_.cancel();
    pillHideTask_.cancel();
    textCommand_.reset();
    if (localKeyMonitor_)
        services_.eventMonitors.removeMonitor(localKeyMonitor_);
    if (globalKeyMonitor_)
        services_.eventMonitors.removeMonitor(globalKeyMonitor_);
    // Before any member goes: the recorder's outcomes must not reach a half-destroyed controller.
    if (auto* recorder = services_.recorder)
        recorder->disconnect(this);
}

PillPanel* DictationController::pillPanel() const { return services_.pillPanel ? services_.pillPanel() : nullptr; }

void DictationController::stopRecording()
{
    // Set first: the recorder may report its state, or even the final text, from inside the call.
    isAwaitingFinalText_ = true;
    services_.recorder->stopRecording();
    updateProcessing();
}

void DictationController::updateProcessing()
{
    const bool processing = isProcessing();
    if (processing == announcedProcessing_)
        return;
    announcedProcessing_ = processing;
    emit processingChanged(processing);
}

bool DictationController::isRecording() const { return services_.recorder && services_.recorder->isRecording(); }

bool DictationController::isPreparingToRecord() const
{
    return services_.recorder && services_.recorder->isPreparingToRecord();
}

QString DictationController::polish(const QString& text) const
{
    if (services_.polisher)
        return services_.polisher(text);
    return defaultPolish(text, preferences_, *customWords_);
}

void DictationController::showWarning(const QString& title, const QString& message)
{
    emit warningShown(title, message);
    if (services_.alerts)
        services_.alerts->showWarning(title, message);
}

void DictationController::leaveQuickMode()
{
    appState_.setIsQuickMode(false);
    if (hotkeyManager_)
        hotkeyManager_->setIsCurrentlyHoldingQuickKey(false);
}

void DictationController::hidePanel()
{
    if (auto* panel = pillPanel())
        panel->orderOut();
}

std::optional<QRectF> DictationController::pillFrame(const QSizeF& size) const
{
    const PillPanel* panel = pillPanel();
    const auto visible = panel ? panel->mainScreenVisibleFrame() : std::nullopt;
    if (!visible)
        return std::nullopt;
    // Centred, 60 pixels above the bottom of the visible frame (y grows downwards).
    return QRectF(
        QPointF(visible->center().x() - size.width() / 2, visible->bottom() - kPillBottomMargin - size.height()), size);
}

void DictationController::resizePanel(const QSizeF& size)
{
    if (const auto frame = pillFrame(size))
        pillPanel()->setFrame(*frame);
}

// --- set-up at launch ------------------------------------------------------------------------

void DictationController::ensureTextInjector()
{
    if (textInjector_)
        return;
    textInjector_ = std::make_unique<TextInjector>(scheduler_, services_.workspace, services_.pasteboard,
                                                   services_.pasteKeystroke, services_.accessibilityTrust);
    connect(textInjector_.get(), &TextInjector::delivering, &services_.history, &DictationHistoryManager::addEntry);
    // The pill has closed by the time a paste fails: the alert tells the user.
    connect(textInjector_.get(), &TextInjector::pasteFailed, this,
            [this](const RunningApplicationRef& targetApp, const QString&) {
                showWarning(msg::dictation::pasteFailedTitle, pasteFailedMessage(targetApp));
            });
}

void DictationController::setupGlobalHotkey()
{
    if (!hotkeyManager_) {
        hotkeyManager_ = std::make_unique<HotkeyManager>(preferences_, scheduler_, services_.hotKeyRegistrar,
                                                         services_.eventMonitors);
        // Connected once, with the manager: a second set-up must not deliver each key twice.
        HotkeyManager* manager = hotkeyManager_.get();
        connect(manager, &HotkeyManager::registrationFailed, this,
                [this](const QString& message) { showWarning(msg::dictation::shortcutUnavailableTitle, message); });
        connect(manager, &HotkeyManager::toggleDictationHotkey, this, [this] {
            cancelGraceAndLeaveQuickMode();
            toggleDictationSession();
        });
        connect(manager, &HotkeyManager::quickDictatePressed, this, &DictationController::handleQuickDictatePress);
        connect(manager, &HotkeyManager::quickDictateReleased, this, &DictationController::handleQuickDictateRelease);
    }
    HotkeyManager& hotkeys = *hotkeyManager_;

    // The monitors go with the delegate (its destructor removes them).
    if (EventMonitors* monitors = &services_.eventMonitors; !localKeyMonitor_) {
        // Escape ends a dictation; in front it is consumed, elsewhere only observed.
        localKeyMonitor_ =
            monitors->addLocalKeyDownMonitor([this](const KeyDownEvent& event) { return handleKeyDown(event); });
        globalKeyMonitor_ = monitors->addGlobalKeyDownMonitor([this](const KeyDownEvent& event) {
            if (event.keyCode != keycode::escape || !isEscapeActive())
                return;
            scheduler_.post(this, [this] { handleCancelAndClose(); });
        });
    }

    hotkeys.startMonitoring();
}

bool DictationController::isEscapeActive() const
{
    // Also while the final text of a stopped dictation is on its way, so that Escape can still
    // drop it.
    return isRecording() || isPreparingToRecord() || appState_.isQuickMode() || isAwaitingFinalText_ ||
        isRunningTextCommand();
}

bool DictationController::handleKeyDown(const KeyDownEvent& event)
{
    if (event.keyCode != keycode::escape || !isEscapeActive())
        return false;
    handleCancelAndClose();
    return true;
}

void DictationController::setupSentenceIntelligencePipeline()
{
    DictationRecorder* recorder = services_.recorder;
    if (!recorder)
        return;
    connect(recorder, &DictationRecorder::recordingFailed, this, [this](const QString& message) {
        isAwaitingFinalText_ = false;
        updateProcessing();
        hidePanel();
        leaveQuickMode();
        showWarning(msg::dictation::couldNotStartTitle, message);
    });
    connect(recorder, &DictationRecorder::audioModeFallback, this,
            [this](const QString& message) { showNotificationBanner(message, false); });
    connect(recorder, &DictationRecorder::liveTranscriptWithCursorUpdated, this,
            [this](const QString& text, int cursor) {
                // Deliveries outside a recording (the reset at cancel, late results) are not shown.
                if (!isRecording())
                    return;
                // The user's words as they will be pasted, so the pill shows what the paste will hold.
                const auto shown = customWords_->replacer()->apply(text, cursor);
                appState_.setText(shown.text);
                appState_.setCursorPosition(static_cast<int>(shown.cursor.value_or(cursor)));
            });
    connect(recorder, &DictationRecorder::finalRecordingFinished, this, [this](const QString& text) {
        isAwaitingFinalText_ = false;
        if (activeDictationSessionID_)
            processAndInjectText(text, *activeDictationSessionID_, activeSessionTargetApp_);
        updateProcessing();
    });
}

// --- operations ------------------------------------------------------------------------------

void DictationController::showNotificationBanner(const QString& message, bool isError)
{
    appState_.setNotificationMessage(message);
    appState_.setNotificationIsError(isError);
    notificationClearTask_.cancel();
    notificationClearTask_ = scheduler_.postAfter(this, kNotificationBannerDuration, [this] {
        appState_.setNotificationMessage(QString());
        appState_.setNotificationIsError(false);
    });
}

void DictationController::cancelGraceAndLeaveQuickMode()
{
    quickDictateGraceTask_.cancel();
    quickDictateGraceTask_ = {};
    leaveQuickMode();
}

bool DictationController::stopOrCancelRecording()
{
    if (isRecording()) {
        stopRecording(); // the final text is pasted when it arrives
        hidePanel();
        return true;
    }
    if (isPreparingToRecord()) {
        services_.recorder->cancelRecording();
        hidePanel();
        return true;
    }
    return false;
}

void DictationController::toggleDictationSession()
{
    cancelGraceAndLeaveQuickMode();
    if (stopOrCancelRecording())
        return;
    if (services_.accessibilityTrust.isProcessTrusted(false))
        startRealtimeDictation();
    else
        emit accessibilityModalNeeded();
}

void DictationController::startRealtimeDictation()
{
    // A dictation still being processed is abandoned.
    processingTask_.cancel();
    processingTask_ = {};
    abandonTextCommand();
    isAwaitingFinalText_ = false;
    updateProcessing();

    ensureTextInjector();
    RunningApplicationRef target = textInjector_->captureTarget();
    if (!target) {
        leaveQuickMode();
        showWarning(msg::dictation::noTargetChosenTitle, msg::dictation::noTargetChosen);
        return;
    }
    activeDictationSessionID_ = QUuid::createUuid();
    activeSessionTargetApp_ = std::move(target);

    appState_.setText(QString());
    appState_.setCursorPosition(std::nullopt);
    appState_.setNotificationMessage(QString());
    appState_.setNotificationIsError(false);

    if (auto* panel = pillPanel()) {
        // The pill opens where the user works: on the target window's screen.
        panel->chooseScreen(activeSessionTargetApp_->windowFrame());
        resizePanel(appState_.isQuickMode() ? kQuickPillSize : kNormalPillSize);
        panel->showPillAtBottom();
    }
    if (services_.recorder)
        services_.recorder->startRecording();
    // The recorder reports why through recordingFailed.
    if (!isRecording() && !isPreparingToRecord()) {
        hidePanel();
        leaveQuickMode();
    }
}

void DictationController::handleQuickDictatePress()
{
    // A press within the grace period continues the same dictation.
    quickDictateGraceTask_.cancel();
    quickDictateGraceTask_ = {};
    if (!services_.accessibilityTrust.isProcessTrusted(false)) {
        emit accessibilityModalNeeded();
        return;
    }
    appState_.setIsQuickMode(true);
    resizePanel(kQuickPillSize);
    if (isRecording())
        return; // a running toggle dictation becomes a quick one
    if (services_.recorder)
        services_.recorder->resetTextBuffer();
    appState_.setText(QString());
    appState_.setNotificationMessage(QString());
    startRealtimeDictation();
}

void DictationController::handleQuickDictateRelease()
{
    quickDictateGraceTask_.cancel();
    quickDictateGraceTask_ = {};
    if (!appState_.isQuickMode())
        return;
    if (isRecording()) {
        quickDictateGraceTask_ = scheduler_.postAfter(this, kQuickDictateGracePeriod, [this] {
            if (!appState_.isQuickMode())
                return;
            if (isRecording())
                stopRecording();
            hidePanel();
            leaveQuickMode();
        });
        return;
    }
    // Released before recording began: the dictation is discarded.
    if (isPreparingToRecord())
        services_.recorder->cancelRecording();
    hidePanel();
    leaveQuickMode();
}

void DictationController::processAndInjectText(const QString& text, const QUuid& sessionID,
                                               const RunningApplicationRef& targetApp)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return;
    // Line breaks said at the start or the end survive polishing, which trims.
    const LineBreakEdges edges =
        prefread::spokenFormattingCommands(preferences_) ? LineBreakEdges::of(text) : LineBreakEdges{};
    processingTask_.cancel();

    processingTask_ = scheduler_.postAfter(this, 0, [this, trimmed, edges, sessionID, targetApp] {
        // However the work ends, it is no longer pending.
        const auto announce = qScopeGuard([this] { updateProcessing(); });
        const QString corrected = edges.around(polish(trimmed));
        // Cancelled, cleared or replaced while polishing: processingTask_ no longer runs this work.
        if (!processingTask_.isRunning())
            return;
        // A cancelled or superseded dictation's result is dropped.
        if (activeDictationSessionID_ != sessionID)
            return;
        appState_.setText(corrected);
        if (targetApp && prefread::textCommandEnabled(preferences_)) {
            processingTask_ = {};
            runTextCommand(corrected, sessionID, targetApp);
            return;
        }
        if (targetApp) {
            ensureTextInjector();
            textInjector_->injectText(corrected, targetApp, prefread::spokenFormattingCommands(preferences_));
            processingTask_ = {};
            return;
        }
        showWarning(msg::dictation::targetGoneTitle, msg::dictation::targetGone);
        finishProcessingWithoutPaste(sessionID);
    });
    updateProcessing();
}

bool DictationController::isRunningTextCommand() const { return textCommand_ && textCommand_->isRunning(); }

void DictationController::runTextCommand(const QString& text, const QUuid& sessionID,
                                         const RunningApplicationRef& targetApp)
{
    pillHideTask_.cancel();
    if (!textCommand_)
        textCommand_ = std::make_unique<TextCommand>(scheduler_);
    // The pill stays up while the command works, so that Escape has something to cancel.
    appState_.setIsProcessingText(true);
    if (auto* panel = pillPanel()) {
        resizePanel(kNormalPillSize);
        panel->showPillAtBottom();
    }
    TextCommand::Request request;
    request.commandLine = prefread::textCommandLine(preferences_);
    request.text = text;
    request.language = preferences_.stringValue(prefkey::SelectedLanguageLocale).value_or(QStringLiteral("en-US"));
    request.targetApp = targetApp->bundleIdentifier().value_or(QString());
    request.timeoutSeconds = prefread::textCommandTimeoutSeconds(preferences_);
    textCommand_->start(request, [this, sessionID, targetApp](const TextCommand::Outcome& outcome) {
        const auto announce = qScopeGuard([this] { updateProcessing(); });
        appState_.setIsProcessingText(false);
        if (activeDictationSessionID_ != sessionID) {
            hidePanel();
            return;
        }
        appState_.setText(outcome.text);
        ensureTextInjector();
        textInjector_->injectText(outcome.text, targetApp, prefread::spokenFormattingCommands(preferences_));
        if (outcome.succeeded) {
            hidePanel();
            return;
        }
        qCWarning(lcStartup).noquote() << "Text command failed:" << outcome.failure;
        showNotificationBanner(msg::dictation::textCommandFailed(outcome.failure), true);
        pillHideTask_ = scheduler_.postAfter(this, kNotificationBannerDuration, [this] { hidePanel(); });
    });
    updateProcessing();
}

void DictationController::abandonTextCommand()
{
    pillHideTask_.cancel();
    if (textCommand_)
        textCommand_->cancel();
    appState_.setIsProcessingText(false);
}

void DictationController::finishProcessingWithoutPaste(const QUuid& sessionID)
{
    if (activeDictationSessionID_ == sessionID)
        processingTask_ = {};
}

void DictationController::handlePasteAndClose()
{
    cancelGraceAndLeaveQuickMode();
    if (stopOrCancelRecording())
        return;
    // The recorder is idle while the pill is open: paste the text as shown, with the user's
    // edits.
    hidePanel();
    if (activeDictationSessionID_)
        processAndInjectText(appState_.text(), *activeDictationSessionID_, activeSessionTargetApp_);
}

void DictationController::handleCancelAndClose()
{
    cancelGraceAndLeaveQuickMode();
    if (services_.recorder)
        services_.recorder->cancelRecording();
    processingTask_.cancel();
    processingTask_ = {};
    abandonTextCommand();
    isAwaitingFinalText_ = false;
    updateProcessing();
    activeDictationSessionID_.reset();
    activeSessionTargetApp_.reset();
    appState_.setText(QString());
    appState_.setNotificationMessage(QString());
    hidePanel();
}

} // namespace kelto
