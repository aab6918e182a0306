// Dictation in real desktop sessions, headless: KDE Plasma 5.27 and 6.3 (KWin with its shortcut
// daemon and KDE's portal), GNOME 43 (mutter and GNOME's portal) and GNOME 48 (gnome-shell, which
// serves applications' shortcuts; also without Xwayland, where only the portal reaches the
// clipboard), which scripts/test-real-desktop.sh starts.
// Kelto runs as a user's session starts it, with its desktop file installed; its words go to a
// Wayland-native GTK window. Keys are pressed on the desktop's own seat, as a keyboard would:
// on KDE through a remote-desktop portal session of the test's own, on GNOME through mutter's
// remote desktop. Nothing here calls Kelto over D-Bus to start a dictation except the command
// line tests, which do what `kelto --start` does.
#include "../dictation/DesktopHarness.h"
#include "Skip.h"
#include "TestEnvironment.h"

#include "PreferencesFile.h"
#include "platform/HotkeyMode.h"
#include "platform/InputMethods.h"
#include "platform/portal/PortalRemoteDesktop.h"
#include "platform/portal/PortalRequest.h"
#include "support/PreferenceKeys.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

using namespace kelto;
using namespace kelto::test;

namespace {

const QString kName = QStringLiteral("org.kelto.Kelto");

QString desktop() { return qEnvironmentVariable("KELTO_REAL_DESKTOP"); }
bool isKde() { return desktop().startsWith(QLatin1String("kde")); }
// GNOME 48, with Xwayland or without it (gnome48-noxwayland).
bool isGnome48() { return desktop().startsWith(QLatin1String("gnome48")); }
bool hasXwayland() { return !qEnvironmentVariableIsEmpty("DISPLAY"); }
// GNOME 48 without Xwayland runs for its clipboard road: its shortcut roads are GNOME 48's with
// Xwayland, tested there.
bool isClipboardOnlySession() { return isGnome48() && !hasXwayland(); }
constexpr const char* kShortcutsTestedWithXwayland =
    "the shortcut roads are GNOME 48's with Xwayland too; this session is there for the clipboard's";
// GNOME 43 offers applications no global shortcuts; the others do, through the portal.
bool hasPortalShortcuts() { return desktop() != QLatin1String("gnome"); }

// What `kelto --status` prints; when it prints nothing, how it ended (for the failure messages).
QString status()
{
    const CommandRun run = keltoCommand({QStringLiteral("--status")});
    if (!run.out.isEmpty())
        return run.out;
    return QStringLiteral("(kelto --status printed nothing: exit status %1, %2)")
        .arg(run.status)
        .arg(run.err.trimmed());
}
bool nameHasOwner() { return QDBusConnection::sessionBus().interface()->isServiceRegistered(kName).value(); }

// X keysyms of the keys the tests press.
enum Keysym : int {
    shiftL = 0xffe1,
    controlL = 0xffe3,
    altL = 0xffe9,
    superL = 0xffeb,
    space = 0x20,
    letterD = 0x64,
};

// Keys pressed on the desktop's seat, as a keyboard of the user's would press them.
class DesktopKeyboard {
public:
    virtual ~DesktopKeyboard() = default;
    virtual bool open() = 0;
    virtual bool key(int keysym, bool pressed) = 0;

    // Presses `keys` in order and leaves them down.
    bool press(const QList<int>& keys)
    {
        for (int k : keys) {
            if (!key(k, true))
                return false;
            down_ << k;
        }
        return true;
    }
    // Releases `keys` in the reverse order.
    bool release(const QList<int>& keys)
    {
        for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
            if (!key(*it, false))
                return false;
            down_.removeOne(*it);
        }
        return true;
    }
    bool tap(const QList<int>& keys) { return press(keys) && release(keys); }

protected:
    // A key a failed test left down stays down on the seat, which the later tests share, even
    // once this keyboard is gone: the subclasses let go of them before they close.
    void releaseHeld()
    {
        const QList<int> held = down_;
        release(held);
    }

private:
    QList<int> down_;
};

// KDE: a remote-desktop session of the test's own through the portal (KDE asks no consent of a
// program without an application id).
class PortalKeyboard final : public DesktopKeyboard {
public:
    ~PortalKeyboard() override
    {
        releaseHeld();
        if (!session_.isEmpty())
            QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
                QString::fromLatin1(portal::kService), session_, QString::fromLatin1(portal::kSessionInterface),
                QStringLiteral("Close")));
    }
    bool open() override
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        const QString iface = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
        const auto call = [&](const QString& method, const QVariantList& args, int optionsIndex) {
            std::optional<portal::PortalRequest::Outcome> outcome;
            QDBusMessage message = QDBusMessage::createMethodCall(
                QString::fromLatin1(portal::kService), QString::fromLatin1(portal::kObjectPath), iface, method);
            message.setArguments(args);
            portal::PortalRequest::send(
                bus, message, optionsIndex, [&](const portal::PortalRequest::Outcome& o) { outcome = o; }, &context_);
            waitUntil([&] { return outcome.has_value(); });
            return outcome.value_or(portal::PortalRequest::Outcome{});
        };
        const auto created = call(QStringLiteral("CreateSession"),
                                  {QVariantMap{{QStringLiteral("session_handle_token"), portal::newHandleToken()}}}, 0);
        if (created.response != 0)
            return false;
        session_ = portal::objectPathResult(created.results.value(QStringLiteral("session_handle")));
        const QVariant path = QVariant::fromValue(QDBusObjectPath(session_));
        if (call(QStringLiteral("SelectDevices"), {path, QVariantMap{{QStringLiteral("types"), 1u}}}, 1).response != 0)
            return false;
        return call(QStringLiteral("Start"), {path, QString(), QVariantMap()}, 2).response == 0;
    }
    bool key(int keysym, bool pressed) override
    {
        QDBusMessage message = QDBusMessage::createMethodCall(
            QString::fromLatin1(portal::kService), QString::fromLatin1(portal::kObjectPath),
            QStringLiteral("org.freedesktop.portal.RemoteDesktop"), QStringLiteral("NotifyKeyboardKeysym"));
        message << QVariant::fromValue(QDBusObjectPath(session_)) << QVariantMap() << keysym << uint(pressed ? 1 : 0);
        return QDBusConnection::sessionBus().call(message).type() == QDBusMessage::ReplyMessage;
    }

