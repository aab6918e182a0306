#pragma once

// The application put together from the real platform parts: the platform services, the offline
// engine and model store, the history, the dictation language, the sound devices, the recorder
// with both recognisers, the pill panel, the shell and the delegate. The one place that names
// these classes: it makes one of each and hands the others references to them.
// Header only: it joins the app layer with the platform backends, which only the executable and
// its end-to-end tests link.
#include "app/AppDelegate.h"
#include "app/DesktopDefaults.h"
#include "app/QuitRequests.h"
#include "audio/AudioDeviceManager.h"
#include "audio/AudioEngineController.h"
#include "history/DictationHistoryManager.h"
#include "models/WhisperModelStore.h"
#include "platform/DesktopSession.h"
#include "platform/desktop/DesktopPlatform.h"
#include "platform/sphinx/PocketSphinxDictionary.h"
#include "recording/AudioRecorderManager.h"
#include "shortcuts/HotkeyManager.h"
#include "support/PreferenceKeys.h"
#include "support/PreferencesStore.h"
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
    // `models` null: the recorder uses the application's model store (tests give their own).
    DesktopComposition(PreferencesStore& preferences, Scheduler& scheduler, ModelSelection* models = nullptr)
        : scheduler_(scheduler), desktopDefaults_(preferences), platform_(scheduler, &preferences), engine_(scheduler),
          modelStore_(scheduler, engine_, preferences), history_(preferences, scheduler),
          languages_(preferences, LanguageDetectorService::SystemLocale::current()),
          devices_(preferences, platform_.audioHardware(), scheduler),
          offlineSessions_(scheduler, engine_,
                           [this] {
                               QStringList names;
                               for (const QString& id : engine_.modelsKeepingUp())
                                   if (const auto model = WhisperModel::find(id))
                                       names.append(model->name);
                               return names;
                           }),
          recorder_({scheduler, preferences, devices_,
                     std::make_unique<SystemAudioEngineDriver>(platform_.audioBackend()), platform_.speechRecognition(),
                     platform_.recordingPermissions(), models ? *models : modelStore_, engine_, offlineSessions_,
                     [this] { return languages_.selectedLanguageLocale(); }}),
          shell_({preferences, recorder_, languages_, devices_, history_, modelStore_, systemVocabulary_, scheduler,
                  platform_.accessibilityTrust()}),
          quitSteps_(recorder_, modelStore_, engine_)
    {
        AppServices services;
        services.recorder = &recorder_;
        services.workspace = &platform_.workspace();
        services.pasteboard = &platform_.pasteboard();
        services.pasteKeystroke = &platform_.pasteKeystroke();
        services.hotKeyRegistrar = &platform_.hotKeyRegistrar();
        services.eventMonitors = &platform_.eventMonitors();
        services.alerts = &platform_.alerts();
        services.history = &history_;
        services.accessibilityTrust = &platform_.accessibilityTrust();
        services.prewarmModel = [this] {
            modelStore_.prewarm();
            startBackgroundWork();
        };
        delegate_ = std::make_unique<AppDelegate>(preferences, scheduler, &shell_, services);
        wireShell();
        wireVocabularyHints();
        // Spoken commands leave the user's own words alone.
        recorder_.setCustomWordsSource([this] { return delegate_->controller().customWords().replacer(); });
    }

    ~DesktopComposition()
    {
        measurement_.cancel();
        recorder_.cancelRecording();
        delegate_.reset();
    }

    DesktopComposition(const DesktopComposition&) = delete;
    DesktopComposition& operator=(const DesktopComposition&) = delete;

    AppDelegate& delegate() { return *delegate_; }
    AudioRecorderManager& recorder() { return recorder_; }
    QtDesktopShell& shell() { return shell_; }
    DesktopPlatform& platform() { return platform_; }
    WhisperEngine& engine() { return engine_; }

