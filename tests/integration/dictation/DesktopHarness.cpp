/*
 * Runs the outside processes of the end-to-end tests and turns their asynchronous effects into
 * conditions a test can wait on. A test seeds preferences and then starts kelto, whose merged
 * output, stored preferences and ping answers show how far it has got. Speech goes through a queue
 * that a feeder thread empties into a FIFO in real time, while the test thread polls for the queue
 * and pipe to run dry. The text window is this same test program started again, and its text comes
 * back through a file named in an environment variable. Clipboard and window queries are short
 * tool runs whose exit status or output is the answer.
 */
#include "DesktopHarness.h"

#include "PreferencesFile.h"
#include "TestEnvironment.h"
#include "support/PreferenceKeys.h"
#include "support/PreferencesStore.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QThread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <sys/ioctl.h>
#include <unistd.h>

namespace kelto::test {

// Returns the tool's exit code, or -1 when it could not start, crashed or ran past timeoutMs. On
// that early return `out` is left untouched, so callers pass in an empty array.
int runTool(const QString& program, const QStringList& args, QByteArray* out, int timeoutMs)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(1000);
        return -1;
    }
    if (out)
        *out = p.readAllStandardOutput();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// The exit code is dropped, so a caller learns of a failure from empty text. Trimming removes the
// newline after a printed module index, which can then be passed straight back to unload-module.
QString pactl(const QStringList& args)
{
    QByteArray out;
    runTool(QStringLiteral("pactl"), args, &out);
    return QString::fromUtf8(out).trimmed();
}

// On a timeout status keeps its initial -1 and err holds a fixed text instead of the program's own
// output; after a crash status is also -1, but out and err hold what was printed.
CommandRun keltoCommand(const QStringList& args, int timeoutMs)
{
    QProcess p;
    p.start(QStringLiteral(KELTO_BINARY_DIR "/bin/kelto"), args);
    CommandRun r;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(2000);
        r.err = QStringLiteral("timed out");
        return r;
    }
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// --- feeder ----------------------------------------------------------------------------------