private:
    QObject context_;
    QString session_;
};

// GNOME: mutter's own remote desktop, which asks nobody.
class MutterKeyboard final : public DesktopKeyboard {
public:
    ~MutterKeyboard() override
    {
        releaseHeld();
        if (!session_.isEmpty())
            sessionCall(QStringLiteral("Stop"), {});
    }
    bool open() override
    {
        QDBusMessage create = QDBusMessage::createMethodCall(
            QStringLiteral("org.gnome.Mutter.RemoteDesktop"), QStringLiteral("/org/gnome/Mutter/RemoteDesktop"),
            QStringLiteral("org.gnome.Mutter.RemoteDesktop"), QStringLiteral("CreateSession"));
        const QDBusReply<QDBusObjectPath> session = QDBusConnection::sessionBus().call(create);
        if (!session.isValid())
            return false;
        session_ = session.value().path();
        if (!sessionCall(QStringLiteral("Start"), {}))
            return false;
        // The headless seat has no keyboard until the virtual one sends its first key, which is
        // lost: a Shift nobody sees.
        return key(shiftL, true) && key(shiftL, false);
    }
    bool key(int keysym, bool pressed) override
    {
        return sessionCall(QStringLiteral("NotifyKeyboardKeysym"), {uint(keysym), pressed});
    }
    // A click with the left button at (x, y) of the screen: the pointer first to the top-left
    // corner (the screen's edge stops it), from there to the point.
    bool click(double x, double y)
    {
        constexpr int kLeftButton = 0x110;
        return sessionCall(QStringLiteral("NotifyPointerMotionRelative"), {-10000.0, -10000.0}) &&
            sessionCall(QStringLiteral("NotifyPointerMotionRelative"), {x, y}) &&
            sessionCall(QStringLiteral("NotifyPointerButton"), {kLeftButton, true}) &&
            sessionCall(QStringLiteral("NotifyPointerButton"), {kLeftButton, false});
    }

private:
    bool sessionCall(const QString& method, const QVariantList& args)
    {
        QDBusMessage m =
            QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Mutter.RemoteDesktop"), session_,
                                           QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session"), method);
        m.setArguments(args);
        return QDBusConnection::sessionBus().call(m).type() == QDBusMessage::ReplyMessage;
    }
    QString session_;
};

// A GTK 3 window on the compositor itself, its entry's text mirrored into a file.
class GtkTextWindow {
public:
    GtkTextWindow() { mirror_ = makeTempDir(QStringLiteral("gtk-window")) + QStringLiteral("/text.txt"); }
    ~GtkTextWindow()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    bool start()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("wayland"));
        env.remove(QStringLiteral("DISPLAY"));
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::ForwardedChannels);
        process_.start(QStringLiteral("/usr/bin/python3"),
                       {QStringLiteral(KELTO_SOURCE_DIR "/tests/helpers/gtk_text_window.py"), mirror_});
        return process_.waitForStarted(kEventDeadlineMs) && waitUntil([this] { return QFile::exists(mirror_); });
    }
    QString text() const
    {
        QFile f(mirror_);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // Whether it has the keyboard focus, as GTK says.
    bool hasFocus() const
    {
        QFile f(mirror_ + QStringLiteral(".focus"));
        return f.open(QIODevice::ReadOnly) && f.readAll() == "1";
    }

    // The clipboard as this window, a program of the user's, sees it (while it has the focus):
    // it copies `text`, or reads the clipboard's text (nothing when it holds none or the window
    // did not answer).
    bool copy(const QString& text) { return ask(QStringLiteral("copy\n") + text).has_value(); }
    std::optional<QString> clipboard() { return ask(QStringLiteral("read")).value_or(std::nullopt); }

private:
    // One request to the window's helper, and its answer: the text, or nothing.
    std::optional<std::optional<QString>> ask(const QString& request)
    {
        const QByteArray number = QByteArray::number(++requests_);
        QFile part(mirror_ + QStringLiteral(".request.part"));
        if (!part.open(QIODevice::WriteOnly) || part.write(number + ' ' + request.toUtf8()) < 0)
            return std::nullopt;
        part.close();
        QFile::remove(mirror_ + QStringLiteral(".request"));
        if (!part.rename(mirror_ + QStringLiteral(".request")))
            return std::nullopt;
        std::optional<std::optional<QString>> answer;
        waitUntil([&] {
            QFile reply(mirror_ + QStringLiteral(".reply"));
            if (!reply.open(QIODevice::ReadOnly))
                return false;
            const QByteArray all = reply.readAll();
            const QByteArray head = all.left(all.indexOf('\n'));
            if (head == number)
                answer.emplace(QString::fromUtf8(all.mid(head.size() + 1)));
            else if (head == number + '-')
                answer.emplace();
            return answer.has_value();
        });
        return answer;
    }

    QString mirror_;
    QProcess process_;
    int requests_ = 0;
};

