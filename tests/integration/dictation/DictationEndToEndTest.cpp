// The whole dictation road on real parts: kelto on the test desktop with PulseAudio's pipe
// source as the microphone, PocketSphinx as the recogniser, a text window of another process as
// the target, xdotool as the user's keyboard.
#include "DesktopHarness.h"

#include "PreferencesFile.h"
#include "Skip.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11HotKeyRegistrar.h"
#include "support/Messages.h"
#include "support/PreferenceKeys.h"
#include "support/PreferencesStore.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kelto;
using namespace kelto::test;

namespace {

void xdotool(const QStringList& args) { ASSERT_EQ(runTool("xdotool", args), 0) << args.join(' ').toStdString(); }

class DictationEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("KELTO_TEST_PIPE_SOURCE"))
            KELTO_SKIP_WITHOUT(Need::testDesktop) << "not run: no test desktop (the test command starts one)";
        speech = goForwardSpeech();
        if (speech.isEmpty())
            KELTO_SKIP_WITHOUT(Need::sphinx) << "not run: pocketsphinx-testdata is not installed";
    }

    // Text window in front, something else on the clipboard, kelto running.
    void prepare()
    {
        ASSERT_TRUE(window.start());
        setClipboardText(kPrevious);
        ASSERT_TRUE(waitUntil([] { return clipboardText() == kPrevious; }));
        ASSERT_TRUE(kelto.start()) << kelto.output().toStdString();
        ASSERT_TRUE(window.activate());
    }

    // Speaks the utterance once the microphone is open, as a user who waits for it would, and
    // pauses until the recogniser has shown words for it: only then does the dictation end. Each
    // step waits for kelto's own report (its log lines) rather than for a time, so a slow machine
    // only makes the test slower.
    // `pauseFirst`: seconds of quiet room before the words, as a user who gathers their thoughts.
    void speakWhenListening(PacedSpeechFeeder& feeder, qsizetype since, double pauseFirst = 0.0)
    {
        ASSERT_TRUE(kelto.waitForOutput("Microphone ready after", since)) << kelto.output().toStdString();
        if (pauseFirst > 0.0) {
            ASSERT_TRUE(feeder.pauseAndDrain(pauseFirst));
        }
        // The utterance and a pause after it, in which the recogniser hears it end.
        ASSERT_TRUE(feeder.speakAndDrain(speech));
        ASSERT_TRUE(feeder.pauseAndDrain(1.2));
        ASSERT_TRUE(kelto.waitForOutput("First transcription after", since)) << kelto.output().toStdString();
        // A recogniser that started late catches up with the audio it was handed meanwhile.
        ASSERT_TRUE(feeder.pauseAndDrain(1.0));
    }

    // One dictation of the test utterance, started and ended by the given xdotool commands.
    void dictate(const QStringList& start, const QStringList& stop, double pauseFirst = 0.0)
    {
        prepare();
        PacedSpeechFeeder feeder(qEnvironmentVariable("KELTO_TEST_PIPE_SOURCE"));
        const qsizetype since = kelto.output().size();
        xdotool(start);
        speakWhenListening(feeder, since, pauseFirst);
        xdotool(stop); // also after a failure: a held key must not stay down for the next test
        if (HasFatalFailure())
            return;
        expectPastedAndRestored();
    }

    void expectPastedAndRestored()
    {
        EXPECT_TRUE(waitUntil([&] { return window.text().contains("forward", Qt::CaseInsensitive); }))
            << "text window holds: " << window.text().toStdString() << "\nkelto said: " << kelto.output().toStdString();
        EXPECT_TRUE(waitUntil([&] { return kelto.storedHistory().contains("forward", Qt::CaseInsensitive); }));
        EXPECT_TRUE(waitUntil([] { return clipboardText() == kPrevious; })) << clipboardText().toStdString();
        EXPECT_TRUE(kelto.isRunning());
    }

    static inline const QString kPrevious = QStringLiteral("what the clipboard held before");
    QByteArray speech;
    KeltoUnderTest kelto;
    TextWindow window;
};

TEST_F(DictationEndToEnd, ToggleShortcutDictatesIntoTheWindowInFront)
{
    dictate({"key", "shift+super+space"}, {"key", "shift+super+space"});
}

TEST_F(DictationEndToEnd, WordsSaidAfterAPauseArriveWhole)
{
    // The recogniser takes about its first second for speech while it learns the room's noise.
    // Words that begin as that second ends must neither be cut off nor lost to a new request.
    dictate({"key", "shift+super+space"}, {"key", "shift+super+space"}, 1.1);
    EXPECT_TRUE(waitUntil([&] { return window.text().contains("go forward ten", Qt::CaseInsensitive); }))
        << "text window holds: " << window.text().toStdString() << "\nkelto said: " << kelto.output().toStdString();
}