PacedSpeechFeeder::PacedSpeechFeeder(QString fifo)
{
    // Non-blocking, so a source that went away (unloaded) cannot hang the test. The sound server
    // holds the FIFO open for reading, so this succeeds at once while the source exists.
    fd_ = ::open(fifo.toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    // Started last, once fd_ has its final value: run() reads fd_ without a lock. If the open
    // failed, run() returns at once and the thread just waits to be joined.
    thread_ = std::thread([this] { run(); });
}

// The order matters: the thread must have ended before the descriptor is closed, or it could write
// to a closed or reused number. Joining takes about one 100 ms tick at most, and speech still
// queued is discarded.
PacedSpeechFeeder::~PacedSpeechFeeder()
{
    stop_ = true;
    thread_.join();
    if (fd_ >= 0)
        ::close(fd_);
}

// Only queues the bytes and returns; run() takes them from the front, so successive calls are
// heard in order and without a gap.
void PacedSpeechFeeder::speak(const QByteArray& pcm)
{
    std::lock_guard lock(mutex_);
    queued_.insert(queued_.end(), pcm.begin(), pcm.end());
}

// Checks the queue first and the pipe second, following the path of the bytes. The feeder keeps
// writing noise, so the pipe is empty just for moments between slices and callers have to poll.
// Without an open FIFO the answer is false, which makes the drain calls time out instead of
// reporting success.
bool PacedSpeechFeeder::isIdle()
{
    {
        std::lock_guard lock(mutex_);
        if (!queued_.empty())
            return false;
    }
    // Bytes still in the pipe, not yet read by the sound server.
    int unread = 0;
    return fd_ >= 0 && ::ioctl(fd_, FIONREAD, &unread) == 0 && unread == 0;
}

bool PacedSpeechFeeder::speakAndDrain(const QByteArray& pcm, int timeoutMs)
{
    speak(pcm);
    return waitUntil([this] { return isIdle(); }, timeoutMs);
}

// The length becomes a sample count at 16 kHz: 1.0 second gives 16000 samples, or 32000 bytes,
// which run() sends as ten slices in about a second. timeoutMs therefore has to be longer than the
// pause itself.
bool PacedSpeechFeeder::pauseAndDrain(double seconds, int timeoutMs)
{
    return speakAndDrain(quietRoom(int(seconds * 16000)), timeoutMs);
}

QByteArray PacedSpeechFeeder::quietRoom(int samples)
{
    // Both the test thread (through pauseAndDrain) and the feeder thread call this, so each has
    // its own generator and no lock is needed. The fixed seed makes the noise repeatable.
    thread_local std::minstd_rand noise(7);
    std::uniform_int_distribution<int> lsb(-2, 2);
    QByteArray pcm(samples * 2, Qt::Uninitialized);
    auto* s16 = reinterpret_cast<qint16*>(pcm.data());
    for (int i = 0; i < samples; ++i)
        s16[i] = qint16(lsb(noise));
    return pcm;
}

// Feeder thread: one slice per tick until stop_ is set or the FIFO fails. The lock covers the
// queue but not the write, so speak() does not wait for the pipe.
void PacedSpeechFeeder::run()
{
    if (fd_ < 0)
        return;
    // 1600 samples of two bytes are 3200 bytes per tick.
    constexpr std::size_t kSlice = 1600 * 2; // 100 ms of 16 kHz s16
    auto next = std::chrono::steady_clock::now();
    std::vector<char> slice;
    while (!stop_) {
        // A slice the pipe had no room for is finished first: queued audio is never dropped.
        if (slice.empty()) {
            const QByteArray quiet = quietRoom(int(kSlice / 2));
            std::lock_guard lock(mutex_);
            // The slice starts as noise and queued speech overwrites its beginning. With 1000
            // bytes queued, bytes 0 to 999 are speech and the other 2200 stay noise, so the stream
            // has no hole where speech ends.
            slice.assign(quiet.begin(), quiet.end());
            const std::size_t n = std::min(kSlice, queued_.size());
            std::copy(queued_.begin(), queued_.begin() + std::ptrdiff_t(n), slice.begin());
            queued_.erase(queued_.begin(), queued_.begin() + std::ptrdiff_t(n));
        }
        // A full pipe gives EAGAIN and leaves the slice whole for the next tick; a partial write
        // removes just the part that was taken. Either way new audio is not fetched until this
        // slice has gone.
        const ssize_t written = ::write(fd_, slice.data(), slice.size());
        if (written > 0)
            slice.erase(slice.begin(), slice.begin() + written);
        else if (written < 0 && errno != EAGAIN && errno != EINTR)
            return; // the source is gone
        // The deadline advances from the previous deadline, not from the current time, so time
        // spent in the loop does not add up to drift. After a delay the sleeps return at once
        // until the feeder has caught up.
        next += std::chrono::milliseconds(100);
        std::this_thread::sleep_until(next); // not a wait: speech paced in real time
    }
}

QByteArray goForwardSpeech()
{
    QFile f(QStringLiteral("/usr/share/pocketsphinx/test/data/goforward.raw"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// --- kelto -----------------------------------------------------------------------------------

KeltoUnderTest::KeltoUnderTest()
{
    // The folders and preferences exist before start(), so a test can overwrite single preferences
    // in between. config/Kelto has to match preferencesPath().
    home_ = makeTempDir(QStringLiteral("kelto-e2e"));
    environment_ = QProcessEnvironment::systemEnvironment();
    for (const char* dir : {"config/Kelto", "data", "runtime"})
        QDir().mkpath(home_ + QLatin1Char('/') + QLatin1String(dir));
    // The XDG base directory rules require the runtime folder to be accessible to its owner alone.
    QFile::setPermissions(home_ + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    environment_.insert(QStringLiteral("XDG_CONFIG_HOME"), home_ + QStringLiteral("/config"));
    environment_.insert(QStringLiteral("XDG_DATA_HOME"), home_ + QStringLiteral("/data"));
    environment_.insert(QStringLiteral("XDG_RUNTIME_DIR"), home_ + QStringLiteral("/runtime"));
    // Its log lines are the events the tests wait for: on standard error, never to the journal.
    environment_.insert(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
    // Past the first-run page, on the system recogniser in US English.
    PreferencesFile preferencesFile(preferencesPath());
    PreferencesStore& preferences = preferencesFile.store;
    preferences.setBool(prefkey::DidShowSpeechModelSetupV1, true);
    preferences.setString(prefkey::DictationEngineModel, prefkey::SystemRecognizerModelId);
    preferences.setString(prefkey::SelectedLanguageLocale, QStringLiteral("en-US"));
}

// Asks kelto to quit first and kills it after ten seconds, so a hung process cannot outlive the
// test.
KeltoUnderTest::~KeltoUnderTest()
{
    if (process_ && process_->state() != QProcess::NotRunning) {
        process_->terminate();
        if (!process_->waitForFinished(10000)) {
            process_->kill();
            process_->waitForFinished(5000);
        }
    }
}

// Three stages: the process exists, its migration marker is stored, and a window has answered a
// ping. The second wait also ends when kelto exits, so a crash at launch fails quickly;
// isRunning() is asked again afterwards to tell the two outcomes apart.
bool KeltoUnderTest::start(bool pingWindows)
{
    process_ = std::make_unique<QProcess>();
    process_->setProcessEnvironment(environment_);
    process_->setProcessChannelMode(QProcess::MergedChannels);
    process_->start(program_.isEmpty() ? QStringLiteral(KELTO_BINARY_DIR "/bin/kelto") : program_, {});
    if (!process_->waitForStarted(kEventDeadlineMs))
        return false;
    // The launch sequence stores its migration marker, then sets up shortcuts in the same step;
    // the step is over once the event loop answers.
    const bool launched = waitUntil([this] {
        return !isRunning() || PreferencesFile(preferencesPath()).store.boolValue(prefkey::DidMigrateProcessingModeV2);
    });
    return launched && isRunning() && (!pingWindows || waitUntilIdle());
}

qint64 KeltoUnderTest::processId() const { return process_ ? process_->processId() : 0; }

bool KeltoUnderTest::isRunning() const { return process_ && process_->state() == QProcess::Running; }

// Stops waiting as soon as kelto exits, then searches once more, so text printed just before the
// exit still counts. output() only grows, which is why a size taken earlier works as `from` and
// hides older matches.
bool KeltoUnderTest::waitForOutput(const QString& text, qsizetype from, int timeoutMs)
{
    return waitUntil([&] { return output().indexOf(text, from) >= 0 || !isRunning(); }, timeoutMs) &&
        output().indexOf(text, from) >= 0;
}

namespace {

// The top-level windows (and their descendants) whose _NET_WM_PID is `pid` and which answer
// _NET_WM_PING.
std::vector<Window> pingableWindowsOf(Display* display, qint64 pid)
{
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
    std::vector<Window> found;
    // Walks the whole tree because window managers usually reparent application windows into
    // frames, so they are not direct children of the root. It is a std::function so that the
    // lambda can call itself.
    std::function<void(Window)> walk = [&](Window window) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                               &data) == Success &&
            data) {
            // Xlib hands back format 32 data as an array of unsigned long, even where long has 64
            // bits, hence the cast.
            const bool ours = format == 32 && count == 1 && qint64(*reinterpret_cast<unsigned long*>(data)) == pid;
            XFree(data);
            Atom* protocols = nullptr;
            int protocolCount = 0;
            if (ours && XGetWMProtocols(display, window, &protocols, &protocolCount)) {
                if (std::find(protocols, protocols + protocolCount, ping) != protocols + protocolCount)
                    found.push_back(window);
                XFree(protocols);
            }
        }
        Window rootReturn = 0, parent = 0;
        Window* children = nullptr;
        unsigned int childCount = 0;
        if (XQueryTree(display, window, &rootReturn, &parent, &children, &childCount)) {
            for (unsigned int i = 0; i < childCount; ++i)
                walk(children[i]);
            if (children)
                XFree(children);
        }
    };
    walk(DefaultRootWindow(display));
    return found;
}

// Xlib's default handler ends the program on an error such as BadWindow, which a window closed
// during the walk would cause.
int ignoreXErrors(Display*, XErrorEvent*) { return 0; } // windows may go while we look at them

} // namespace

// Plays the window manager's part in the _NET_WM_PING protocol over its own display connection:
// finds kelto's windows, sends each a ping and waits for one answer. Returns false if kelto is not
// running, the display cannot be opened, time runs out or kelto exits.
bool KeltoUnderTest::waitUntilIdle(int timeoutMs)
{
    if (!isRunning())
        return false;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    const auto previousHandler = XSetErrorHandler(ignoreXErrors);
    const Window root = DefaultRootWindow(display);
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
    // Answers go to the root window, for its structure (or substructure) listeners.
    XSelectInput(display, root, StructureNotifyMask | SubstructureNotifyMask);
    // Takes the place of the timestamp, which the client sends back unchanged, so answers to other
    // pings are told apart. The mask keeps it to 31 bits, so it passes through the 32-bit message
    // field without a change of sign.
    const long token = long(std::random_device()() & 0x7fffffff);
    QDeadlineTimer deadline(timeoutMs);
    bool answered = false;
    std::vector<Window> windows;
    while (!answered && !deadline.hasExpired() && isRunning()) {
        // The search repeats while kelto has no suitable window yet. Once pings are out, the loop
        // just listens for the answer.
        if (windows.empty()) {
            windows = pingableWindowsOf(display, process_->processId());
            for (Window window : windows) {
                XEvent event = {};
                event.xclient.type = ClientMessage;
                event.xclient.window = window;
                event.xclient.message_type = protocols;
                event.xclient.format = 32;
                event.xclient.data.l[0] = long(ping);
                event.xclient.data.l[1] = token;
                event.xclient.data.l[2] = long(window);
                XSendEvent(display, window, False, NoEventMask, &event);
            }
            XFlush(display);
        }
        // The Xlib queue is emptied before poll(), because events Xlib has already read no longer
        // make the socket readable.
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            answered = answered ||
                (event.type == ClientMessage && event.xclient.message_type == protocols &&
                 Atom(event.xclient.data.l[0]) == ping && event.xclient.data.l[1] == token);
        }
        if (!answered) {
            pollfd pfd{ConnectionNumber(display), POLLIN, 0};
            ::poll(&pfd, 1, windows.empty() ? 50 : 200);
        }
    }
    XCloseDisplay(display);
    // The handler is global to the process, so the earlier one is put back, and only after closing
    // the display, which can still deliver late errors.
    XSetErrorHandler(previousHandler);
    return answered;
}

// waitForReadyRead(0) collects what is in the pipe without blocking, so this works without a
// running event loop. The text is kept in output_ because reading takes it out of the process
// object.
QString KeltoUnderTest::output()
{
    if (process_) {
        process_->waitForReadyRead(0);
        output_ += QString::fromUtf8(process_->readAll());
    }
    return output_;
}

// Reads the entry as data first and falls back to a string value; an empty result means neither is
// stored.
QString KeltoUnderTest::storedHistory() const
{
    const auto data = PreferencesFile(preferencesPath()).store.dataValue(prefkey::DictationHistoryItemsV3Local);
    if (data)
        return QString::fromUtf8(*data);
    return PreferencesFile(preferencesPath())
        .store.stringValue(prefkey::DictationHistoryItemsV3Local)
        .value_or(QString());
}

// --- text window -----------------------------------------------------------------------------

namespace {
const char* kMirrorVariable = "KELTO_TEST_TEXT_WINDOW_MIRROR";
} // namespace

TextWindow::TextWindow() { mirror_ = makeTempDir(QStringLiteral("text-window")) + QStringLiteral("/text.txt"); }

TextWindow::~TextWindow()
{
    if (process_ && process_->state() != QProcess::NotRunning) {
        process_->kill();
        process_->waitForFinished(5000);
    }
}

// Runs this test binary again with a filter for the one disabled test that serves the window. The
// variable is set in the child's environment alone, so the parent does not take itself for the
// helper.
bool TextWindow::start()
{
    process_ = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kMirrorVariable), mirror_);
    process_->setProcessEnvironment(env);
    process_->start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=TextWindowHelper.DISABLED_Serve"),
                     QStringLiteral("--gtest_also_run_disabled_tests")});
    return process_->waitForStarted(kEventDeadlineMs) &&
        waitUntil([] { return windowExists(QString::fromLatin1(kTitle)); });
}

