#pragma once

// The real core objects the windows bind to, built over fakes of the platform beneath them, and
// the few fakes the windows' tests need besides.
#include "FakeAudioHardware.h"
#include "TestEnvironment.h"

#include "audio/AudioDeviceManager.h"
#include "history/DictationHistoryManager.h"
#include "models/WhisperModelStore.h"
#include "platform/AccessibilityPermissions.h"
#include "platform/SpeechVocabulary.h"
#include "recording/DictationRecorder.h"
#include "recording/OfflineEngine.h"
#include "support/Messages.h"
#include "support/PreferencesStore.h"
#include "support/Scheduler.h"
#include "text/LanguageDetectorService.h"
#include "ui/WindowServices.h"

#include <QDateTime>
#include <QFile>
#include <QStringList>

namespace kelto::test {

// A recorder as the pill sees it: the levels and status the test sets, and the transcript calls
// the pill makes.
class FakePillRecorder final : public DictationRecorder {
    Q_OBJECT
public:
    QVector<float> bands;
    QString status = msg::recording::listening;
    bool recording = true;
    struct Edit {
        QString text;
        std::optional<int> cursor;
    };
    QList<Edit> manualEdits;
    struct CursorMove {
        QString text;
        int location;
        int length;
    };
    QList<CursorMove> cursorMoves;