// Kelto's desktop file, installed where the portal and the desktop look for applications, its
// Exec naming this build's binary.
bool installDesktopFile(const QString& dataHome)
{
    QFile source(QStringLiteral(KELTO_SOURCE_DIR "/resources/org.kelto.Kelto.desktop"));
    if (!source.open(QIODevice::ReadOnly))
        return false;
    QString text = QString::fromUtf8(source.readAll());
    text.replace(QStringLiteral("Exec=kelto"), QStringLiteral("Exec=" KELTO_BINARY_DIR "/bin/kelto"));
    QDir().mkpath(dataHome + QStringLiteral("/applications"));
    QFile target(dataHome + QStringLiteral("/applications/org.kelto.Kelto.desktop"));
    return target.open(QIODevice::WriteOnly) && target.write(text.toUtf8()) > 0;
}

// GNOME 48 asks at every start of a remote keyboard unless the portal is handed a restore token
// that the permission store knows: the entry a person's "Allow" leaves there, made for a token
// written where Kelto keeps its own; `clipboard`: the person also allowed clipboard access.
bool preGrantGnomeRemoteKeyboard(const QString& tokenPath, bool clipboard)
{
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const qint64 nowUs = QDateTime::currentMSecsSinceEpoch() * 1000;
    const int status =
        runTool(QStringLiteral("gdbus"),
                {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                 QStringLiteral("org.freedesktop.impl.portal.PermissionStore"), QStringLiteral("--object-path"),
                 QStringLiteral("/org/freedesktop/impl/portal/PermissionStore"), QStringLiteral("--method"),
                 QStringLiteral("org.freedesktop.impl.portal.PermissionStore.Set"), QStringLiteral("remote-desktop"),
                 QStringLiteral("true"), token, QStringLiteral("{'org.kelto.Kelto': ['yes']}"),
                 QStringLiteral("<('GNOME', uint32 1, <(int64 %1, int64 %1, uint32 1, %2, @a(uuv) [])>)>")
                     .arg(nowUs)
                     .arg(clipboard ? QStringLiteral("true") : QStringLiteral("false"))});
    if (status != 0)
        return false;
    QDir().mkpath(QFileInfo(tokenPath).path());
    QFile file(tokenPath);
    return file.open(QIODevice::WriteOnly) && file.write(token.toUtf8() + '\n') > 0;
}

// The keys of Kelto's default toggle shortcut on this desktop: GNOME keeps Shift+Super+Space to
// switch input sources, so there it is Super+Alt+Space (which GNOME 48's dialog offers, and the
// desktop's settings hold as the user's acceptance of it).
QList<int> toggleKeys()
{
    if (!isKde())
        return {superL, altL, space};
    return {shiftL, superL, space};
}
const QList<int> kHoldKeys{altL, superL, letterD};

class RealDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (desktop().isEmpty() || qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
            qEnvironmentVariableIsEmpty("KELTO_TEST_PIPE_SOURCE"))
            KELTO_SKIP_WITHOUT(Need::realDesktop)
                << "not run: no real desktop session (scripts/test-real-desktop.sh starts one)";
        speech = goForwardSpeech();
        if (speech.isEmpty())
            KELTO_SKIP_WITHOUT(Need::sphinx) << "not run: no pocketsphinx-testdata";
        ASSERT_FALSE(nameHasOwner()) << "a kelto from an earlier test is still on the bus";
        ASSERT_TRUE(installDesktopFile(qEnvironmentVariable("XDG_DATA_HOME")));
        if (isKde()) {
            keyboard = std::make_unique<PortalKeyboard>();
        } else {
            auto made = std::make_unique<MutterKeyboard>();
            mutter_ = made.get();
            keyboard = std::move(made);
        }
        ASSERT_TRUE(keyboard->open()) << "the test's own keyboard on the desktop's seat";
        ASSERT_TRUE(window.start());
        // GNOME 48 gives a new window the focus unless the shell's overview holds it: where the
        // focus does not come, the user clicks into the window, where the desktop centres it.
        if (isGnome48() && !waitUntil([&] { return userWindowHasFocus(); }, kEventDeadlineMs / 6)) {
            ASSERT_TRUE(clickIntoWindow()) << "the text window never got the focus from a click";
        }
    }

    // A click into the text window, again until it has the focus (a click before the window is
    // on screen goes to the desktop). GNOME only: there the test has a pointer.
    bool clickIntoWindow()
    {
        for (int attempt = 0; attempt < 5 && !userWindowHasFocus(); ++attempt) {
            if (!mutter_->click(640, 400))
                return false;
            waitUntil([&] { return userWindowHasFocus(); }, kEventDeadlineMs / 10);
        }
        return userWindowHasFocus();
    }

    // Whether the user's window has the keyboard focus: as GTK hears it from the desktop, and on
    // GNOME 48 with the shell's overview closed (it takes the keys while it is open, and opens
    // over a window that GTK still calls active).
    bool userWindowHasFocus() const { return window.hasFocus() && !gnomeOverviewShown(); }
    static bool gnomeOverviewShown()
    {
        if (!isGnome48())
            return false;
        QDBusMessage get =
            QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Shell"), QStringLiteral("/org/gnome/Shell"),
                                           QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << QStringLiteral("org.gnome.Shell") << QStringLiteral("OverviewActive");
        const QDBusReply<QDBusVariant> reply = QDBusConnection::sessionBus().call(get);
        return !reply.isValid() || reply.value().variant().toBool();
    }

    void TearDown() override
    {
        // The next test's consent dialog is approved again.
        if (!answerConsentWith(QStringLiteral("share")))
            ADD_FAILURE() << "the consent helper's answer could not be reset";
    }

    // How the desktop session's helper answers GNOME's consent dialog from now on: "share",
    // "cancel" or "none" (left open); it reads the desktop user's home.
    static bool answerConsentWith(const QString& answer)
    {
        QFile file(qEnvironmentVariable("KELTO_WAYLAND_HOME") + QStringLiteral("/.kelto-consent-answer"));
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(answer.toUtf8()) > 0;
    }
    // Whether the helper last saw GNOME's consent dialog on screen.
    static bool consentDialogOpen()
    {
        QFile file(qEnvironmentVariable("KELTO_WAYLAND_HOME") + QStringLiteral("/.kelto-consent-dialog"));
        return file.open(QIODevice::ReadOnly) && file.readAll() == "open";
    }

    // Kelto as the session starts it, up to the moment the desktop asks for its consent.
    bool launchKelto()
    {
        installDesktopFile(kelto.home() + QStringLiteral("/data"));
        // Another program for kelto (a wrapper that adds --verbose, say) when a run needs its debug lines.
        if (!qEnvironmentVariableIsEmpty("KELTO_TEST_PROGRAM"))
            kelto.setProgram(qEnvironmentVariable("KELTO_TEST_PROGRAM"));
        // Without a display this test program draws off screen; the session sets no Qt platform.
        if (!hasXwayland())
            kelto.environment().remove(QStringLiteral("QT_QPA_PLATFORM"));
        return kelto.start(false) && waitUntil([] { return nameHasOwner(); }) &&
            kelto.waitForOutput(QStringLiteral("Input methods:")) &&
            kelto.waitForOutput(QStringLiteral("started, PID"));
    }

    // Kelto as the session starts it: the desktop's variables, its desktop file installed. Without
    // Xwayland the person's consent covers the clipboard too.
    bool startKelto()
    {
        if (isGnome48() &&
            !preGrantGnomeRemoteKeyboard(kelto.home() + QStringLiteral("/data/Kelto/remote-desktop-token"),
                                         !hasXwayland()))
            return false;
        if (!launchKelto())
            return false;
        // Keys pressed before the desktop has bound the shortcuts go to the window.
        if (hasPortalShortcuts() && !kelto.waitForOutput(QStringLiteral("The desktop bound Kelto's shortcuts")))
            return false;
        // The desktop's consent for the remote keyboard (GNOME asks at every start; the desktop
        // session approves it as a person would). While it is pending Kelto's input-access
        // window says so; it goes once the consent is there, and the focus returns.
        return kelto.waitForOutput(QStringLiteral("the desktop gave Kelto its remote keyboard")) &&
            waitUntil([] { return !keltoWindowShown(); });
    }

    // Whether one of Kelto's windows other than the pill is on screen (on Xwayland).
    static bool keltoWindowShown()
    {
        return runTool(QStringLiteral("xdotool"),
                       {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                        QStringLiteral("^Kelto( — Settings)?$")}) == 0;
    }

    QString methodsLine()
    {
        const QString out = kelto.output();
        const qsizetype at = out.indexOf(QStringLiteral("Input methods:"));
        return at < 0 ? QString() : out.mid(at, out.indexOf(QLatin1Char('\n'), at) - at);
    }

    // Whether Kelto said that `road` now takes `method`: at start, or when it moved there.
    bool roadTakes(const QString& road, const QString& method)
    {
        const QString out = kelto.output();
        return out.contains(road + QStringLiteral(": ") + method) ||
            QRegularExpression(QRegularExpression::escape(road) + QStringLiteral(": [^\n]*; now: ") +
                               QRegularExpression::escape(method))
                .match(out)
                .hasMatch();
    }

    int dictationsStarted() { return int(kelto.output().count(QStringLiteral("Microphone startup requested"))); }

    // The clipboard: through Xwayland, or without it as the text window sees it.
    void setClipboard(const QString& text)
    {
        if (hasXwayland())
            setClipboardText(text);
        else
            EXPECT_TRUE(window.copy(text)) << "the text window did not copy";
    }
    QString clipboard() { return hasXwayland() ? clipboardText() : window.clipboard().value_or(QString()); }

    // One dictation into the window, begun and ended by `begin` and `end` (which may speak
    // themselves, as a held key does): the words arrive, the clipboard is what it was, the
    // history has the entry.
    void dictate(const std::function<void(PacedSpeechFeeder&)>& begin,
                 const std::function<void(PacedSpeechFeeder&)>& end, bool speakBetween = true)
    {
        const QString before = QStringLiteral("copied before dictating %1").arg(++dictations_);
        // The user's window still has the focus, or has it back once the desktop's own dialogs
        // went: nothing of Kelto's takes it. (Without Xwayland that window also copies.)
        ASSERT_TRUE(waitUntil([&] { return userWindowHasFocus(); }))
            << "the text window lost the focus (GNOME's overview shown: " << gnomeOverviewShown()
            << "); kelto said: " << kelto.output().toStdString();
        setClipboard(before);
        ASSERT_TRUE(waitUntil([&] { return clipboard() == before; }));
        const QString textBefore = window.text();
        const int startedBefore = dictationsStarted();

        PacedSpeechFeeder feeder(qEnvironmentVariable("KELTO_TEST_PIPE_SOURCE"));
        begin(feeder);
        ASSERT_TRUE(waitUntil([] { return status().startsWith(QStringLiteral("Status: Recording")); }))
            << status().toStdString() << kelto.output().toStdString();
        if (speakBetween) {
            feeder.speak(speech);
            ASSERT_TRUE(waitUntil([] { return status().contains(QStringLiteral("forward"), Qt::CaseInsensitive); }))
                << status().toStdString() << kelto.output().toStdString();
            ASSERT_TRUE(waitUntil([&] { return feeder.isIdle(); }));
        }
        end(feeder);
        EXPECT_TRUE(waitUntil([&] {
            return window.text().size() > textBefore.size() &&
                window.text().mid(textBefore.size()).contains(QStringLiteral("forward"), Qt::CaseInsensitive);
        })) << "the window holds: "
            << window.text().toStdString() << "\nkelto said: " << kelto.output().toStdString();
        EXPECT_TRUE(waitUntil([] { return status().startsWith(QStringLiteral("Status: Idle")); }));
        EXPECT_EQ(dictationsStarted(), startedBefore + 1) << "one dictation, started once";
        EXPECT_TRUE(waitUntil([&] { return clipboard() == before; })) << "clipboard: " << clipboard().toStdString();
        EXPECT_TRUE(waitUntil([&] {
            return kelto.storedHistory().count(QStringLiteral("forward"), Qt::CaseInsensitive) >= dictations_;
        })) << kelto.storedHistory().toStdString();
        EXPECT_TRUE(kelto.isRunning());
    }

    QByteArray speech;
    std::unique_ptr<DesktopKeyboard> keyboard;
    GtkTextWindow window;
    KeltoUnderTest kelto;
    int dictations_ = 0;
    MutterKeyboard* mutter_ = nullptr; // the keyboard on GNOME
};

