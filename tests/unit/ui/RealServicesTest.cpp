// The windows over the real services they bind to.
#include "FakeAudioHardware.h"
#include "UiFakes.h"
#include "VirtualScheduler.h"

#include "TestEnvironment.h"
#include "audio/AudioDeviceManager.h"
#include "history/DictationHistoryManager.h"
#include "models/WhisperModelStore.h"
#include "platform/NullPlatformServices.h"
#include "recording/DictationRecorder.h"
#include "recording/OfflineEngine.h"
#include "support/Messages.h"
#include "ui/GeneralSettingsPage.h"
#include "ui/HistorySettingsPage.h"
#include "ui/SettingsView.h"
#include "ui/SpeechModelsView.h"

#include "recording/AppState.h"
#include "support/PreferenceKeys.h"
#include "support/PreferencesStore.h"
#include "text/LanguageDetectorService.h"
#include "ui/EditableTextView.h"
#include "ui/FloatingPillWidget.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
#include <gtest/gtest.h>

#include <algorithm>

namespace kelto::test {
namespace {

// Runs the pill and the settings pages against real language, device, history and model services,
// and checks a user's action at both ends: in the widget and in the service or the stored
// preference. The recorder, the audio hardware, the clock and the model transfers are fakes that
// the test drives by hand. Each test builds the scheduler and the preferences first, then the
// service, then the widget that uses them, so the locals go away in the reverse order. Results
// that arrive through the scheduler can be checked only after runUntil or runPending.
TEST(RealServices, PillLanguageMenuOverTheRealLanguageService)
{
    VirtualScheduler scheduler;
    PreferencesStore prefs;
    prefs.setString(prefkey::SelectedLanguageLocale, QStringLiteral("xx-YY")); // not in the list
    LanguageDetectorService service(prefs, {QStringLiteral("en_US"), QStringLiteral("US")});
    FakePillRecorder recorder;
    AppState appState;
    FloatingPillWidget pill(scheduler, recorder, appState, service);

    EXPECT_EQ(LanguageDetectorService::supportedLanguages().size(), 30);
    EXPECT_EQ(pill.languageButton()->text(), QStringLiteral("English"));
    QMenu* menu = pill.languageMenu();
    ASSERT_EQ(menu->actions().size(), 30);
    // The unlisted locale has two effects: the button falls back to English, but no entry is
    // ticked, not even an English one. A tick would show a choice that was not stored.
    for (QAction* a : menu->actions())
        EXPECT_FALSE(a->isChecked());

    // The spy has to exist before the trigger, because it counts nothing emitted earlier. The
    // check below accepts more than one signal, as it matters only that the change was announced.
    QSignalSpy changed(&service, &LanguageDetectorService::selectedLanguageLocaleChanged);
    menu->actions().at(1)->trigger();
    EXPECT_GE(changed.count(), 1);
    // Relies on the menu keeping the order of supportedLanguages(): action 1 and entry 1 must be
    // the same language, whose id is stored and whose name is shown.
    const auto second = LanguageDetectorService::supportedLanguages().at(1);
    EXPECT_EQ(prefs.stringValue(prefkey::SelectedLanguageLocale), second.id);
    EXPECT_EQ(pill.languageButton()->text(), second.name);
}

// A recorder that only publishes state and records the transcript calls.
class ScriptedRecorder final : public DictationRecorder {
public:
    // Returned by frequencyBands(). stateChanged carries no values, so this must be filled before
    // publish(); a listener then reads the getters.
    QVector<float> bands;
    QStringList calls;
    void startRecording() override {}
    void stopRecording() override {}
    void cancelRecording() override {}
    void resetTextBuffer() override {}
    void syncManualEdit(const QString& text, std::optional<int> cursor) override
    {
        // A missing cursor is logged as -1, which keeps it apart from position 0. An edit of abc
        // with the cursor at 2 becomes "edit abc 2".
        calls << QStringLiteral("edit %1 %2").arg(text).arg(cursor.value_or(-1));
    }
    void setCursor(const QString& text, int location, int length) override
    {
        calls << QStringLiteral("cursor %1 %2 %3").arg(text).arg(location).arg(length);
    }
    // Recording from the start and for good: the start, stop and cancel calls are empty, so
    // nothing the pill calls can change this state.
    bool isRecording() const override { return true; }
    bool isPreparingToRecord() const override { return false; }
    QString statusText() const override { return msg::recording::listening; }
    QString liveTranscription() const override { return {}; }
    float audioLevel() const override { return 0; }
    QVector<float> frequencyBands() const override { return bands; }
    void publish() { emit stateChanged(); }
};

TEST(RealServices, PillFollowsTheRecorder)
{
    VirtualScheduler scheduler;
    PreferencesStore prefs;
    LanguageDetectorService languages(prefs, {QStringLiteral("en_US"), QStringLiteral("US")});
    ScriptedRecorder recorder;
    AppState appState;
    FloatingPillWidget pill(scheduler, recorder, appState, languages);
    QSignalSpy switches(&pill, &FloatingPillWidget::dictationLanguageChosen);
    EXPECT_EQ(pill.placeholderText(), msg::recording::listening);
    // Only the first of the six bands carries a level, yet bars 0 and 6 are both expected to be
    // active, so one band has to light more than one bar.
    recorder.bands = {1.0f, 0, 0, 0, 0, 0};
    recorder.publish();
    EXPECT_TRUE(pill.isBarActive(0));
    EXPECT_TRUE(pill.isBarActive(6));
    // What the user does in the transcript reaches the recorder.
    emit pill.transcriptView()->textManuallyEdited(QStringLiteral("abc"), 2);
    // The signal gives only location 1 and length 1. The logged call also holds abc, so the pill
    // has to add the text of the edit before it, and the two emits can't change places.
    emit pill.transcriptView()->cursorMoved(1, 1);
    pill.languageMenu()->actions().at(2)->trigger();
    // Comparing the whole list checks the order as well, and shows that choosing a language added
    // no transcript call.
    EXPECT_EQ(recorder.calls, (QStringList{QStringLiteral("edit abc 2"), QStringLiteral("cursor abc 1 1")}));
    EXPECT_EQ(switches.count(), 1);
}

TEST(RealServices, MicrophonePickerOverTheRealDeviceManager)
{
    VirtualScheduler scheduler;
    PreferencesStore prefs;
    NullAccessibilityTrust trust;
    FakeAudioHardware hardware;
    hardware.add(7, {1, QStringLiteral("USB Headset Mic"), QStringLiteral("alsa_input.usb"), std::nullopt});
    AudioDeviceManager manager(prefs, hardware, scheduler);
    LanguageDetectorService languages(prefs, {QStringLiteral("en_US"), QStringLiteral("US")});
    GeneralSettingsPage page(prefs, languages, manager, trust);
    QComboBox* picker = page.microphonePicker();
    ASSERT_EQ(picker->count(), 2);
    EXPECT_EQ(picker->currentData().toString(), QStringLiteral("default"));
    // Qt emits activated for a user's choice but not for setCurrentIndex, so the test emits it to
    // reach the page's handler.
    emit picker->activated(1);
    EXPECT_EQ(manager.selectedDeviceID(), QStringLiteral("alsa_input.usb"));
    EXPECT_EQ(prefs.stringValue(prefkey::SelectedMicrophoneID), QStringLiteral("alsa_input.usb"));

    hardware.add(9, {1, QStringLiteral("Webcam Mic"), QStringLiteral("alsa_input.cam"), std::nullopt});
    page.refreshDevicesButton()->click(); // asks the sound server off the main thread
    // The click returns before the answer is in, so the scheduler runs until the third entry
    // appears. Stopping here on failure also protects the read of item 2 below.
    ASSERT_TRUE(scheduler.runUntil([&] { return picker->count() == 3; }));
    EXPECT_EQ(picker->itemText(2), QStringLiteral("Webcam Mic"));
    EXPECT_EQ(picker->currentData().toString(), QStringLiteral("alsa_input.usb"));
}

TEST(RealServices, HistoryTabOverTheRealHistory)
{
    VirtualScheduler scheduler;
    PreferencesStore prefs;
    DictationHistoryManager history(prefs, scheduler);
    history.addEntry(QStringLiteral("first dictation"));
    history.addEntry(QStringLiteral("second dictation here"));
    HistorySettingsPage historyPage(prefs, history, scheduler);
    HistorySettingsPage* page = &historyPage;
    ASSERT_EQ(page->shownItemIds().size(), 2);
    EXPECT_EQ(history.items().at(0).text, QStringLiteral("second dictation here")); // newest first
    EXPECT_EQ(history.items().at(0).wordCount, 3);
    EXPECT_EQ(page->shownItemIds().at(0), history.items().at(0).id);

    page->deleteButton(history.items().at(0).id)->click();
    ASSERT_EQ(history.items().size(), 1);
    // A second manager over the same preferences has only the stored data to go by, so an entry
    // removed from memory alone would come back here.
    DictationHistoryManager reloaded(prefs, scheduler); // the deletion was saved
    ASSERT_EQ(reloaded.items().size(), 1);
    EXPECT_EQ(reloaded.items().at(0).text, QStringLiteral("first dictation"));
    EXPECT_EQ(page->shownItemIds().size(), 1);

    page->clearHistoryButton()->click();
    EXPECT_TRUE(history.items().isEmpty());
    EXPECT_TRUE(page->shownItemIds().isEmpty());
}

TEST(RealServices, ModelsPageOverTheRealModelStore)
{
    VirtualScheduler scheduler;
    PreferencesStore prefs;
    IdleEngine engine;
    // Set by the factory below and not owned here: the transfer itself is handed to the store, so
    // this pointer is good only while the store keeps it.
    ScriptedTransfer* transfer = nullptr;
    WhisperModelStore::Options options;
    options.folder = makeTempDir(QStringLiteral("adapter-models"));
    // 1 << 40 bytes is 1 TiB, so lack of space can't stop the download. The cast is needed because
    // a plain int is too narrow for a shift by 40.
    options.freeSpace = [](const QString&) { return WhisperModelStore::FreeSpace{qint64(1) << 40, {}}; };
    options.makeTransfer = [&](const WhisperModel&, const QString&, DownloadProgress progress, DownloadCompletion) {
        auto t = std::make_unique<ScriptedTransfer>();
        t->progress = std::move(progress);
        transfer = t.get();
        return t;
    };
    WhisperModelStore store(scheduler, engine, prefs, options);
    // An installed model: the file at its catalogue size and its verification marker.
    const WhisperModel small = WhisperModel::find(QStringLiteral("ggml-small.en-q5_1")).value();
    QFile file(options.folder + QLatin1Char('/') + small.fileName());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(small.bytes));
    file.close();
    QFile marker(options.folder + QLatin1Char('/') + small.markerFileName());
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.write(small.sha256.toUtf8());
    marker.close();