// The result of the xdotool call is ignored: what counts is that the active window then has the
// title. The output is trimmed because xdotool ends the name with a newline.
bool TextWindow::activate()
{
    runTool(QStringLiteral("xdotool"),
            {QStringLiteral("search"), QStringLiteral("--name"), QString::fromLatin1(kTitle),
             QStringLiteral("windowactivate"), QStringLiteral("--sync")});
    return waitUntil([] {
        QByteArray out;
        runTool(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow"), QStringLiteral("getwindowname")}, &out);
        return out.trimmed() == kTitle;
    });
}

// Succeeds at once if the window was never started. The process exit and the window's
// disappearance are awaited separately, since the X server removes the window on its own time.
bool TextWindow::close()
{
    if (!process_)
        return true;
    process_->terminate();
    return process_->waitForFinished(kEventDeadlineMs) &&
        waitUntil([] { return !windowExists(QString::fromLatin1(kTitle)); });
}

// Returns an empty string until the first change, as the mirror file does not exist before it. The
// file outlasts the helper, so the last text can still be read after close().
QString TextWindow::text() const
{
    QFile f(mirror_);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Returns -1 at once without the mirror variable; otherwise runs the event loop until the window
// closes and returns its exit code. A QApplication must already exist, since none is created here.
int serveTextWindowIfAsked()
{
    const QString mirror = qEnvironmentVariable(kMirrorVariable);
    if (mirror.isEmpty())
        return -1;
    QPlainTextEdit edit;
    edit.setWindowTitle(QString::fromLatin1(TextWindow::kTitle));
    edit.resize(500, 200);
    QObject::connect(&edit, &QPlainTextEdit::textChanged, [&edit, mirror] {
        // QSaveFile writes to a temporary file and renames it on commit, so the test polling the
        // mirror sees the old text or the new, not half of one.
        QSaveFile f(mirror);
        if (f.open(QIODevice::WriteOnly)) {
            f.write(edit.toPlainText().toUtf8());
            f.commit();
        }
    });
    edit.show();
    return QApplication::exec();
}

// xdotool takes the name as a regular expression. The anchors make it match the whole title, so a
// longer title that merely contains this one does not count.
bool windowExists(const QString& title)
{
    return runTool(QStringLiteral("xdotool"),
                   {QStringLiteral("search"), QStringLiteral("--name"), QLatin1Char('^') + title + QLatin1Char('$')}) ==
        0;
}

// An xclip failure, such as a clipboard without an owner, reads as empty text, so polling callers
// simply try again.
QString clipboardText()
{
    QByteArray out;
    if (runTool(QStringLiteral("xclip"),
                {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")}, &out) != 0)
        return QString();
    return QString::fromUtf8(out);
}

void setClipboardText(const QString& text)
{
    QProcess p;
    p.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i")});
    p.write(text.toUtf8());
    // xclip reads its input to the end before it takes the clipboard, so without this it would
    // wait for more. It then carries on in the background to serve the text, while the process
    // started here exits and ends the wait below.
    p.closeWriteChannel();
    p.waitForFinished(kEventDeadlineMs);
}

} // namespace kelto::test