const QList<int> kToggleKeys = toggleKeys();

// The portal's roads where the desktop offers them (KDE, GNOME 48), the desktop's own shortcut
// where it does not (GNOME 43); the focused window is the target on all (no window list).
TEST_F(RealDesktop, KeltoChoosesTheRoadsThisDesktopOffers)
{
    ASSERT_TRUE(startKelto()) << kelto.output().toStdString();
    const QString line = methodsLine();
    EXPECT_TRUE(line.contains(QStringLiteral("Target window: focused window"))) << line.toStdString();
    // Without Xwayland only the remote keyboard's portal session reaches the clipboard.
    if (!hasXwayland()) {
        EXPECT_TRUE(line.contains(QStringLiteral("Clipboard: remote desktop portal"))) << line.toStdString();
        EXPECT_TRUE(kelto.waitForOutput(QStringLiteral("the desktop gave Kelto the clipboard")))
            << kelto.output().toStdString();
    }
    if (hasPortalShortcuts()) {
        EXPECT_TRUE(line.contains(QStringLiteral("Shortcut: desktop portal"))) << line.toStdString();
        EXPECT_TRUE(line.contains(QStringLiteral("Hold key: desktop portal, hold Alt + Super + D")))
            << line.toStdString();
        EXPECT_TRUE(line.contains(QStringLiteral("Paste: remote desktop portal"))) << line.toStdString();
    } else {
        // GNOME 43 has no global shortcuts for applications; with KDE's portal backend also
        // installed, the portal lists them but cannot make a session: Kelto ends on the
        // desktop's own shortcut either way, and names it.
        EXPECT_TRUE(waitUntil([&] {
            return roadTakes(QStringLiteral("Shortcut"), QStringLiteral("desktop's own shortcut")) &&
                roadTakes(QStringLiteral("Hold key"), QStringLiteral("not available"));
        })) << kelto.output().toStdString();
        EXPECT_TRUE(line.contains(QStringLiteral("Paste: remote desktop portal"))) << line.toStdString();
    }
}

TEST_F(RealDesktop, StartAndStopFromTheCommandLine)
{
    ASSERT_TRUE(startKelto()) << kelto.output().toStdString();
    dictate(
        [&](PacedSpeechFeeder&) {
            const CommandRun start = keltoCommand({QStringLiteral("--start")});
            ASSERT_EQ(start.status, 0) << start.out.toStdString() << start.err.toStdString()
                                       << kelto.output().toStdString();
        },
        [](PacedSpeechFeeder&) {
            const CommandRun stop = keltoCommand({QStringLiteral("--stop")});
            ASSERT_EQ(stop.status, 0) << stop.err.toStdString();
        });
}

// Kelto's toggle shortcut pressed on the desktop's keyboard, through the desktop's shortcuts.
TEST_F(RealDesktop, TheToggleShortcutStartsAndStops)
{
    if (!hasPortalShortcuts())
        KELTO_SKIP_WITHOUT(Need::anotherDesktopsRoad) << "GNOME 43 offers applications no global shortcuts";
    ASSERT_TRUE(startKelto()) << kelto.output().toStdString();
    const auto toggle = [&](PacedSpeechFeeder&) { ASSERT_TRUE(keyboard->tap(kToggleKeys)); };
    dictate(toggle, toggle);
}