    void setBands(QVector<float> b)
    {
        bands = std::move(b);
        emit stateChanged();
    }
    void startRecording() override {}
    void stopRecording() override {}
    void cancelRecording() override {}
    void resetTextBuffer() override {}
    void syncManualEdit(const QString& text, std::optional<int> cursor) override { manualEdits.append({text, cursor}); }
    void setCursor(const QString& text, int location, int length) override
    {
        cursorMoves.append({text, location, length});
    }
    bool isRecording() const override { return recording; }
    bool isPreparingToRecord() const override { return false; }
    QString statusText() const override { return status; }
    QString liveTranscription() const override { return {}; }
    float audioLevel() const override { return 0; }
    QVector<float> frequencyBands() const override { return bands; }
};

class FakeTrust final : public AccessibilityPermissions {
public:
    bool trusted = false;
    int prompts = 0;
    InputAccessRoute access = InputAccessRoute::x11Extensions;
    std::optional<InputMethods> methods;
    QStringList calls;
    bool isProcessTrusted(bool prompt) override
    {
        if (prompt) {
            ++prompts;
            calls << QStringLiteral("prompt");
        }
        return trusted;
    }
    InputAccessRoute route() const override { return access; }
    std::optional<InputMethods> inputMethods() const override { return methods; }
};

// A recogniser that can write every word: no custom word is marked.
class KnowsEveryWord final : public SpeechVocabulary {
public:
    QStringList unknownWords(const QStringList&) const override { return {}; }
};

// Loads every model at once.
class IdleEngine final : public ModelEngine {
public:
    void prepare(const QString&, std::function<void(std::optional<QString>)> done) override { done(std::nullopt); }
    void unload() override {}
};

// A download the test moves on: progress and completion as the real one reports them.
struct ScriptedTransfer final : ModelTransfer {
    DownloadProgress progress;
    DownloadCompletion completion;
    int pauses = 0;
    void start() override {}
    void pause() override { ++pauses; }
};

// The catalogue the window tests show.
inline std::vector<WhisperModel> windowTestCatalogue()
{
    return {
        {QStringLiteral("ggml-base.en-q5_1"), QStringLiteral("Base · lightest"), true, 59'721'011},
        {QStringLiteral("ggml-small.en-q5_1"), QStringLiteral("Small · balanced"), true, 190'085'487},
        {QStringLiteral("ggml-medium.en-q5_0"), QStringLiteral("Medium · accurate"), true, 539'212'467},
        {QStringLiteral("ggml-large-v3-turbo-q5_0"), QStringLiteral("Turbo · compact (5-bit)"), false, 574'041'195},
        {QStringLiteral("ggml-large-v3-turbo-q8_0"), QStringLiteral("Turbo · balanced (8-bit)"), false, 874'188'075},
        {QStringLiteral("ggml-large-v3-turbo"), QStringLiteral("Turbo · full precision"), false, 1'624'555'275},
    };
}

// Every core object a window binds to: in-memory preferences, a microphone list from fake
// hardware (the system default and a USB headset), the history, and the model store over a
// fresh folder whose downloads the test drives through `transfer`. Main thread; the scheduler
// must be the main one while the objects run.
class WindowCore {
public:
    explicit WindowCore(Scheduler& scheduler)
        : scheduler(scheduler), hardwareReady_(addHeadset(hardware)),
          languages(prefs, {QStringLiteral("en_US"), QStringLiteral("US")}), devices(prefs, hardware, scheduler),
          history(prefs, scheduler), models(scheduler, engine, prefs, modelOptions())
    {
    }

    WindowServices services()
    {
        return {prefs, recorder, languages, devices, history, models, vocabulary, scheduler, trust};
    }
    // The same around a controller's preferences, recorder, history and trust.
    WindowServices servicesAround(PreferencesStore& preferences, DictationRecorder& dictation,
                                  DictationHistoryManager& past, AccessibilityPermissions& controllerTrust)
    {
        return {preferences, dictation, languages, devices, past, models, vocabulary, scheduler, controllerTrust};
    }

    // A model on disk as a finished download leaves it: the file at its catalogue size and its
    // verification marker. The store finds it at once unless `tellStore` is false (it then finds
    // it at its next refresh).
    void installModel(const QString& id, bool tellStore = true)
    {
        const WhisperModel model = WhisperModel::find(models.catalogue(), id).value();
        QFile file(modelFolder + QLatin1Char('/') + model.fileName());
        if (file.open(QIODevice::WriteOnly))
            file.resize(model.bytes);
        QFile marker(modelFolder + QLatin1Char('/') + model.markerFileName());
        if (marker.open(QIODevice::WriteOnly))
            marker.write(model.sha256.toUtf8());
        if (tellStore)
            models.refresh();
    }

    // A past dictation at `date`.
    void addHistory(const QString& text, const QDateTime& date, qint64 words)
    {
        QList<DictationHistoryItem> items = history.items();
        items.append({QUuid::createUuid(), text, DictationHistoryItem::timestampFor(date), words});
        history.setItems(std::move(items));
    }

    Scheduler& scheduler;
    PreferencesStore prefs;
    FakeAudioHardware hardware;
    // Whether Kelto may type into other windows, as the windows ask it.
    FakeTrust trust;
    FakePillRecorder recorder;
    KnowsEveryWord vocabulary;
    IdleEngine engine;
    QString modelFolder = makeTempDir(QStringLiteral("window-models"));
    // The download the store started last.
    ScriptedTransfer* transfer = nullptr;

private:
    static bool addHeadset(FakeAudioHardware& hardware)
    {
        hardware.add(7, {1, QStringLiteral("USB Headset Mic"), QStringLiteral("usb-mic"), std::nullopt});
        return true;
    }
    WhisperModelStore::Options modelOptions()
    {
        WhisperModelStore::Options options;
        options.folder = modelFolder;
        options.catalogue = windowTestCatalogue();
        options.freeSpace = [](const QString&) { return WhisperModelStore::FreeSpace{qint64(1) << 40, {}}; };
        options.makeTransfer = [this](const WhisperModel&, const QString&, DownloadProgress progress,
                                      DownloadCompletion completion) {
            auto t = std::make_unique<ScriptedTransfer>();
            t->progress = std::move(progress);
            t->completion = std::move(completion);
            transfer = t.get();
            return t;
        };
        return options;
    }

    bool hardwareReady_;

public:
    LanguageDetectorService languages;
    AudioDeviceManager devices;
    DictationHistoryManager history;
    WhisperModelStore models;
};

} // namespace kelto::test