    // The store was built before the two files were written, so the model can be found only by a
    // refresh that comes later than the store's constructor.
    SpeechModelsView page(store);
    page.show();
    // English-only models are left out of the picker. The expected number is counted from the
    // catalogue, so a new model doesn't break the check.
    EXPECT_EQ(page.modelPicker()->count(),
              std::count_if(WhisperModel::all().begin(), WhisperModel::all().end(),
                            [](const WhisperModel& m) { return !m.englishOnly; }));
    EXPECT_EQ(page.model()->name, QStringLiteral("Turbo · compact (5-bit)"));
    EXPECT_EQ(page.activeEngineLabel()->text(), QStringLiteral("System Speech (PocketSphinx)"));
    ASSERT_NE(page.rowUseButton(small.id), nullptr); // found installed by the store's refresh

    page.rowUseButton(small.id)->click();
    scheduler.runPending();
    EXPECT_EQ(store.selectedID(), small.id);
    EXPECT_EQ(page.activeEngineLabel()->text(), small.name);
    EXPECT_FALSE(page.rowRemoveButton(small.id)->isEnabled());

    page.downloadButton()->click();
    ASSERT_NE(transfer, nullptr);
    EXPECT_EQ(store.downloadingID(), QStringLiteral("ggml-large-v3-turbo-q5_0"));
    // Plays the part of the running download: a fraction of 0.5 must become the "50% · " at the
    // start of the progress line once the scheduler has run.
    transfer->progress(0.5, QStringLiteral("287 MB of 574 MB"));
    scheduler.runPending();
    EXPECT_FALSE(page.downloadButton()->isEnabled());
    EXPECT_TRUE(page.progressLineLabel()->text().startsWith(QStringLiteral("50% · ")));
    page.pauseButton()->click();
    scheduler.runPending();
    EXPECT_EQ(transfer->pauses, 1);
}

} // namespace
} // namespace kelto::test