// The toggle shortcut held for 1.5 s: the desktop repeats its activation (KDE about 25 times a
// second after 0.6 s, GNOME 48 every 30 ms after 0.5 s), and exactly one dictation starts, which the next press ends.
TEST_F(RealDesktop, AHeldToggleShortcutStartsOneDictation)
{
    if (isClipboardOnlySession())
        KELTO_SKIP_WITHOUT(Need::anotherDesktopsRoad) << kShortcutsTestedWithXwayland;
    if (!hasPortalShortcuts())
        KELTO_SKIP_WITHOUT(Need::anotherDesktopsRoad) << "GNOME 43 offers applications no global shortcuts";
    ASSERT_TRUE(startKelto()) << kelto.output().toStdString();
    ASSERT_TRUE(waitUntil([&] { return userWindowHasFocus(); })) << kelto.output().toStdString();
    PacedSpeechFeeder feeder(qEnvironmentVariable("KELTO_TEST_PIPE_SOURCE"));
    ASSERT_TRUE(keyboard->press(kToggleKeys));
    ASSERT_TRUE(waitUntil([] { return status().startsWith(QStringLiteral("Status: Recording")); }))
        << kelto.output().toStdString();
    // A user's hold, in real time: the desktop's key repeat is what is under test.
    QElapsedTimer held;
    held.start();
    waitUntil([&] { return held.elapsed() >= 1500; });
    ASSERT_TRUE(keyboard->release(kToggleKeys));
    // Every repeat has arrived once the release has (one connection keeps them in order): a
    // toggle the repeats caused would have stopped the dictation by the time --status answers.
    ASSERT_TRUE(keyboard->tap({shiftL}));
    EXPECT_TRUE(status().startsWith(QStringLiteral("Status: Recording"))) << status().toStdString();
    EXPECT_EQ(dictationsStarted(), 1) << kelto.output().toStdString();
    ASSERT_TRUE(keyboard->tap(kToggleKeys));
    EXPECT_TRUE(waitUntil([] { return status().startsWith(QStringLiteral("Status: Idle")); }))
        << status().toStdString();
    EXPECT_EQ(dictationsStarted(), 1);
}

// Push-to-talk: the hold keys down for the whole phrase, released after it.
TEST_F(RealDesktop, TheHoldKeyDictatesWhileHeld)
{
    if (!hasPortalShortcuts())
        KELTO_SKIP_WITHOUT(Need::anotherDesktopsRoad) << "GNOME 43 offers applications no global shortcuts";
    ASSERT_TRUE(startKelto()) << kelto.output().toStdString();
    QElapsedTimer held;
    dictate(
        [&](PacedSpeechFeeder&) {
            held.start();
            ASSERT_TRUE(keyboard->press(kHoldKeys));
        },
        [&](PacedSpeechFeeder&) {
            // At least 2 s down, with the words spoken meanwhile.
            waitUntil([&] { return held.elapsed() >= 2000; });
            ASSERT_TRUE(status().startsWith(QStringLiteral("Status: Recording"))) << status().toStdString();
            ASSERT_TRUE(keyboard->release(kHoldKeys));
        });
}

// An X11 terminal (sakura, on Xwayland) running `cat` into a file with its terminal in raw mode:
// the file gets every byte the terminal passes on. A paste arrives as the pasted text; a Ctrl+V,
// which terminals do not take for a paste, as the byte 0x16.
class XwaylandTerminal {
public:
    XwaylandTerminal() { received_ = makeTempDir(QStringLiteral("sakura")) + QStringLiteral("/received"); }
    ~XwaylandTerminal()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    bool start()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("x11"));
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(
            QStringLiteral("sakura"),
            {QStringLiteral("-x"), QStringLiteral("sh -c 'stty raw -echo && exec cat >\"%1\"'").arg(received_)});
        return process_.waitForStarted(kEventDeadlineMs) &&
            waitUntil([this] { return process_.state() == QProcess::Running && QFile::exists(received_); });
    }
    QString text() const
    {
        QFile f(received_);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    QString output() { return QString::fromUtf8(process_.readAll()); }

private:
    QString received_;
    QProcess process_;
};

// A terminal in front gets the paste keys terminals take, Ctrl+Shift+V: without a window list,
// Xwayland still names the X11 window that has the focus.
TEST_F(RealDesktop, AnX11TerminalInFrontGetsItsOwnPasteKeys)
{
    if (!isKde())
        KELTO_SKIP_WITHOUT(Need::anotherDesktopsRoad)
            << "one desktop is enough: the road is Xwayland's, the same on both";
    XwaylandTerminal terminal;
    ASSERT_TRUE(terminal.start()) << terminal.output().toStdString();
    ASSERT_TRUE(startKelto()) << kelto.output().toStdString();
    setClipboardText(QStringLiteral("copied before dictating"));
    PacedSpeechFeeder feeder(qEnvironmentVariable("KELTO_TEST_PIPE_SOURCE"));
    const CommandRun start = keltoCommand({QStringLiteral("--start")});
    ASSERT_EQ(start.status, 0) << start.out.toStdString() << start.err.toStdString() << kelto.output().toStdString();
    ASSERT_TRUE(waitUntil([] { return status().startsWith(QStringLiteral("Status: Recording")); }));
    feeder.speak(speech);
    ASSERT_TRUE(waitUntil([] { return status().contains(QStringLiteral("forward"), Qt::CaseInsensitive); }))
        << status().toStdString() << kelto.output().toStdString();
    ASSERT_TRUE(waitUntil([&] { return feeder.isIdle(); }));
    ASSERT_EQ(keltoCommand({QStringLiteral("--stop")}).status, 0);
    EXPECT_TRUE(waitUntil([&] { return terminal.text().contains(QStringLiteral("forward"), Qt::CaseInsensitive); }))
        << "the terminal got: " << terminal.text().toStdString() << "\nkelto said: " << kelto.output().toStdString();
    EXPECT_FALSE(terminal.text().contains(QChar(0x16))) << "a Ctrl+V reached the terminal";
    EXPECT_TRUE(waitUntil([] { return clipboardText() == QStringLiteral("copied before dictating"); }));
}

