#include "DesktopHarness.h"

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

#include <chrono>
#include <fcntl.h>
#include <unistd.h>

namespace kelto::test {

bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
    return true;
}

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

QString pactl(const QStringList& args)
{
    QByteArray out;
    runTool(QStringLiteral("pactl"), args, &out);
    return QString::fromUtf8(out).trimmed();
}

// --- feeder ----------------------------------------------------------------------------------

PacedSpeechFeeder::PacedSpeechFeeder(QString fifo) : fifo_(std::move(fifo))
{
    thread_ = std::thread([this] { run(); });
}

PacedSpeechFeeder::~PacedSpeechFeeder()
{
    stop_ = true;
    thread_.join();
}

void PacedSpeechFeeder::speak(const QByteArray& pcm)
{
    std::lock_guard lock(mutex_);
    queued_.insert(queued_.end(), pcm.begin(), pcm.end());
}

bool PacedSpeechFeeder::isIdle()
{
    std::lock_guard lock(mutex_);
    return queued_.empty();
}

void PacedSpeechFeeder::run()
{
    // Non-blocking, so a source that went away (unloaded) cannot hang the test.
    const int fd = ::open(fifo_.toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    constexpr std::size_t kSlice = 1600 * 2; // 100 ms of 16 kHz s16
    auto next = std::chrono::steady_clock::now();
    std::vector<char> slice(kSlice);
    while (!stop_) {
        {
            std::lock_guard lock(mutex_);
            std::fill(slice.begin(), slice.end(), 0);
            const std::size_t n = std::min(kSlice, queued_.size());
            std::copy(queued_.begin(), queued_.begin() + std::ptrdiff_t(n), slice.begin());
            queued_.erase(queued_.begin(), queued_.begin() + std::ptrdiff_t(n));
        }
        [[maybe_unused]] const ssize_t written = ::write(fd, slice.data(), slice.size());
        next += std::chrono::milliseconds(100);
        std::this_thread::sleep_until(next);
    }
    ::close(fd);
}

QByteArray goForwardSpeech()
{
    QFile f(QStringLiteral("/usr/share/pocketsphinx/test/data/goforward.raw"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// --- kelto -----------------------------------------------------------------------------------

KeltoUnderTest::KeltoUnderTest()
{
    home_ = makeTempDir(QStringLiteral("kelto-e2e"));
    environment_ = QProcessEnvironment::systemEnvironment();
    for (const char* dir : {"config/Kelto", "data", "runtime"})
        QDir().mkpath(home_ + QLatin1Char('/') + QLatin1String(dir));
    QFile::setPermissions(home_ + QStringLiteral("/runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    environment_.insert(QStringLiteral("XDG_CONFIG_HOME"), home_ + QStringLiteral("/config"));
    environment_.insert(QStringLiteral("XDG_DATA_HOME"), home_ + QStringLiteral("/data"));
    environment_.insert(QStringLiteral("XDG_RUNTIME_DIR"), home_ + QStringLiteral("/runtime"));
    // What it logs reaches the test even where the session has a journal.
    environment_.insert(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
    // Past the first-run page, on the system recogniser in US English.
    PreferencesStore preferences(preferencesPath());
    preferences.setBool(prefkey::DidShowSpeechModelSetupV1, true);
    preferences.setString(prefkey::DictationEngineModel, prefkey::SystemRecognizerModelId);
    preferences.setString(prefkey::SelectedLanguageLocale, QStringLiteral("en-US"));
}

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

bool KeltoUnderTest::start()
{
    process_ = std::make_unique<QProcess>();
    process_->setProcessEnvironment(environment_);
    process_->setProcessChannelMode(QProcess::MergedChannels);
    process_->start(program_.isEmpty() ? QStringLiteral(KELTO_BINARY_DIR "/bin/kelto") : program_, {});
    if (!process_->waitForStarted(10000))
        return false;
    // The launch sequence stores its migration marker, then sets up shortcuts in the same step.
    const bool launched = waitFor([this] {
        return !isRunning() || PreferencesStore(preferencesPath()).boolValue(prefkey::DidMigrateProcessingModeV2);
    }, 15000);
    QThread::msleep(500);
    return launched && isRunning();
}

qint64 KeltoUnderTest::processId() const { return process_ ? process_->processId() : 0; }

bool KeltoUnderTest::isRunning() const { return process_ && process_->state() == QProcess::Running; }

QString KeltoUnderTest::output()
{
    if (process_) {
        process_->waitForReadyRead(0);
        output_ += QString::fromUtf8(process_->readAll());
    }
    return output_;
}

QString KeltoUnderTest::storedHistory() const
{
    const auto data = PreferencesStore(preferencesPath()).dataValue(prefkey::DictationHistoryItemsV3Local);
    if (data)
        return QString::fromUtf8(*data);
    return PreferencesStore(preferencesPath()).stringValue(prefkey::DictationHistoryItemsV3Local).value_or(QString());
}

// --- text window -----------------------------------------------------------------------------

namespace {
const char* kMirrorVariable = "KELTO_TEST_TEXT_WINDOW_MIRROR";
}

TextWindow::TextWindow() { mirror_ = makeTempDir(QStringLiteral("text-window")) + QStringLiteral("/text.txt"); }

TextWindow::~TextWindow()
{
    if (process_ && process_->state() != QProcess::NotRunning) {
        process_->kill();
        process_->waitForFinished(5000);
    }
}

bool TextWindow::start()
{
    process_ = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kMirrorVariable), mirror_);
    process_->setProcessEnvironment(env);
    process_->start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=TextWindowHelper.DISABLED_Serve"), QStringLiteral("--gtest_also_run_disabled_tests")});
    return process_->waitForStarted(10000) && waitFor([] { return windowExists(QString::fromLatin1(kTitle)); }, 10000);
}

bool TextWindow::activate()
{
    runTool(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--name"), QString::fromLatin1(kTitle),
                                        QStringLiteral("windowactivate"), QStringLiteral("--sync")});
    return waitFor([] {
        QByteArray out;
        runTool(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow"), QStringLiteral("getwindowname")}, &out);
        return out.trimmed() == kTitle;
    }, 5000);
}

QString TextWindow::text() const
{
    QFile f(mirror_);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

int serveTextWindowIfAsked()
{
    const QString mirror = qEnvironmentVariable(kMirrorVariable);
    if (mirror.isEmpty())
        return -1;
    QPlainTextEdit edit;
    edit.setWindowTitle(QString::fromLatin1(TextWindow::kTitle));
    edit.resize(500, 200);
    QObject::connect(&edit, &QPlainTextEdit::textChanged, [&edit, mirror] {
        QSaveFile f(mirror);
        if (f.open(QIODevice::WriteOnly)) {
            f.write(edit.toPlainText().toUtf8());
            f.commit();
        }
    });
    edit.show();
    return QApplication::exec();
}

bool windowExists(const QString& title)
{
    return runTool(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--name"), QLatin1Char('^') + title + QLatin1Char('$')}) == 0;
}

QString clipboardText()
{
    QByteArray out;
    if (runTool(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")}, &out, 5000) != 0)
        return QString();
    return QString::fromUtf8(out);
}

void setClipboardText(const QString& text)
{
    QProcess p;
    p.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i")});
    p.write(text.toUtf8());
    p.closeWriteChannel();
    p.waitForFinished(5000);
}

} // namespace kelto::test
