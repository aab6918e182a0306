#pragma once

// The application put together from the real platform parts: the platform services, the sound
// devices, the recorder with both recognisers, the pill panel, the shell and the delegate.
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
#include "whisper/WhisperEngine.h"
#include "whisper/WhisperSessionFactory.h"

#include <QCoreApplication>

#include <memory>

namespace kelto {

class DesktopComposition {
public:
    // `models` null: the application's model store.
    DesktopComposition(PreferencesStore& preferences, Scheduler& scheduler, ModelSelection* models = nullptr)
        : devices_(preferences, platform_.audioHardware(), NotificationHub::shared(), scheduler),
          offlineSessions_(WhisperEngine::shared(),
                           [] {
                               QStringList names;
                               for (const QString& id : WhisperEngine::shared().modelsKeepingUp())
                                   if (const auto model = WhisperModel::find(id))
                                       names.append(model->name);
                               return names;
                           }),
          recorder_({scheduler, preferences, NotificationHub::shared(), devices_,
                     std::make_unique<SystemAudioEngineDriver>(platform_.audioBackend()), platform_.speechRecognition(),
                     platform_.recordingPermissions(), models ? *models : sharedModelStore(), WhisperEngine::shared(),
                     offlineSessions_, [] { return LanguageDetectorService::shared().selectedLanguageLocale(); }}),
          shell_({preferences, recorder_, LanguageDetectorService::shared(), devices_,
                  DictationHistoryManager::shared(), WhisperModelStore::shared(), systemVocabulary_}),
          quitSteps_(recorder_)
    {
        AccessibilityPermissions::setBackend(&platform_.accessibilityTrust());
        AudioDeviceManager::setShared(&devices_);

        AppServices services;
        services.recorder = &recorder_;
        services.workspace = &platform_.workspace();
        services.pasteboard = &platform_.pasteboard();
        services.pasteKeystroke = &platform_.pasteKeystroke();
        services.hotKeyRegistrar = &platform_.hotKeyRegistrar();
        services.eventMonitors = &platform_.eventMonitors();
        services.alerts = &platform_.alerts();
        delegate_ = std::make_unique<AppDelegate>(preferences, scheduler, &shell_, services);
        wireShell();
        wireVocabularyHints();

        // The system recogniser's decoder takes a moment to load: load it in the background
        // now rather than at the first dictation, whose end would otherwise wait for it.
        ModelSelection& selection = models ? *models : sharedModelStore();
        if (selection.selectedID() == kSystemRecognizerModelID)
            speechRecognizer_ = platform_.speechRecognition().recognizer(QStringLiteral("en-US"));

        // How each model runs on this machine: the models page shows it, and the message when
        // decoding falls behind names the models that keep up. A fraction of a second, once.
        std::vector<std::pair<QString, qint64>> catalogue;
        for (const WhisperModel& m : WhisperModel::all())
            catalogue.emplace_back(m.id, m.bytes);
        WhisperEngine::shared().measureMachineOnce(std::move(catalogue), [] {
            WhisperModelStore::shared().setMachineFits(WhisperEngine::shared().machineFits());
        });
    }

    ~DesktopComposition()
    {
        recorder_.cancelRecording();
        delegate_.reset();
        AudioDeviceManager::setShared(nullptr);
        AccessibilityPermissions::setBackend(nullptr);
    }

    DesktopComposition(const DesktopComposition&) = delete;
    DesktopComposition& operator=(const DesktopComposition&) = delete;

    AppDelegate& delegate() { return *delegate_; }
    AudioRecorderManager& recorder() { return recorder_; }
    QtDesktopShell& shell() { return shell_; }
    DesktopPlatform& platform() { return platform_; }

private:
    // The windows' side: the controller's state and commands, and the quit steps.
    void wireShell()
    {
        AppDelegate* controller = delegate_.get();
        shell_.setAppState(controller->appState());
        shell_.setQuitSteps(quitSteps_);
        QObject::connect(&shell_, &QtDesktopShell::toggleDictationRequested, controller,
                         [controller] { controller->toggleDictationSession(); });
        QObject::connect(&shell_, &QtDesktopShell::pasteAndCloseRequested, controller,
                         [controller] { controller->handlePasteAndClose(); });
        QObject::connect(&shell_, &QtDesktopShell::cancelAndCloseRequested, controller,
                         [controller] { controller->handleCancelAndClose(); });
        QObject::connect(&shell_, &QtDesktopShell::dictationLanguageChosen, &recorder_,
                         [this] { recorder_.switchLanguageLive(); });
        QObject::connect(&shell_, &QtDesktopShell::shortcutsChanged, controller, [controller] {
            if (HotkeyManager* hotkeys = controller->hotkeyManager())
                hotkeys->startMonitoring();
        });
        // The models page asks for the machine measurement when it opens before launch's is in.
        WhisperModelStore& store = WhisperModelStore::shared();
        QObject::connect(&store, &WhisperModelStore::machineMeasurementWanted, &store, [&store] {
            std::vector<std::pair<QString, qint64>> models;
            for (const WhisperModel& m : store.catalogue())
                models.emplace_back(m.id, m.bytes);
            WhisperEngine::shared().measureMachineOnce(
                std::move(models), [&store] { store.setMachineFits(WhisperEngine::shared().machineFits()); });
        });
    }

    // What quitting waits for: the dictation cancelled, a download's resume data on disk and the
    // engine's model released.
    class DesktopQuitSteps final : public QuitSteps {
    public:
        explicit DesktopQuitSteps(AudioRecorderManager& recorder) : recorder_(recorder) {}
        void cancelRecording() override { recorder_.cancelRecording(); }
        void pauseDownload(std::function<void()> settled) override
        {
            WhisperModelStore::shared().pauseDownload(std::move(settled));
        }
        void unloadEngine(std::function<void()> done) override { WhisperEngine::shared().unload(std::move(done)); }
        // QCoreApplication::quit() would come back as a quit request (QuitRequests).
        void quit() override
        {
            qCInfo(lcQuit, "Quit steps done: dictation cancelled, download paused, engine unloaded");
            QCoreApplication::exit(0);
        }

    private:
        AudioRecorderManager& recorder_;
    };

    // The offline recogniser is told the user's words, now and after every change of the list.
    void wireVocabularyHints()
    {
        CustomWordsStore& words = delegate_->customWords();
        WhisperEngine::shared().setVocabularyHints(words.hintWords());
        QObject::connect(&words, &CustomWordsStore::changed, &words,
                         [&words] { WhisperEngine::shared().setVocabularyHints(words.hintWords()); });
    }

    static ModelSelection& sharedModelStore()
    {
        WhisperModelStore::setSharedEngine(WhisperEngine::shared());
        return WhisperModelStore::shared();
    }

    DesktopPlatform platform_;
    AudioDeviceManager devices_;
    WhisperSessionFactory offlineSessions_;
    sphinx::PocketSphinxDictionary systemVocabulary_;
    AudioRecorderManager recorder_;
    QtDesktopShell shell_;
    DesktopQuitSteps quitSteps_;
    std::unique_ptr<AppDelegate> delegate_;
    std::shared_ptr<SpeechRecognizer> speechRecognizer_;
};

} // namespace kelto