// Where the desktop offers no shortcut road (GNOME 43), Kelto says which road serves and what to
// bind; the binding the steps name runs `kelto --toggle`, which the test runs as GNOME would.
TEST_F(RealDesktop, WithoutShortcutsTheDesktopsOwnShortcutIsNamed)
{
    if (hasPortalShortcuts())
        KELTO_SKIP_WITHOUT(Need::anotherDesktopsRoad) << "this desktop offers global shortcuts";
    ASSERT_TRUE(startKelto()) << kelto.output().toStdString();
    EXPECT_TRUE(waitUntil([&] {
        return roadTakes(QStringLiteral("Shortcut"), QStringLiteral("desktop's own shortcut"));
    })) << kelto.output().toStdString();
    const auto toggle = [&](PacedSpeechFeeder&) {
        const CommandRun run = keltoCommand({QStringLiteral("--toggle")});
        ASSERT_EQ(run.status, 0) << run.out.toStdString() << run.err.toStdString();
    };
    dictate(toggle, toggle);
}

// Kelto's default toggle shortcut is one this desktop leaves free, and where Kelto says a choice
// is the desktop's own, the desktop's settings bind it: read from the running desktop's
// keybindings, for every toggle choice there is.
TEST_F(RealDesktop, TheDefaultToggleIsFreeAndTakenChoicesAreNamed)
{
    if (isClipboardOnlySession())
        KELTO_SKIP_WITHOUT(Need::anotherDesktopsRoad) << kShortcutsTestedWithXwayland;
    if (isKde())
        KELTO_SKIP_WITHOUT(Need::anotherDesktopsRoad) << "KDE binds none of Kelto's choices";
    // Every binding of the desktop's keyboard settings, as modifier sets with their key.
    QSet<QString> bound;
    const QRegularExpression accelerator(QStringLiteral("'((?:<[A-Za-z]+>)*)([^'<>]+)'"));
    for (const char* schema :
         {"org.gnome.desktop.wm.keybindings", "org.gnome.shell.keybindings", "org.gnome.mutter.keybindings",
          "org.gnome.mutter.wayland.keybindings", "org.gnome.settings-daemon.plugins.media-keys"}) {
        QProcess gsettings;
        gsettings.start(QStringLiteral("gsettings"), {QStringLiteral("list-recursively"), QString::fromLatin1(schema)});
        ASSERT_TRUE(gsettings.waitForFinished(kEventDeadlineMs));
        for (auto it = accelerator.globalMatch(QString::fromUtf8(gsettings.readAllStandardOutput())); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            QStringList modifiers =
                m.captured(1).toLower().remove(QLatin1Char('<')).split(QLatin1Char('>'), Qt::SkipEmptyParts);
            for (QString& modifier : modifiers)
                if (modifier == QLatin1String("primary") || modifier == QLatin1String("ctrl"))
                    modifier = QStringLiteral("control");
            modifiers.sort();
            bound << modifiers.join(QLatin1Char('+')) + QLatin1Char('+') + m.captured(2).toLower();
        }
    }
    ASSERT_TRUE(bound.contains(QStringLiteral("alt+space"))) << "no keybindings read from the desktop";
    const struct {
        HotkeyMode mode;
        const char* accelerator; // modifiers sorted, as read above
    } choices[] = {
        {HotkeyMode::shiftCmdSpace, "shift+super+space"},
        {HotkeyMode::optionSpace, "alt+space"},
        {HotkeyMode::cmdOptionSpace, "alt+super+space"},
        {HotkeyMode::controlSpace, "control+space"},
    };
    for (const auto& c : choices) {
        const QString keys = hotkeymode::displayText(c.mode);
        EXPECT_EQ(bound.contains(QString::fromLatin1(c.accelerator)),
                  !desktopUseOfKeys(DesktopFamily::gnome, keys).isEmpty())
            << keys.toStdString();
    }

    // The default, as Kelto starts on this desktop, is the free one: the log names no conflict,
    // and where the user binds it themselves (GNOME 43) the steps name these keys.
    ASSERT_TRUE(startKelto()) << kelto.output().toStdString();
    EXPECT_FALSE(kelto.output().contains(QStringLiteral("is the desktop's own shortcut")))
        << kelto.output().toStdString();
    if (!hasPortalShortcuts()) {
        EXPECT_TRUE(kelto.waitForOutput(QStringLiteral("set the shortcut Super + Alt + Space.")))
            << kelto.output().toStdString();
    }
}

