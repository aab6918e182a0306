/*
 * Declares adapters that present the application's services to the windows through small
 * interfaces, so that a view depends on the interface and not on the service class. Each QObject
 * adapter holds a plain reference to its service, owns nothing of it, and must be destroyed first.
 * Calls pass down to the service, and its change signals come back up as the interface's
 * changed().
 */
#pragma once

#include "ui/UiServices.h"

#include <functional>

namespace kelto {

// Forward declarations are enough because the adapters hold these classes only by reference or
// pointer; the full headers are included in the .cpp file.
class AudioDeviceManager;
class DictationHistoryManager;
class AudioRecorderManager;
class DictationRecorder;
class LanguageDetectorService;
class WhisperEngine;
class WhisperModelStore;

// The windows' views of the application's shared services.
namespace ui {

class LanguageSelectionAdapter final : public LanguageSelection {
    Q_OBJECT
public:
    explicit LanguageSelectionAdapter(LanguageDetectorService& service, QObject* parent = nullptr);
    QList<LanguageEntry> supportedLanguages() const override;
    // Refers to the user's choice, whereas detectedLanguageName() passes on what the service has
    // detected.
    QString selectedLanguageLocale() const override;
    void setSelectedLanguageLocale(const QString& locale) override;
    QString detectedLanguageName() const override;

private:
    LanguageDetectorService& service_;
};

class PillRecorderAdapter final : public PillRecorder {
    Q_OBJECT
public:
    // `switchLanguageLive` may be null when the recorder cannot change language while running.
    PillRecorderAdapter(DictationRecorder& recorder, std::function<void()> switchLanguageLive, QObject* parent = nullptr);
    // For the recorder that can switch language while running: it fills in the switch function on
    // its own.
    explicit PillRecorderAdapter(AudioRecorderManager& recorder, QObject* parent = nullptr);
    QVector<float> frequencyBands() const override;
    QString statusText() const override;
    bool isRecording() const override;
    void syncManualEdit(const QString& text, std::optional<int> cursorLocation) override;
    void setCursor(const QString& text, int cursorLocation, int selectionLength) override;
    void switchLanguageLive() override;

private:
    DictationRecorder& recorder_;
    // May be empty; switchLanguageLive() checks before calling.
    std::function<void()> switchLanguageLive_;
};

class InputDevicesAdapter final : public InputDevices {
    Q_OBJECT
public:
    explicit InputDevicesAdapter(AudioDeviceManager& devices, QObject* parent = nullptr);
    QList<InputDeviceEntry> availableInputDevices() const override;
    QString selectedDeviceID() const override;
    void setSelectedDeviceID(const QString& id) override;
    void refreshDevices() override;

private:
    AudioDeviceManager& devices_;
};

class HistoryStoreAdapter final : public HistoryStore {
    Q_OBJECT
public:
    explicit HistoryStoreAdapter(DictationHistoryManager& history, QObject* parent = nullptr);
    QList<DictationHistoryItem> items() const override;
    // Saves the history as well, so no separate save is needed after it.
    void removeItem(const QUuid& id) override;
    void clearAll() override;
    void pruneExpiredEntries() override;

private:
    DictationHistoryManager& history_;
};

class ModelStoreAdapter final : public ModelStore {
    Q_OBJECT
public:
    // `engine` null: no machine measurement.
    explicit ModelStoreAdapter(WhisperModelStore& store, WhisperEngine* engine = nullptr, QObject* parent = nullptr);
    QList<WhisperModel> catalogue() const override;
    QString selectedID() const override;
    QSet<QString> installed() const override;
    // Empty when nothing is being downloaded.
    QString downloadingID() const override;
    double progress() const override;
    QString message() const override;
    bool sessionActive() const override;
    QString folder() const override;
    void refresh() override;
    void activate(const QString& id) override;
    // Takes a catalogue id; unknown ids are ignored, here and in remove().
    void downloadModel(const QString& id) override;
    void pauseDownload() override;
    void remove(const QString& id) override;
    std::vector<ModelFit> machineFit() const override;
    // Returns before the result is certain to be there; changed() tells when to read machineFit().
    void measureMachine() override;

private:
    WhisperModelStore& store_;
    // Not owned and may be null, so each use has to check it.
    WhisperEngine* engine_;
};

// Restarts the shortcut monitoring through a function (the hotkey manager is made at launch).
class ShortcutMonitorFunction final : public ShortcutMonitor {
public:
    // The function is called at each startMonitoring(), not here, so it can look up an object that
    // is made later.
    explicit ShortcutMonitorFunction(std::function<void()> start) : start_(std::move(start)) {}
    void startMonitoring() override
    {
        // An empty function is allowed and makes the restart do nothing.
        if (start_)
            start_();
    }

private:
    std::function<void()> start_;
};

// Adapters over the application's services, owned by `owner`.
UiServices coreServices(QObject* owner, DictationHistoryManager& history, WhisperModelStore& models,
                        LanguageDetectorService& languages, WhisperEngine& engine);

} // namespace ui
} // namespace kelto
