// The offline engine on the same road, in this process: the real composition of the
// application with the test Whisper model selected (its weights are untrained, so only the road
// is checked, not the text), the pipe source as the microphone and a text window in front.
#include "DesktopHarness.h"
#include "Skip.h"
#include "TestEnvironment.h"

#include "app/DesktopComposition.h"
#include "support/QtScheduler.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>

using namespace kelto;
using namespace kelto::test;

namespace {

// The test model, installed as the selected offline model.
class TestModelSelection final : public ModelSelection {
public:
    explicit TestModelSelection(QString folder) : folder_(std::move(folder)) {}
    void refresh() override {}
    QString selectedID() const override { return QStringLiteral("for-tests-ggml-tiny.en"); }
    std::optional<SelectedWhisperModel> selectedModel() const override
    {
        return SelectedWhisperModel{selectedID(), true};
    }
    bool isInstalled(const QString& id) const override { return id == selectedID(); }
    QString folder() const override { return folder_; }
    void setSessionActive(bool active) override { sessionActive = active; }
    bool sessionActive = false;

private:
    QString folder_;
};

// Alerts are modal: record and close them so that a failure cannot hold the test.
class AlertCatcher {
public:
    AlertCatcher()
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                alerts << box->text() + QStringLiteral(": ") + box->informativeText();
                box->done(QMessageBox::Ok);
            }
        });
        timer_.start(100);
    }
    QStringList alerts;

private:
    QTimer timer_;
};

TEST(OfflineRoad, DictationWithTheTestWhisperModelRunsCommitsAndFinishes)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("KELTO_TEST_PIPE_SOURCE"))
        KELTO_SKIP_WITHOUT(Need::testDesktop) << "not run: no test desktop (the test command starts one)";
    const QString model = testDataFile(QStringLiteral("models/for-tests-ggml-tiny.en.bin"));
    if (model.isEmpty())
        KELTO_SKIP_WITHOUT(Need::testData)
            << "not run: the test Whisper model is neither in the data folder nor in ../shared";
    const QByteArray speech = goForwardSpeech();
    if (speech.isEmpty())
        KELTO_SKIP_WITHOUT(Need::sphinx) << "not run: pocketsphinx-testdata is not installed";

    const QString folder = makeTempDir(QStringLiteral("models"));
    ASSERT_TRUE(QFile::copy(model, folder + QStringLiteral("/for-tests-ggml-tiny.en.bin")));
    TestModelSelection models(folder);

    TextWindow window;
    ASSERT_TRUE(window.start());
    ASSERT_TRUE(window.activate());

    QtScheduler scheduler;
    {
        PreferencesStore preferences(makeTempDir(QStringLiteral("offline-prefs")) + QStringLiteral("/preferences.json"),
                                     scheduler);
        preferences.setBool(prefkey::DidShowSpeechModelSetupV1, true);
        preferences.setString(prefkey::SelectedLanguageLocale, QStringLiteral("en-US"));
        AlertCatcher catcher;
        DesktopComposition application(preferences, scheduler, &models);
        application.delegate().applicationDidFinishLaunching();
        AudioRecorderManager& recorder = application.recorder();
        const int decodesBefore = application.engine().stats().decodes;

        PacedSpeechFeeder feeder(qEnvironmentVariable("KELTO_TEST_PIPE_SOURCE"));
        ASSERT_EQ(runTool("xdotool", {"key", "shift+super+space"}), 0);
        ASSERT_TRUE(waitUntil([&] { return recorder.isRecording(); }))
            << recorder.statusText().toStdString() << " " << catcher.alerts.join('\n').toStdString();
        EXPECT_TRUE(models.sessionActive);

        ASSERT_TRUE(feeder.speakAndDrain(speech));
        // The session decodes the growing audio while it records.
        EXPECT_TRUE(waitUntil([&] { return application.engine().stats().decodes > decodesBefore; }))
            << "the audio reached the offline engine";
        ASSERT_EQ(runTool("xdotool", {"key", "shift+super+space"}), 0);

        EXPECT_TRUE(waitUntil(
            [&] { return !recorder.isRecording() && !recorder.isPreparingToRecord() && !models.sessionActive; }));
        // Everything the finish handed to the event loop has run once work posted after it has: an
        // alert it raised is open then (its modal loop holds the outer one until the catcher
        // closes it) or caught.
        bool drained = false;
        scheduler.post(nullptr, [&] { drained = true; });
        EXPECT_TRUE(waitUntil([&] { return drained; }));
        EXPECT_TRUE(catcher.alerts.isEmpty()) << catcher.alerts.join('\n').toStdString();
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}

} // namespace