// A user who chose GNOME's own Shift+Super+Space keeps that choice, and Kelto says at start why
// it never arrives; GNOME 48 indeed switches the input source with it and the press never comes.
TEST_F(RealDesktop, AChosenShortcutTheDesktopKeepsIsSaidAndKept)
{
    if (isClipboardOnlySession())
        KELTO_SKIP_WITHOUT(Need::anotherDesktopsRoad) << kShortcutsTestedWithXwayland;
    if (isKde())
        KELTO_SKIP_WITHOUT(Need::anotherDesktopsRoad) << "KDE keeps none of Kelto's choices for itself";
    PreferencesFile(kelto.preferencesPath())
        .store.setString(prefkey::HotkeyMode, QStringLiteral("Shift + Cmd + Space"));
    ASSERT_TRUE(startKelto()) << kelto.output().toStdString();
    EXPECT_TRUE(kelto.waitForOutput(QStringLiteral("Shift + Super + Space is the desktop's own shortcut to switch the "
                                                   "input source backward")))
        << kelto.output().toStdString();
    EXPECT_EQ(PreferencesFile(kelto.preferencesPath()).store.stringValue(prefkey::HotkeyMode),
              QStringLiteral("Shift + Cmd + Space"));
}

// GNOME 43 asks at every start whether Kelto may control the keyboard. The user presses Cancel:
// Kelto says so in its log, and a dictation started then is refused with those words rather than
// started without a way to paste.
TEST_F(RealDesktop, ADeclinedConsentIsReported)
{
    if (desktop() != QLatin1String("gnome"))
        KELTO_SKIP_WITHOUT(Need::anotherDesktopsRoad) << "the consent dialog is answered by a test on GNOME 43 only";
    ASSERT_TRUE(answerConsentWith(QStringLiteral("cancel")));
    ASSERT_TRUE(launchKelto()) << kelto.output().toStdString();
    ASSERT_TRUE(kelto.waitForOutput(QStringLiteral("You declined the desktop's request")))
        << kelto.output().toStdString();
    EXPECT_FALSE(kelto.output().contains(QStringLiteral("the desktop gave Kelto its remote keyboard")));
    const CommandRun start = keltoCommand({QStringLiteral("--start")});
    EXPECT_NE(start.status, 0);
    EXPECT_TRUE((start.out + start.err).contains(QStringLiteral("You declined")))
        << (start.out + start.err).toStdString();
    EXPECT_TRUE(status().startsWith(QStringLiteral("Status: Idle"))) << status().toStdString();
    EXPECT_TRUE(kelto.isRunning());
}

// The consent dialog left open: while it is, a dictation is refused with what Kelto waits for;
// after Kelto's wait it closes the request (the dialog goes) and says that nobody answered.
TEST_F(RealDesktop, AConsentDialogLeftOpenIsClosedAndReported)
{
    if (desktop() != QLatin1String("gnome"))
        KELTO_SKIP_WITHOUT(Need::anotherDesktopsRoad) << "the consent dialog is answered by a test on GNOME 43 only";
    ASSERT_TRUE(answerConsentWith(QStringLiteral("none")));
    ASSERT_TRUE(launchKelto()) << kelto.output().toStdString();
    ASSERT_TRUE(waitUntil([] { return consentDialogOpen(); })) << "GNOME never showed its consent dialog";
    const CommandRun waiting = keltoCommand({QStringLiteral("--start")});
    EXPECT_NE(waiting.status, 0);
    EXPECT_TRUE((waiting.out + waiting.err).contains(QStringLiteral("waiting for your answer")))
        << (waiting.out + waiting.err).toStdString();
    // Kelto's own wait, in real time, with room for a busy machine.
    ASSERT_TRUE(kelto.waitForOutput(QStringLiteral("Nobody answered the desktop's question"), 0,
                                    int(portal::PortalRemoteDesktop::kConsentWaitSeconds * 1000) + kEventDeadlineMs))
        << kelto.output().toStdString();
    EXPECT_TRUE(waitUntil([] { return !consentDialogOpen(); })) << "the dialog stayed after Kelto stopped waiting";
    const CommandRun later = keltoCommand({QStringLiteral("--start")});
    EXPECT_NE(later.status, 0);
    EXPECT_TRUE((later.out + later.err).contains(QStringLiteral("Nobody answered")))
        << (later.out + later.err).toStdString();
    EXPECT_TRUE(kelto.isRunning());
}

// GNOME 48 without Xwayland, where a person allowed the remote keyboard but not the clipboard:
// Kelto says which road is missing and why, and refuses a dictation in those words rather than
// leave the words on a clipboard it cannot reach.
TEST_F(RealDesktop, WithoutXwaylandAWithheldClipboardIsSaid)
{
    if (!isGnome48() || hasXwayland())
        KELTO_SKIP_WITHOUT(Need::anotherDesktopsRoad) << "only GNOME 48 without Xwayland has no other clipboard";
    ASSERT_TRUE(preGrantGnomeRemoteKeyboard(kelto.home() + QStringLiteral("/data/Kelto/remote-desktop-token"), false));
    ASSERT_TRUE(launchKelto()) << kelto.output().toStdString();
    ASSERT_TRUE(kelto.waitForOutput(QStringLiteral("the desktop started Kelto's remote session without the clipboard")))
        << kelto.output().toStdString();
    ASSERT_TRUE(waitUntil([&] { return roadTakes(QStringLiteral("Clipboard"), QStringLiteral("not available")); }))
        << kelto.output().toStdString();
    EXPECT_TRUE(kelto.output().contains(QStringLiteral("remote-desktop-token"))) << kelto.output().toStdString();
    const CommandRun start = keltoCommand({QStringLiteral("--start")});
    EXPECT_NE(start.status, 0);
    EXPECT_TRUE((start.out + start.err).contains(QStringLiteral("without the clipboard")))
        << (start.out + start.err).toStdString();
    EXPECT_TRUE(status().startsWith(QStringLiteral("Status: Idle"))) << status().toStdString();
    EXPECT_TRUE(kelto.isRunning());
}

} // namespace