private:
    // The windows' side: the controller's state and commands, and the quit steps.
    void wireShell()
    {
        DictationController* controller = &delegate_->controller();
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
        QObject::connect(&shell_, &QtDesktopShell::audioProcessingChanged, &recorder_,
                         [this] { recorder_.audioRouteChanged(); });
        AppDelegate* delegate = delegate_.get();
        QObject::connect(&shell_, &QtDesktopShell::accessibilityModalRequested, delegate,
                         [delegate] { delegate->requestAccessibilityModal(); });
        QObject::connect(&shell_, &QtDesktopShell::shortcutsChanged, controller, [controller] {
            if (HotkeyManager* hotkeys = controller->hotkeyManager())
                hotkeys->startMonitoring();
        });
        // The models page asks for the machine measurement when it opens before launch's is in.
        QObject::connect(&modelStore_, &WhisperModelStore::machineMeasurementWanted, &modelStore_, [this] {
            std::vector<std::pair<QString, qint64>> models;
            for (const WhisperModel& m : modelStore_.catalogue())
                models.emplace_back(m.id, m.bytes);
            engine_.measureMachineOnce(std::move(models),
                                       [this] { modelStore_.setMachineFits(engine_.machineFits()); });
        });
    }

    // What quitting waits for: the dictation cancelled, a download's resume data on disk and the
    // engine's model released.
    class DesktopQuitSteps final : public QuitSteps {
    public:
        DesktopQuitSteps(AudioRecorderManager& recorder, WhisperModelStore& store, WhisperEngine& engine)
            : recorder_(recorder), store_(store), engine_(engine)
        {
        }
        void cancelRecording() override { recorder_.cancelRecording(); }
        void pauseDownload(std::function<void()> settled) override { store_.pauseDownload(std::move(settled)); }
        void unloadEngine(std::function<void()> done) override { engine_.unload(std::move(done)); }
        // QCoreApplication::quit() would come back as a quit request (QuitRequests).
        void quit() override
        {
            qCInfo(lcQuit, "Quit steps done: dictation cancelled, download paused, engine unloaded");
            QCoreApplication::exit(0);
        }

    private:
        AudioRecorderManager& recorder_;
        WhisperModelStore& store_;
        WhisperEngine& engine_;
    };

    // Work the tray and the shortcut do not need, started once they are up (launch's model
    // prewarm step): on a busy machine its threads would otherwise slow the launch down.
    void startBackgroundWork()
    {
        // How each model runs on this machine: the models page shows it, and the message when
        // decoding falls behind names the models that keep up. A fraction of a second of every
        // core, once, so it waits until the launch's own steps (the shortcut's binding, the
        // first-run check) are done; the models page asks for it at once when it opens earlier.
        measurement_ = scheduler_.postAfter(&modelStore_, kMachineMeasurementDelay, [this] {
            std::vector<std::pair<QString, qint64>> catalogue;
            for (const WhisperModel& m : WhisperModel::all())
                catalogue.emplace_back(m.id, m.bytes);
            engine_.measureMachineOnce(std::move(catalogue),
                                       [this] { modelStore_.setMachineFits(engine_.machineFits()); });
        });
    }

    static constexpr double kMachineMeasurementDelay = 3.0;

    // The offline recogniser is told the user's words, now and after every change of the list.
    void wireVocabularyHints()
    {
        CustomWordsStore& words = delegate_->controller().customWords();
        engine_.setVocabularyHints(words.hintWords());
        QObject::connect(&words, &CustomWordsStore::changed, &words,
                         [this, &words] { engine_.setVocabularyHints(words.hintWords()); });
    }

    // Before the platform binds the shortcut choices.
    struct DesktopDefaults {
        explicit DesktopDefaults(PreferencesStore& preferences)
        {
            registerDesktopDefaults(preferences, SessionEnvironment::fromProcess().currentDesktop);
        }
    };

    // Declared in the order they are made; each outlives those made after it.
    Scheduler& scheduler_;
    DesktopDefaults desktopDefaults_;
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
    DesktopQuitSteps quitSteps_;
    std::unique_ptr<AppDelegate> delegate_;
    TaskHandle measurement_;
};

} // namespace kelto
