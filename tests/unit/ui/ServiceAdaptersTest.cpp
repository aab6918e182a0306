// The adapters between the windows and the real services.
#include "FakeAudioHardware.h"
#include "VirtualScheduler.h"

#include "audio/AudioDeviceManager.h"
#include "history/DictationHistoryManager.h"
#include "models/WhisperModelStore.h"
#include "TestEnvironment.h"
#include "ui/SpeechModelsView.h"
#include "whisper/ModelEngine.h"
#include "ui/HistorySettingsPage.h"
#include "recording/DictationRecorder.h"
#include "support/NotificationHub.h"
#include "ui/GeneralSettingsPage.h"
#include "ui/SettingsView.h"

#include "app/AppState.h"
#include "support/PreferenceKeys.h"
#include "support/PreferencesStore.h"
#include "text/LanguageDetectorService.h"
#include "ui/FloatingPillWidget.h"
#include "ui/ServiceAdapters.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
#include <gtest/gtest.h>

namespace kelto::test {
namespace {

// Checks the adapters through which the windows reach the real services for languages, recording,
// input devices, history and models. Each test installs its virtual scheduler, builds the service,
// wraps it in an adapter and gives that to a widget, either directly or inside ui::UiServices. The
// assertions then compare the widget, the service and in places the adapter, so a value or signal
// lost on the way between them shows up. The adapters are created before the widgets that use
// them, and work that the model store puts off is run with runPending.
TEST(ServiceAdapters, PillLanguageMenuOverTheRealLanguageService)
{
    VirtualScheduler scheduler;
    // Installed before the other objects are built, since none of them is handed the scheduler as
    // an argument.
    scheduler.install();
    PreferencesStore prefs;
    prefs.setString(prefkey::SelectedLanguageLocale, QStringLiteral("xx-YY")); // not in the list
    LanguageDetectorService service(prefs, {QStringLiteral("en_US"), QStringLiteral("US")});
    ui::LanguageSelectionAdapter languages(service);
    AppState appState;
    // The pill works here with a null recorder and two empty arguments; only the application state
    // and the language selection are real.
    FloatingPillWidget pill(nullptr, &appState, &languages, {}, {});

    EXPECT_EQ(languages.supportedLanguages().size(), 30);
    EXPECT_EQ(pill.languageButton()->text(), QStringLiteral("English"));
    QMenu* menu = pill.languageMenu();
    ASSERT_EQ(menu->actions().size(), 30);
    for (QAction* a : menu->actions())
        EXPECT_FALSE(a->isChecked());

    // Listens to the adapter and not to the service, so a change that the adapter fails to pass on
    // is noticed.
    QSignalSpy changed(&languages, &ui::LanguageSelection::changed);
    menu->actions().at(1)->trigger();
    EXPECT_GE(changed.count(), 1);
    const auto second = languages.supportedLanguages().at(1);
    // The choice has to travel from the menu through the adapter and the service into the
    // preferences, and back to the button as a name.
    EXPECT_EQ(prefs.stringValue(prefkey::SelectedLanguageLocale), second.id);
    EXPECT_EQ(pill.languageButton()->text(), second.name);
}

// A recorder that only publishes state and records the transcript calls.
class ScriptedRecorder final : public DictationRecorder {
public:
    QVector<float> bands;
    // The transcript calls in the order they arrive, one line of text for each, so a test can
    // compare the whole sequence at once.
    QStringList calls;
    void startRecording() override {}
    void stopRecording() override {}
    void cancelRecording() override {}
    void resetTextBuffer() override {}
    void syncManualEdit(const QString& text, std::optional<int> cursor) override
    {
        // The cursor is optional; -1 marks a call without one, which no real position can be
        // mistaken for.
        calls << QStringLiteral("edit %1 %2").arg(text).arg(cursor.value_or(-1));
    }
    void setCursor(const QString& text, int location, int length) override
    {
        calls << QStringLiteral("cursor %1 %2 %3").arg(text).arg(location).arg(length);
    }
    bool isRecording() const override { return true; }
    bool isPreparingToRecord() const override { return false; }
    QString statusText() const override { return QStringLiteral("Listening..."); }
    QString liveTranscription() const override { return {}; }
    float audioLevel() const override { return 0; }
    QVector<float> frequencyBands() const override { return bands; }
    // Announces a change without saying what changed. Set bands first, because listeners have to
    // ask the getters for the new values.
    void publish() { emit stateChanged(); }
};

TEST(ServiceAdapters, PillFollowsTheRecorder)
{
    VirtualScheduler scheduler;
    scheduler.install();
    ScriptedRecorder recorder;
    int switches = 0;
    // Switching the language during a recording isn't a call on the recorder, so the adapter gets
    // it as a separate callback. The lambda changes switches by reference, which is why the
    // counter is declared first.
    ui::PillRecorderAdapter adapter(recorder, [&] { ++switches; });
    AppState appState;
    FloatingPillWidget pill(&adapter, &appState, nullptr, {}, {});
    EXPECT_EQ(pill.placeholderText(), QStringLiteral("Listening..."));
    // A single full band at index 0 is enough for both bars checked below, so bar 6 can't depend
    // on a band of its own: the indexes end at 5.
    recorder.bands = {1.0f, 0, 0, 0, 0, 0};
    recorder.publish();
    EXPECT_TRUE(pill.isBarActive(0));
    EXPECT_TRUE(pill.isBarActive(6));
    // These three calls go to the adapter itself, without the pill. The first two must reach the
    // recorder unchanged and in order, while the third may only raise the counter.
    adapter.syncManualEdit(QStringLiteral("abc"), 2);
    adapter.setCursor(QStringLiteral("abc"), 1, 1);
    adapter.switchLanguageLive();
    EXPECT_EQ(recorder.calls, (QStringList{QStringLiteral("edit abc 2"), QStringLiteral("cursor abc 1 1")}));
    EXPECT_EQ(switches, 1);
}

TEST(ServiceAdapters, MicrophonePickerOverTheRealDeviceManager)
{
    VirtualScheduler scheduler;
    scheduler.install();
    PreferencesStore prefs;
    NotificationHub hub;
    FakeAudioHardware hardware;
    hardware.add(7, {1, QStringLiteral("USB Headset Mic"), QStringLiteral("alsa_input.usb"), std::nullopt});
    AudioDeviceManager manager(prefs, hardware, hub, scheduler);
    ui::UiServices services;
    // Filled in before the view is built, because the view receives its services through its
    // constructor.
    services.devices = new ui::InputDevicesAdapter(manager, &manager);
    SettingsView view(SettingsTab::general, prefs, services);
    QComboBox* picker = view.generalPage()->microphonePicker();
    ASSERT_EQ(picker->count(), 2);
    EXPECT_EQ(picker->currentData().toString(), QStringLiteral("default"));
    emit picker->activated(1);
    EXPECT_EQ(manager.selectedDeviceID(), QStringLiteral("alsa_input.usb"));
    EXPECT_EQ(prefs.stringValue(prefkey::SelectedMicrophoneID), QStringLiteral("alsa_input.usb"));

    hardware.add(9, {1, QStringLiteral("Webcam Mic"), QStringLiteral("alsa_input.cam"), std::nullopt});
    view.generalPage()->refreshDevicesButton()->click();
    // No scheduler run stands between the click and this check, so the refresh has to be complete
    // when the click returns.
    ASSERT_EQ(picker->count(), 3);
    EXPECT_EQ(picker->itemText(2), QStringLiteral("Webcam Mic"));
    // The new device changes the list but not the choice, which is held by device id and not by
    // its place in the list.
    EXPECT_EQ(picker->currentData().toString(), QStringLiteral("alsa_input.usb"));
}

TEST(ServiceAdapters, HistoryTabOverTheRealHistory)
{
    VirtualScheduler scheduler;
    scheduler.install();
    PreferencesStore prefs;
    DictationHistoryManager history(prefs);
    history.addEntry(QStringLiteral("first dictation"));
    history.addEntry(QStringLiteral("second dictation here"));
    ui::HistoryStoreAdapter adapter(history);
    ui::UiServices services;
    // Only the address is passed on, so the adapter must outlive the view; declaring it earlier in
    // the test sees to that.
    services.history = &adapter;
    SettingsView view(SettingsTab::history, prefs, services);
    HistorySettingsPage* page = view.historyPage();
    ASSERT_EQ(page->shownItemIds().size(), 2);
    // Read through the adapter, so the order and the word count are shown to survive the
    // conversion: "second dictation here" counts 3.
    EXPECT_EQ(adapter.items().at(0).text, QStringLiteral("second dictation here")); // newest first
    EXPECT_EQ(adapter.items().at(0).wordCount, 3);

    page->deleteButton(history.items().at(0).id)->click();
    ASSERT_EQ(history.items().size(), 1);
    // Built only after the deletion, so it starts from what the preferences hold at that point and
    // not from the first manager's list.
    DictationHistoryManager reloaded(prefs); // the deletion was saved
    ASSERT_EQ(reloaded.items().size(), 1);
    EXPECT_EQ(reloaded.items().at(0).text, QStringLiteral("first dictation"));
    EXPECT_EQ(page->shownItemIds().size(), 1);

    page->clearHistoryButton()->click();
    EXPECT_TRUE(history.items().isEmpty());
    EXPECT_TRUE(page->shownItemIds().isEmpty());
}

class IdleEngine final : public ModelEngine {
public:
    // Calls done before it returns and passes no message, which lets the store go on with the
    // selection without a real model being loaded.
    void prepare(const QString&, std::function<void(std::optional<QString>)> done) override { done(std::nullopt); }
    void unload() override {}
};

struct ScriptedTransfer final : ModelTransfer {
    // Kept from the factory's argument, so that the test can report progress itself at a chosen
    // moment; start() does nothing and reports none.
    DownloadProgress progress;
    int pauses = 0;
    void start() override {}
    void pause() override { ++pauses; }
};

TEST(ServiceAdapters, ModelsPageOverTheRealModelStore)
{
    VirtualScheduler scheduler;
    scheduler.install();
    PreferencesStore prefs;
    IdleEngine engine;
    ScriptedTransfer* transfer = nullptr;
    WhisperModelStore::Options options;
    options.folder = makeTempDir(QStringLiteral("adapter-models"));
    options.freeSpace = [](const QString&) { return WhisperModelStore::FreeSpace{qint64(1) << 40, {}}; };
    // The completion callback has no name and is not kept, so the download stays unfinished while
    // progress and pause are checked.
    options.makeTransfer = [&](const WhisperModel&, const QString&, DownloadProgress progress, DownloadCompletion) {
        auto t = std::make_unique<ScriptedTransfer>();
        t->progress = std::move(progress);
        // The plain pointer has to be taken before t is returned, because ownership then passes to
        // the caller.
        transfer = t.get();
        return t;
    };
    WhisperModelStore store(engine, prefs, options);
    // An installed model: the file at its catalogue size and its verification marker.
    const WhisperModel small = WhisperModel::find(QStringLiteral("ggml-small.en-q5_1")).value();
    QFile file(options.folder + QLatin1Char('/') + small.fileName());
    // Opening comes first, as the file must be open for writing before it is resized. The file
    // gets the catalogue's length without any model data being written.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(small.bytes));
    file.close();
    QFile marker(options.folder + QLatin1Char('/') + small.markerFileName());
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    // The marker holds the catalogue's checksum as text. The model file isn't hashed here, so its
    // contents don't have to match.
    marker.write(small.sha256.toUtf8());
    marker.close();

    ui::ModelStoreAdapter adapter(store);
    SpeechModelsView page(&adapter);
    page.show();
    EXPECT_EQ(adapter.catalogue().size(), qsizetype(WhisperModel::all().size()));
    EXPECT_EQ(page.model()->name, QStringLiteral("Turbo · compact (5-bit)"));
    EXPECT_EQ(page.activeEngineLabel()->text(), QStringLiteral("System Speech (PocketSphinx)"));
    ASSERT_NE(page.rowUseButton(small.id), nullptr); // found installed by the store's refresh

    page.rowUseButton(small.id)->click();
    // The click alone doesn't finish the switch; the selected id and the engine label are checked
    // only after the waiting work has run.
    scheduler.runPending();
    EXPECT_EQ(store.selectedID(), small.id);
    EXPECT_EQ(page.activeEngineLabel()->text(), small.name);
    // The model in use can't be removed, so its button is disabled as soon as the selection is
    // complete.
    EXPECT_FALSE(page.rowRemoveButton(small.id)->isEnabled());

    page.downloadButton()->click();
    // Proves that the click reached the factory, and stops the test before the pointer is used if
    // it didn't.
    ASSERT_NE(transfer, nullptr);
    EXPECT_EQ(adapter.downloadingID(), QStringLiteral("ggml-large-v3-turbo-q5_0"));
    transfer->progress(0.5, QStringLiteral("287 MB of 574 MB"));
    scheduler.runPending();
    EXPECT_FALSE(page.downloadButton()->isEnabled());
    // Only the start is compared: 0.5 has to appear as 50%, while the rest of the line is left
    // open.
    EXPECT_TRUE(page.progressLineLabel()->text().startsWith(QStringLiteral("50% · ")));
    page.pauseButton()->click();
    scheduler.runPending();
    EXPECT_EQ(transfer->pauses, 1);
}

} // namespace
} // namespace kelto::test
