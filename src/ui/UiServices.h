#pragma once

#include "history/DictationHistoryItem.h"
#include "models/WhisperModel.h"
#include "whisper/WhisperMachineFit.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>
#include <QVector>

#include <optional>

// What the windows read from and call on the application's services. Each interface is the
// narrow slice one view needs; the application binds them to the real services and the widget
// tests to fakes. Every one of them lives on the main thread and emits changed() after any of
// the values it exposes changed (observers re-read what they show).
namespace kelto {
class SpeechVocabulary;
}

namespace kelto::ui {

// The recorder as the pill sees it.
class PillRecorder : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QVector<float> frequencyBands() const = 0;
    virtual QString statusText() const = 0;
    virtual bool isRecording() const = 0;
    // The user typed into the transcript; `cursorLocation` is a UTF-16 offset.
    virtual void syncManualEdit(const QString& text, std::optional<int> cursorLocation) = 0;
    // The user moved the caret or selected text in `text`.
    virtual void setCursor(const QString& text, int cursorLocation, int selectionLength) = 0;
    // The dictation language changed while dictating.
    virtual void switchLanguageLive() = 0;
signals:
    void changed();
};

struct LanguageEntry {
    QString id;   // locale identifier, also the stored value
    QString name; // display name
};

// The dictation language.
class LanguageSelection : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QList<LanguageEntry> supportedLanguages() const = 0;
    virtual QString selectedLanguageLocale() const = 0;
    // Stores the preference and refreshes the detected name.
    virtual void setSelectedLanguageLocale(const QString& locale) = 0;
    virtual QString detectedLanguageName() const = 0;
signals:
    void changed();
};

struct InputDeviceEntry {
    QString id;
    QString name;
};

// The microphones.
class InputDevices : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QList<InputDeviceEntry> availableInputDevices() const = 0;
    virtual QString selectedDeviceID() const = 0;
    virtual void setSelectedDeviceID(const QString& id) = 0;
    virtual void refreshDevices() = 0;
signals:
    void changed();
};

// The global shortcuts: re-read the shortcut preferences and monitor them.
class ShortcutMonitor {
public:
    virtual ~ShortcutMonitor() = default;
    virtual void startMonitoring() = 0;
};

// The dictation history.
class HistoryStore : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Newest first, as stored.
    virtual QList<DictationHistoryItem> items() const = 0;
    // Removes every item with this id and saves.
    virtual void removeItem(const QUuid& id) = 0;
    virtual void clearAll() = 0;
    virtual void pruneExpiredEntries() = 0;
signals:
    void changed();
};

// The speech-model store.
class ModelStore : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // The catalogue, in display order.
    virtual QList<WhisperModel> catalogue() const = 0;
    virtual QString selectedID() const = 0;
    virtual QSet<QString> installed() const = 0;
    // Empty while nothing downloads.
    virtual QString downloadingID() const = 0;
    virtual double progress() const = 0;
    virtual QString message() const = 0;
    virtual bool sessionActive() const = 0;
    virtual QString folder() const = 0;
    virtual void refresh() = 0;
    virtual void activate(const QString& id) = 0;
    virtual void downloadModel(const QString& id) = 0;
    virtual void pauseDownload() = 0;
    virtual void remove(const QString& id) = 0;
    // How each catalogue model runs on this machine, in catalogue order; empty until measured.
    virtual std::vector<ModelFit> machineFit() const { return {}; }
    // Starts the short measurement of this machine once; changed() follows when it is done.
    virtual void measureMachine() {}

    std::optional<WhisperModel> entry(const QString& id) const
    {
        for (const auto& m : catalogue())
            if (m.id == id)
                return m;
        return std::nullopt;
    }
    std::optional<WhisperModel> selectedModel() const { return entry(selectedID()); }
signals:
    void changed();
};

// Everything the windows bind to. Any pointer may be null; the view then leaves that part out.
struct UiServices {
    PillRecorder* recorder = nullptr;
    LanguageSelection* languages = nullptr;
    InputDevices* devices = nullptr;
    ShortcutMonitor* shortcuts = nullptr;
    HistoryStore* history = nullptr;
    ModelStore* models = nullptr;
    // The words the system recogniser can write.
    const SpeechVocabulary* systemVocabulary = nullptr;
};

} // namespace kelto::ui
