#pragma once

// Real parts for end-to-end tests: kelto itself, a text window of another process, speech
// paced into the test desktop's pipe source, xdotool and xclip. Everything a test starts is
// stopped when the harness goes.
#include "TestEnvironment.h"
#include "Wait.h"

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kelto::test {

int runTool(const QString& program, const QStringList& args, QByteArray* out = nullptr,
            int timeoutMs = kEventDeadlineMs);
QString pactl(const QStringList& args);

// What one `kelto <args>` run printed and its exit status (-1: it crashed or timed out).
struct CommandRun {
    int status = -1;
    QString out;
    QString err;
};
// `kelto <args>` from this build, as a user's shell or desktop would run it.
CommandRun keltoCommand(const QStringList& args, int timeoutMs = kEventDeadlineMs);

// Writes s16le 16 kHz mono audio into a pipe source's FIFO at the pace of real time: the faint
// noise of a quiet room, except while speech is queued. A pipe source delivers nothing while
// nobody writes, and a real microphone never delivers exact zeros (kelto takes those for a muted
// one). Nothing queued is dropped: when the sound server falls behind, the rest waits for room in
// the pipe.
class PacedSpeechFeeder {
public:
    explicit PacedSpeechFeeder(QString fifo);
    ~PacedSpeechFeeder();
    void speak(const QByteArray& pcm);
    // Whether everything queued has been written and the sound server has read all of it.
    bool isIdle();
    // Speaks and waits until the sound server has read it all.
    bool speakAndDrain(const QByteArray& pcm, int timeoutMs = kEventDeadlineMs);
    // A speaker's pause: `seconds` of quiet room, fed like speech and waited for like it.
    bool pauseAndDrain(double seconds, int timeoutMs = kEventDeadlineMs);
    // s16le samples of a quiet room: a least significant bit or two of noise.
    static QByteArray quietRoom(int samples);

private:
    void run();

    int fd_ = -1;
    std::mutex mutex_;
    std::deque<char> queued_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// "go forward ten meters" from pocketsphinx-testdata; empty when not installed.
QByteArray goForwardSpeech();

// The process under test with its own configuration, data and runtime folders.
class KeltoUnderTest {
public:
    KeltoUnderTest();
    ~KeltoUnderTest();

    QString home() const { return home_; }
    QString preferencesPath() const { return home_ + QStringLiteral("/config/Kelto/preferences.json"); }
    QProcessEnvironment& environment() { return environment_; }
    // The build's kelto unless set (an installed copy, for instance).
    void setProgram(const QString& program) { program_ = program; }
    qint64 processId() const;

    // Starts kelto and waits until its launch sequence has run and its event loop has come round.
    // Without `pingWindows` the round trip through its X11 windows is left out (a session where it
    // may show none).
    bool start(bool pingWindows = true);
    bool isRunning() const;
    // Everything it printed so far (its log lines included).
    QString output();
    // Waits until kelto has printed `text` at or after position `from` of output().
    bool waitForOutput(const QString& text, qsizetype from = 0, int timeoutMs = kEventDeadlineMs);
    // A round trip through kelto's event loop: it answers a ping to one of its windows from its
    // main thread, so everything queued there before the ping (the launch sequence with its
    // shortcut grabs and key monitors) has run.
    bool waitUntilIdle(int timeoutMs = kEventDeadlineMs);
    // The history as stored.
    QString storedHistory() const;

private:
    QString home_;
    QString program_;
    QProcessEnvironment environment_;
    std::unique_ptr<QProcess> process_;
    QString output_;
};

// A text editor window of another process (this test program, re-run as a helper), whose text
// is mirrored into a file after every change.
class TextWindow {
public:
    static constexpr const char* kTitle = "Kelto Test Editor";
    TextWindow();
    ~TextWindow();
    bool start();
    // Brings the window to the front with the keyboard focus.
    bool activate();
    QString text() const;
    // Quits as a user closing it would, and waits until its window is gone.
    bool close();

private:
    QString mirror_;
    std::unique_ptr<QProcess> process_;
};

// Serves the text window when this program runs as the helper.
int serveTextWindowIfAsked();

bool windowExists(const QString& title);
QString clipboardText();
// Makes xclip own the clipboard with `text` (it stays until someone else takes it).
void setClipboardText(const QString& text);

} // namespace kelto::test
