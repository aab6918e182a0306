#pragma once

// The application put together from the real platform parts: the platform services, the offline
// engine and model store, the history, the dictation language, the sound devices, the recorder
// with both recognisers, the pill panel, the shell and the delegate. The one place that names
// these classes: it makes one of each and hands the others references to them.
// Header only: it joins the app layer with the platform backends, which only the executable and
// its end-to-end tests link.
#include "app/AppDelegate.h"
#include "app/QuitRequests.h"
#include "audio/AudioDeviceManager.h"
#include "audio/AudioEngineController.h"
#include "delivery/AccessibilityPermissions.h"
#include "history/DictationHistoryManager.h"
#include "models/WhisperModelStore.h"
#include "platform/desktop/DesktopPlatform.h"
#include "platform/sphinx/PocketSphinxDictionary.h"
#include "recording/AudioRecorderManager.h"
#include "support/NotificationHub.h"
#include "support/PreferenceKeys.h"
#include "support/PreferencesStore.h"
#include "shortcuts/HotkeyManager.h"
#include "text/CustomWordsStore.h"
#include "text/LanguageDetectorService.h"
#include "ui/QtDesktopShell.h"
#include "ui/ServiceAdapters.h"
#include "whisper/WhisperEngine.h"
#include "whisper/WhisperSessionFactory.h"

#include <QCoreApplication>

#include <memory>

namespace kelto {

class DesktopComposition {
public:
    // `models` null: the recorder uses the application's model store (tests give their own).
    DesktopComposition(PreferencesStore& preferences, Scheduler& scheduler, ModelSelection* models = nullptr)
        : modelStore_(engine_, preferences),
          history_(preferences),
          languages_(preferences, LanguageDetectorService::SystemLocale::current()),
          devices_(preferences, platform_.audioHardware(), notifications_, scheduler),
          offlineSessions_(engine_,
                           [this] {
                               QStringList names;
                               for (const QString& id : engine_.modelsKeepingUp())
                                   if (const auto model = WhisperModel::find(id))
                                       names.append(model->name);
                               return names;
                           }),
          recorder_({scheduler, preferences, notifications_, devices_,
                     std::make_unique<SystemAudioEngineDriver>(platform_.audioBackend()), platform_.speechRecognition(),
                     platform_.recordingPermissions(), models ? *models : modelStore_, engine_, offlineSessions_,
                     [this] { return languages_.selectedLanguageLocale(); }}),
          shell_(preferences),
          shortcuts_([this] {
              if (HotkeyManager* hotkeys = delegate_ ? delegate_->hotkeyManager() : nullptr)
                  hotkeys->startMonitoring();
          })
    {
        AccessibilityPermissions::setBackend(&platform_.accessibilityTrust());

        AppServices services;
        services.recorder = &recorder_;
        services.workspace = &platform_.workspace();
        services.pasteboard = &platform_.pasteboard();
        services.pasteKeystroke = &platform_.pasteKeystroke();
        services.hotKeyRegistrar = &platform_.hotKeyRegistrar();
        services.eventMonitors = &platform_.eventMonitors();
        services.alerts = &platform_.alerts();
        services.history = &history_;
        services.notifications = &notifications_;
        services.prewarmModel = [this] { modelStore_.prewarm(); };
        delegate_ = std::make_unique<AppDelegate>(preferences, scheduler, &shell_, services);
        wireShell();
        wireVocabularyHints();

        // The system recogniser's decoder takes a moment to load: load it in the background
        // now rather than at the first dictation, whose end would otherwise wait for it.
        ModelSelection& selection = models ? *models : modelStore_;
        if (selection.selectedID() == kSystemRecognizerModelID)
            speechRecognizer_ = platform_.speechRecognition().recognizer(QStringLiteral("en-US"));

        // How each model runs on this machine: the models page shows it, and the message when
        // decoding falls behind names the models that keep up. A fraction of a second, once.
        std::vector<std::pair<QString, qint64>> catalogue;
        for (const WhisperModel& m : WhisperModel::all())
            catalogue.emplace_back(m.id, m.bytes);
        engine_.measureMachineOnce(std::move(catalogue), {});
    }

    ~DesktopComposition()
    {
        recorder_.cancelRecording();
        delegate_.reset();
        AccessibilityPermissions::setBackend(nullptr);
    }

    DesktopComposition(const DesktopComposition&) = delete;
    DesktopComposition& operator=(const DesktopComposition&) = delete;

    AppDelegate& delegate() { return *delegate_; }
    AudioRecorderManager& recorder() { return recorder_; }
    QtDesktopShell& shell() { return shell_; }
    DesktopPlatform& platform() { return platform_; }
    WhisperEngine& engine() { return engine_; }

private:
    // The windows' side: the controller's commands, the quit steps and the services they show.
    void wireShell()
    {
        AppDelegate* controller = delegate_.get();
        QtDesktopShell::Host host;
        host.appState = &controller->appState();
        host.toggleDictation = [controller] { controller->toggleDictationSession(); };
        host.pasteAndClose = [controller] { controller->handlePasteAndClose(); };
        host.cancelAndClose = [controller] { controller->handleCancelAndClose(); };
        host.cancelRecording = [this] { recorder_.cancelRecording(); };
        host.pauseDownload = [this](std::function<void()> settled) { modelStore_.pauseDownload(std::move(settled)); };
        host.unloadEngine = [this](std::function<void()> done) { engine_.unload(std::move(done)); };
        // QCoreApplication::quit() would come back as a quit request (QuitRequests).
        host.quit = [] {
            qCInfo(lcQuit, "Quit steps done: dictation cancelled, download paused, engine unloaded");
            QCoreApplication::exit(0);
        };
        shell_.setHost(host);
        ui::UiServices services = ui::coreServices(&shell_, history_, modelStore_, languages_, engine_);
        services.recorder = new ui::PillRecorderAdapter(recorder_, &shell_);
        services.devices = new ui::InputDevicesAdapter(devices_, &shell_);
        services.shortcuts = &shortcuts_;
        services.systemVocabulary = &systemVocabulary_;
        shell_.setServices(services);
    }

    // The offline recogniser is told the user's words, now and after every change of the list.
    void wireVocabularyHints()
    {
        CustomWordsStore& words = delegate_->customWords();
        engine_.setVocabularyHints(words.hintWords());
        QObject::connect(&words, &CustomWordsStore::changed, &words,
                         [this, &words] { engine_.setVocabularyHints(words.hintWords()); });
    }

    // Declared in the order they are made; each outlives those made after it. The settings
    // window posts to the process's notification hub, so the root hands out that one.
    NotificationHub& notifications_ = NotificationHub::shared();
    DesktopPlatform platform_;
    WhisperEngine engine_;
    WhisperModelStore modelStore_;
    DictationHistoryManager history_;
    LanguageDetectorService languages_;
    AudioDeviceManager devices_;
    WhisperSessionFactory offlineSessions_;
    sphinx::PocketSphinxDictionary systemVocabulary_;
    AudioRecorderManager recorder_;
    QtDesktopShell shell_;
    ui::ShortcutMonitorFunction shortcuts_;
    std::unique_ptr<AppDelegate> delegate_;
    std::shared_ptr<SpeechRecognizer> speechRecognizer_;
};

} // namespace kelto
