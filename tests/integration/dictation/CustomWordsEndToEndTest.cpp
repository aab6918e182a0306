// The user's word list on the whole dictation road: kelto on the test desktop with the system
// recogniser, speech from the pipe source, a text window of another process as the target.
#include "DesktopHarness.h"

#include "PreferencesFile.h"
#include "Skip.h"
#include "support/PreferenceKeys.h"
#include "support/PreferencesStore.h"
#include "text/CustomWords.h"

#include <gtest/gtest.h>

using namespace kelto;
using namespace kelto::test;

namespace {

TEST(CustomWordsEndToEnd, AReplacementOfARecognisedWordReachesTheTextWindow)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("KELTO_TEST_PIPE_SOURCE"))
        KELTO_SKIP_WITHOUT(Need::testDesktop) << "not run: no test desktop (the test command starts one)";
    const QByteArray speech = goForwardSpeech();
    if (speech.isEmpty())
        KELTO_SKIP_WITHOUT(Need::sphinx) << "not run: pocketsphinx-testdata is not installed";

    KeltoUnderTest kelto;
    TextWindow window;
    PreferencesFile(kelto.preferencesPath())
        .store.setData(prefkey::CustomWordsV1,
                       customwords::encode({{QStringLiteral("forward"), QStringLiteral("onward"), 0}}));
    ASSERT_TRUE(window.start());
    ASSERT_TRUE(kelto.start()) << kelto.output().toStdString();
    ASSERT_TRUE(window.activate());

    PacedSpeechFeeder feeder(qEnvironmentVariable("KELTO_TEST_PIPE_SOURCE"));
    const qsizetype since = kelto.output().size();
    ASSERT_EQ(runTool("xdotool", {"key", "shift+super+space"}), 0);
    // Each step waits for kelto's own report: speech once the microphone is open, the end of the
    // dictation once the recogniser has shown words for it.
    ASSERT_TRUE(kelto.waitForOutput("Microphone ready after", since)) << kelto.output().toStdString();
    ASSERT_TRUE(feeder.speakAndDrain(speech));
    ASSERT_TRUE(feeder.pauseAndDrain(1.2));
    const bool heard = kelto.waitForOutput("First transcription after", since);
    if (heard)
        feeder.pauseAndDrain(1.0);
    ASSERT_EQ(runTool("xdotool", {"key", "shift+super+space"}), 0);
    ASSERT_TRUE(heard) << kelto.output().toStdString();

    EXPECT_TRUE(waitUntil([&] { return window.text().contains("onward", Qt::CaseInsensitive); }))
        << "text window holds: " << window.text().toStdString() << "\nkelto said: " << kelto.output().toStdString();
    EXPECT_FALSE(window.text().contains("forward", Qt::CaseInsensitive)) << window.text().toStdString();
    EXPECT_TRUE(waitUntil([&] { return kelto.storedHistory().contains("onward", Qt::CaseInsensitive); }));
    // The row was used: its time is stored.
    const auto stored = PreferencesFile(kelto.preferencesPath()).store.dataValue(prefkey::CustomWordsV1);
    ASSERT_TRUE(stored);
    const auto words = customwords::decode(*stored);
    ASSERT_TRUE(words && words->size() == 1);
    EXPECT_GT(words->front().lastUsed, 0);
}

} // namespace