// "go forward ten meters new line" that PocketSphinx's general US English model reads as such:
// flite's "slt" voice, slowed a little, 6 dB below full scale, as 16 kHz mono s16. Empty when
// flite or sox is missing.
QByteArray spokenLineBreak()
{
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("speech.wav")), raw = dir.filePath(QStringLiteral("speech.raw"));
    if (runTool(QStringLiteral("flite"),
                {QStringLiteral("-voice"), QStringLiteral("slt"), QStringLiteral("--setf"),
                 QStringLiteral("duration_stretch=1.1"), QStringLiteral("-t"),
                 QStringLiteral("go forward ten meters new line"), QStringLiteral("-o"), wav}) != 0 ||
        runTool(QStringLiteral("sox"),
                {wav, QStringLiteral("-r"), QStringLiteral("16000"), QStringLiteral("-c"), QStringLiteral("1"),
                 QStringLiteral("-b"), QStringLiteral("16"), QStringLiteral("-e"), QStringLiteral("signed-integer"),
                 QStringLiteral("-t"), QStringLiteral("raw"), raw, QStringLiteral("gain"), QStringLiteral("-n"),
                 QStringLiteral("-6")}) != 0)
        return {};
    QFile f(raw);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST_F(DictationEndToEnd, ALineBreakSaidAtTheEndIsTyped)
{
    speech = spokenLineBreak();
    if (speech.isEmpty())
        KELTO_SKIP_WITHOUT(Need::speechSynthesis) << "not run: flite or sox is not installed";
    dictate({"key", "shift+super+space"}, {"key", "shift+super+space"});
    // The command became the line break, at the end of the pasted text, and its words are gone.
    EXPECT_TRUE(waitUntil([&] { return window.text().endsWith(QLatin1Char('\n')); }))
        << "text window holds: " << window.text().toStdString();
    EXPECT_FALSE(window.text().contains(QStringLiteral("line"), Qt::CaseInsensitive)) << window.text().toStdString();
}

TEST_F(DictationEndToEnd, HoldingTheHoldKeyDictatesUntilItIsReleased) { dictate({"keydown", "alt"}, {"keyup", "alt"}); }

TEST_F(DictationEndToEnd, DoubleTapOfTheModifierStartsAndStops)
{
    PreferencesFile(kelto.preferencesPath())
        .store.setString(prefkey::HotkeyMode, QStringLiteral("Press Control (⌃) Twice"));
    dictate({"key", "--delay", "80", "ctrl", "ctrl"}, {"key", "--delay", "80", "ctrl", "ctrl"});
}

TEST_F(DictationEndToEnd, ATakenShortcutIsReportedAndKeltoKeepsRunning)
{
    auto other = x11::X11Connection::open();
    ASSERT_TRUE(other);
    x11::X11HotKeyRegistrar holder(*other);
    ASSERT_EQ(holder.registerHotKey(49, 768, {1, 1}).status, 0) << "Shift+Super+Space is free before kelto starts";
    ASSERT_TRUE(kelto.start());
    EXPECT_TRUE(waitUntil([] { return windowExists(msg::dictation::shortcutUnavailableTitle); }));
    EXPECT_TRUE(kelto.waitForOutput(msg::shortcuts::reserved(10))) << kelto.output().toStdString();
    EXPECT_TRUE(kelto.isRunning());
}

TEST_F(DictationEndToEnd, UnpluggingTheSelectedMicrophoneEndsTheRecordingWithAMessage)
{
    const QString name = QStringLiteral("kelto_e2e_usb");
    const QString fifo = qEnvironmentVariable("KELTO_TEST_DESKTOP_DIR") + "/" + name + ".fifo";
    const QString module =
        pactl({"load-module", "module-pipe-source", "source_name=" + name, "file=" + fifo, "format=s16le", "rate=16000",
               "channels=1", "source_properties=\"device.description='USB Headset Mic' device.bus=usb\""});
    ASSERT_FALSE(module.isEmpty());
    struct Unload {
        QString module;
        ~Unload() { pactl({"unload-module", module}); }
    } unload{module};
    PreferencesFile(kelto.preferencesPath()).store.setString(prefkey::SelectedMicrophoneID, name);
    prepare();
    {
        PacedSpeechFeeder feeder(fifo);
        const qsizetype since = kelto.output().size();
        xdotool({"key", "shift+super+space"});
        // Unplugged while it records from it.
        ASSERT_TRUE(kelto.waitForOutput("First microphone buffer after", since)) << kelto.output().toStdString();
        pactl({"unload-module", module});
    }
    EXPECT_TRUE(waitUntil([] { return windowExists(msg::dictation::couldNotStartTitle); }))
        << kelto.output().toStdString();
    EXPECT_TRUE(kelto.waitForOutput(msg::audio::microphoneGone)) << kelto.output().toStdString();
    EXPECT_TRUE(kelto.isRunning());
    EXPECT_EQ(window.text(), QString()) << "nothing was pasted";
}

// The target closes while the user speaks: the words cannot be pasted into it. They stay on the
// clipboard (the previous contents are not put back over them) and in the history, and an alert
// says where they are.
TEST_F(DictationEndToEnd, APasteWhoseWindowClosedLeavesTheWordsOnTheClipboardAndSaysSo)
{
    prepare();
    PacedSpeechFeeder feeder(qEnvironmentVariable("KELTO_TEST_PIPE_SOURCE"));
    const qsizetype since = kelto.output().size();
    xdotool({"key", "shift+super+space"});
    speakWhenListening(feeder, since);
    ASSERT_TRUE(window.close());
    xdotool({"key", "shift+super+space"});

    EXPECT_TRUE(waitUntil([] { return windowExists(msg::dictation::pasteFailedTitle); }))
        << kelto.output().toStdString();
    EXPECT_TRUE(kelto.waitForOutput("Kelto could not paste into ", since)) << kelto.output().toStdString();
    EXPECT_TRUE(kelto.waitForOutput("Your text is on the clipboard: press Ctrl+V.", since));
    EXPECT_TRUE(waitUntil([] { return clipboardText().contains("forward", Qt::CaseInsensitive); }))
        << clipboardText().toStdString();
    EXPECT_TRUE(waitUntil([&] { return kelto.storedHistory().contains("forward", Qt::CaseInsensitive); }));
    EXPECT_TRUE(kelto.isRunning());
}

// Not a test: the text window that the tests above start as a separate process.
TEST(TextWindowHelper, DISABLED_Serve) { std::exit(serveTextWindowIfAsked()); }

} // namespace
