/*
 * Implements the interfaces the windows use by forwarding to the application's shared services.
 * Reads go straight to the service and nothing is cached here, while the services' various change
 * signals are merged into one argumentless changed(), after which a view reads again what it
 * shows. The adapters hold references to the services, which therefore have to outlive them.
 * coreServices() creates the adapters for history, models and languages under a common owner.
 */
#include "ui/ServiceAdapters.h"

#include "audio/AudioDeviceManager.h"
#include "history/DictationHistoryManager.h"
#include "models/WhisperModelStore.h"
#include "recording/AudioRecorderManager.h"
#include "text/LanguageDetectorService.h"
#include "whisper/WhisperEngine.h"

#include <QPointer>

namespace kelto::ui {

LanguageSelectionAdapter::LanguageSelectionAdapter(LanguageDetectorService& service, QObject* parent)
    : LanguageSelection(parent), service_(service)
{
    // A new selection and a newly detected language both arrive as the same changed(), so a
    // listener cannot tell which of the two happened.
    connect(&service_, &LanguageDetectorService::selectedLanguageLocaleChanged, this, &LanguageSelection::changed);
    connect(&service_, &LanguageDetectorService::detectedLanguageNameChanged, this, &LanguageSelection::changed);
}

QList<LanguageEntry> LanguageSelectionAdapter::supportedLanguages() const
{
    QList<LanguageEntry> result;
    // Copies just the id and the name, so the windows need not know the service's own language
    // type.
    for (const auto& l : LanguageDetectorService::supportedLanguages())
        result.append({l.id, l.name});
    return result;
}

QString LanguageSelectionAdapter::selectedLanguageLocale() const { return service_.selectedLanguageLocale(); }

void LanguageSelectionAdapter::setSelectedLanguageLocale(const QString& locale) { service_.setSelectedLanguageLocale(locale); }

QString LanguageSelectionAdapter::detectedLanguageName() const { return service_.detectedLanguageName(); }

// Takes the language switch as a separate function, since it is not called through the
// DictationRecorder reference.
PillRecorderAdapter::PillRecorderAdapter(DictationRecorder& recorder, std::function<void()> switchLanguageLive, QObject* parent)
    : PillRecorder(parent), recorder_(recorder), switchLanguageLive_(std::move(switchLanguageLive))
{
    connect(&recorder_, &DictationRecorder::stateChanged, this, &PillRecorder::changed);
}

// Delegates to the general constructor and supplies the switch itself. The lambda captures the
// recorder by reference, so the recorder has to live as long as the adapter.
PillRecorderAdapter::PillRecorderAdapter(AudioRecorderManager& recorder, QObject* parent)
    : PillRecorderAdapter(recorder, [&recorder] { recorder.switchLanguageLive(); }, parent)
{
}

QVector<float> PillRecorderAdapter::frequencyBands() const { return recorder_.frequencyBands(); }
QString PillRecorderAdapter::statusText() const { return recorder_.statusText(); }
bool PillRecorderAdapter::isRecording() const { return recorder_.isRecording(); }

void PillRecorderAdapter::syncManualEdit(const QString& text, std::optional<int> cursorLocation)
{
    recorder_.syncManualEdit(text, cursorLocation);
}

void PillRecorderAdapter::setCursor(const QString& text, int cursorLocation, int selectionLength)
{
    recorder_.setCursor(text, cursorLocation, selectionLength);
}

void PillRecorderAdapter::switchLanguageLive()
{
    // An empty function makes the request do nothing; calling it unchecked would throw
    // std::bad_function_call.
    if (switchLanguageLive_)
        switchLanguageLive_();
}

InputDevicesAdapter::InputDevicesAdapter(AudioDeviceManager& devices, QObject* parent) : InputDevices(parent), devices_(devices)
{
    // A changed device list and a changed selection are reported alike, so a view should read both
    // again.
    connect(&devices_, &AudioDeviceManager::availableInputDevicesChanged, this, &InputDevices::changed);
    connect(&devices_, &AudioDeviceManager::selectedDeviceIDChanged, this, &InputDevices::changed);
}

QList<InputDeviceEntry> InputDevicesAdapter::availableInputDevices() const
{
    QList<InputDeviceEntry> result;
    // The result is a new list and does not follow later device changes; after changed() it has to
    // be fetched again.
    for (const auto& d : devices_.availableInputDevices())
        result.append({d.id, d.name});
    return result;
}

QString InputDevicesAdapter::selectedDeviceID() const { return devices_.selectedDeviceID(); }
void InputDevicesAdapter::setSelectedDeviceID(const QString& id) { devices_.setSelectedDeviceID(id); }
void InputDevicesAdapter::refreshDevices() { devices_.refreshDevices(); }

HistoryStoreAdapter::HistoryStoreAdapter(DictationHistoryManager& history, QObject* parent)
    : HistoryStore(parent), history_(history)
{
    connect(&history_, &DictationHistoryManager::itemsChanged, this, &HistoryStore::changed);
}

QList<DictationHistoryItem> HistoryStoreAdapter::items() const { return history_.items(); }

// Edits a copy of the list, hands it back whole and then saves, so that what is saved already
// lacks the entry. With an unknown id nothing is removed, but the list is still set and saved.
void HistoryStoreAdapter::removeItem(const QUuid& id)
{
    QList<DictationHistoryItem> items = history_.items();
    // Removes every entry with this id, not just the first.
    items.removeIf([&](const DictationHistoryItem& item) { return item.id == id; });
    history_.setItems(std::move(items));
    history_.saveHistory();
}

void HistoryStoreAdapter::clearAll() { history_.clearAll(); }
void HistoryStoreAdapter::pruneExpiredEntries() { history_.pruneExpiredEntries(); }

ModelStoreAdapter::ModelStoreAdapter(WhisperModelStore& store, WhisperEngine* engine, QObject* parent)
    : ModelStore(parent), store_(store), engine_(engine)
{
    // The loop works because these signals share one signature, so their member pointers have one
    // type; a signal with other parameters needs its own connect(). Since progress is among them,
    // changed() can come often during a download, and slots on it should be cheap.
    for (auto signal : {&WhisperModelStore::selectedIDChanged, &WhisperModelStore::installedChanged,
                        &WhisperModelStore::downloadingIDChanged, &WhisperModelStore::progressChanged,
                        &WhisperModelStore::messageChanged, &WhisperModelStore::sessionActiveChanged})
        connect(&store_, signal, this, &ModelStore::changed);
}

QList<WhisperModel> ModelStoreAdapter::catalogue() const
{
    const auto& models = store_.catalogue();
    // Built from an iterator pair, which copies the models into the list type of the interface.
    return QList<WhisperModel>(models.begin(), models.end());
}

QString ModelStoreAdapter::selectedID() const { return store_.selectedID(); }
QSet<QString> ModelStoreAdapter::installed() const { return store_.installed(); }
// With no download under way the optional is empty and the result is an empty string, which
// callers can test with isEmpty().
QString ModelStoreAdapter::downloadingID() const { return store_.downloadingID().value_or(QString()); }
double ModelStoreAdapter::progress() const { return store_.progress(); }
QString ModelStoreAdapter::message() const { return store_.message(); }
bool ModelStoreAdapter::sessionActive() const { return store_.sessionActive(); }
QString ModelStoreAdapter::folder() const { return store_.folder(); }
void ModelStoreAdapter::refresh() { store_.refresh(); }
void ModelStoreAdapter::activate(const QString& id) { store_.activate(id); }

void ModelStoreAdapter::downloadModel(const QString& id)
{
    // The interface passes ids while the store wants the model itself. An id that is not in the
    // catalogue is ignored without a message.
    if (const auto model = WhisperModel::find(store_.catalogue(), id))
        store_.downloadModel(*model);
}

void ModelStoreAdapter::pauseDownload() { store_.pauseDownload(); }

void ModelStoreAdapter::remove(const QString& id)
{
    // Same lookup as for downloading: an unknown id leaves the store untouched.
    if (const auto model = WhisperModel::find(store_.catalogue(), id))
        store_.remove(*model);
}

// Without an engine the result is an empty vector, so a view has to cope with models that have no
// entry.
std::vector<ModelFit> ModelStoreAdapter::machineFit() const { return engine_ ? engine_->machineFits() : std::vector<ModelFit>(); }

void ModelStoreAdapter::measureMachine()
{
    // Without an engine nothing is measured, and no changed() follows from this call either.
    if (!engine_)
        return;
    std::vector<std::pair<QString, qint64>> models;
    // Passes the id and size of each model by value, so the engine does not depend on the
    // catalogue staying as it is.
    for (const WhisperModel& m : store_.catalogue())
        models.emplace_back(m.id, m.bytes);
    // The callback may run after the adapter is gone. The QPointer turns null on destruction, so a
    // late result is then dropped instead of reaching a deleted object.
    QPointer<ModelStoreAdapter> self(this);
    engine_->measureMachineOnce(std::move(models), [self] {
        if (self)
            emit self->changed();
    });
}

// Sets three members and leaves the others of UiServices as its default construction makes them;
// the caller has to fill in those it needs. The adapters are deleted with `owner`, so the services
// must not be destroyed before it.
UiServices coreServices(QObject* owner, DictationHistoryManager& history, WhisperModelStore& models,
                        LanguageDetectorService& languages, WhisperEngine& engine)
{
    UiServices services;
    services.history = new HistoryStoreAdapter(history, owner);
    services.models = new ModelStoreAdapter(models, &engine, owner);
    services.languages = new LanguageSelectionAdapter(languages, owner);
    return services;
}

} // namespace kelto::ui
