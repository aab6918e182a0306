/*
 * Feeds key events recorded as text through the evdev key reader and checks what comes out at the
 * far end: shortcut events, modifier flags, paste chords and the advice given when a device is
 * missing. One fixture writes input_event records into pipes, and the reader passes them through
 * the monitors and the registrar to HotkeyManager, whose timing runs on a virtual clock. Another
 * uses FIFOs in a temporary folder for keyboards that come and go. Reading is asynchronous, so
 * tests wait for a visible effect, such as a sentinel key or a removal signal, before they
 * compare. The remaining tests cover the paste keyboard, the probes and the recognition of
 * terminals.
 */
#include "TestEnvironment.h"
#include "VirtualScheduler.h"

#include "platform/TerminalEmulators.h"
#include "platform/evdev/EvdevEventMonitors.h"
#include "platform/evdev/EvdevHotKeyRegistrar.h"
#include "platform/evdev/EvdevKeyReader.h"
#include "platform/evdev/EvdevProbes.h"
#include "platform/evdev/UinputPasteKeystroke.h"
#include "shortcuts/HotkeyManager.h"
#include "support/Messages.h"
#include "support/PreferenceKeys.h"
#include "support/PreferencesStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelto::test {
namespace {

using namespace kelto::evdev;

// A key that no shortcut uses: pressed after a recording, its arrival shows that everything
// written before it has been read.
constexpr int kSentinelKey = KEY_F24;

// The time stamp stays zero, so the distance between two taps in a recording comes from the
// virtual clock alone.
input_event event(unsigned short type, unsigned short code, int value)
{
    input_event e{};
    e.type = type;
    e.code = code;
    e.value = value;
    return e;
}

// The names a recording may use. They may not contain a space, since play() splits there, and a
// name not listed here fails the recording. The sentinel key is left out, so no recording can
// press it by accident.
const std::map<QString, int> kKeyNames = {
    {"ctrl", KEY_LEFTCTRL},
    {"rightctrl", KEY_RIGHTCTRL},
    {"shift", KEY_LEFTSHIFT},
    {"alt", KEY_LEFTALT},
    {"rightalt", KEY_RIGHTALT},
    {"meta", KEY_LEFTMETA},
    {"fn", KEY_FN},
    {"space", KEY_SPACE},
    {"esc", KEY_ESC},
    {"v", KEY_V},
    {"a", KEY_A},
};

// The reader, the two shortcut seams over it and the real shortcut logic on the virtual clock,
// fed from keyboards that are pipes the test writes recorded events into.
class EvdevRoadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Only the sentinel is counted here. Its count is the sole sign that the reader has caught
        // up with the test.
        QObject::connect(&reader, &EvdevKeyReader::keyPressed, [this](int key, quint64) {
            if (key == kSentinelKey)
                ++sentinels;
        });
        QObject::connect(&reader, &EvdevKeyReader::keyboardRemoved,
                         [this](const QString& path, const QString&) { removed << path; });
        QObject::connect(&manager, &HotkeyManager::toggleDictationHotkey, [this] { events << "toggle"; });
        QObject::connect(&manager, &HotkeyManager::quickDictatePressed, [this] { events << "press"; });
        QObject::connect(&manager, &HotkeyManager::quickDictateReleased, [this] { events << "release"; });
        QObject::connect(&manager, &HotkeyManager::registrationFailed,
                         [this](const QString& message) { events << message; });
        // Added beside the manager rather than through it, so Escape lands in the same list as the
        // shortcut events and its order among them can be checked.
        monitors.addGlobalKeyDownMonitor([this](const KeyDownEvent& e) {
            if (e.keyCode == keycode::escape)
                events << "escape";
        });
    }
    void TearDown() override
    {
        // Only the write ends are closed here: the read ends were handed to the reader by
        // addStream.
        for (auto& [n, fd] : writers)
            ::close(fd);
    }

    void setModes(HotkeyMode toggle, HoldHotkeyMode hold)
    {
        // The choices go through the same preferences the manager was built with, so this comes
        // before startMonitoring().
        prefs.setString(prefkey::HotkeyMode, hotkeymode::rawValue(toggle));
        prefs.setString(prefkey::HoldHotkeyMode, hotkeymode::rawValue(hold));
    }

    // Plugs the keyboard in on its first use. After an unplug has erased its entry, the same
    // number gets a new pipe under the same path.
    int keyboard(int n)
    {
        if (!writers.count(n)) {
            int fds[2];
            // EXPECT and not ASSERT, because a function that returns a value cannot use gtest's
            // fatal checks.
            EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
            // The path is also the key for waiting: removal is reported with it, and play() and
            // the case loop build the same string to look for it.
            reader.addStream(fds[0], QStringLiteral("/test/event%1").arg(n), QStringLiteral("Test keyboard %1").arg(n));
            writers[n] = fds[1];
        }
        return writers[n];
    }
    void write(int n, const std::vector<input_event>& events)
    {
        const auto bytes = qsizetype(events.size() * sizeof(input_event));
        // The leading :: reaches the system call, which this method's own name would otherwise
        // hide. Where input_event takes 24 bytes, a key and its report make one write of 48.
        ASSERT_EQ(::write(keyboard(n), events.data(), size_t(bytes)), bytes);
    }
    // Waits until the reader has read everything written so far, then lets the shortcut logic
    // handle what was posted to the main queue.
    void flush()
    {
        // Every open keyboard gets its own sentinel, as one pipe's order says nothing about
        // another's. The loop may call write() safely for the map: each number is already in it,
        // so keyboard() inserts nothing.
        for (auto& [n, fd] : writers)
            flushKeyboard(n);
        clock.runPending();
    }
    void flushKeyboard(int n)
    {
        // The count is never reset, so the wait compares with the value from before the write. A
        // pipe keeps its order: once the new press is counted, everything written earlier to this
        // keyboard has been read. The release that follows leaves the sentinel up for the next
        // flush.
        const int before = sentinels;
        write(n,
              {event(EV_KEY, kSentinelKey, 1), event(EV_SYN, SYN_REPORT, 0), event(EV_KEY, kSentinelKey, 0),
               event(EV_SYN, SYN_REPORT, 0)});
        // A timeout ends only this method, as a fatal gtest check returns from the function it
        // stands in; the caller goes on with the failure recorded.
        ASSERT_TRUE(QTest::qWaitFor([&] { return sentinels > before; }, kEventDeadlineMs));
    }
    // Plays a recording: "+key" press, "-key" release, "*key" repeat, each on keyboard 1 or on
    // the keyboard named before the sign ("2+alt"); "wait S" moves the clock S seconds; "drop"
    // is the kernel's notice of lost events; "unplug" ends a keyboard's stream.
    void play(const QString& recording)
    {
        // Skipping empty parts keeps every token at least one character long, which the look at
        // its first character below needs.
        const QStringList tokens = recording.split(' ', Qt::SkipEmptyParts);
        // Streams of different keyboards are read in no particular order: what one keyboard
        // sent is read before another one sends.
        int lastKeyboard = 0;
        // Counted by index because "wait" takes the next token as well.
        for (int i = 0; i < tokens.size(); ++i) {
            const QString& token = tokens[i];
            if (token == "wait") {
                // Keys written before the wait must be handled at the old time. Without this
                // flush, "+ctrl -ctrl wait 0.5 +ctrl" could handle both taps at the same moment
                // and count them as a double tap.
                flush();
                clock.advance(tokens.value(++i).toDouble());
                continue;
            }
            int n = 1;
            QString rest = token;
            if (rest[0].isDigit()) {
                // One digit only, and from 1 up: 0 means "no keyboard to flush" in lastKeyboard.
                n = rest.left(1).toInt();
                rest = rest.mid(1);
            }
            if (rest.startsWith("unplug")) {
                // "unplug1" names its keyboard after the word, and a bare "unplug" means keyboard
                // 1.
                n = rest.mid(6).isEmpty() ? 1 : rest.mid(6).toInt();
                keyboard(n);
                // The keys so far reach the shortcut logic first, so that a hold has begun before
                // its keyboard goes away.
                flush();
                const QString path = QStringLiteral("/test/event%1").arg(n);
                ::close(writers[n]);
                // Erased at once, or the next flush() would write a sentinel to a closed
                // descriptor.
                writers.erase(n);
                ASSERT_TRUE(QTest::qWaitFor([&] { return removed.contains(path); }, kEventDeadlineMs));
                // Lets the shortcut logic handle the releases that the removal caused.
                clock.runPending();
                // Everything has been flushed, and keyboard n is gone. If it were still
                // remembered, "unplug1 2+space" would flush keyboard 1 before the space, and
                // keyboard() would plug it in again.
                lastKeyboard = 0;
                continue;
            }
            // For "1+meta 2+alt 1+space" this flushes keyboard 1 before the Alt and keyboard 2
            // before the space, so the reader sees both modifiers down when the space arrives.
            if (lastKeyboard != 0 && lastKeyboard != n)
                flushKeyboard(lastKeyboard);
            lastKeyboard = n;
            if (rest == "drop") {
                // In the kernel's protocol, what follows SYN_DROPPED up to and including the next
                // SYN_REPORT is to be ignored. The space press therefore sits inside the lost
                // stretch and must not count as a key.
                write(n, {event(EV_SYN, SYN_DROPPED, 0), event(EV_KEY, KEY_SPACE, 1), event(EV_SYN, SYN_REPORT, 0)});
                continue;
            }
            // The kernel's values for a key: 1 down, 0 up, 2 repeat. Any sign other than + or -
            // becomes a repeat.
            const int value = rest[0] == '+' ? 1 : rest[0] == '-' ? 0 : 2;
            const auto key = kKeyNames.find(rest.mid(1));
            ASSERT_NE(key, kKeyNames.end()) << token.toStdString();
            write(n, {event(EV_KEY, key->second, value), event(EV_SYN, SYN_REPORT, 0)});
        }
        flush();
    }

    // The order of declaration matters: monitors and registrar hold the reader, and the manager
    // holds four of the members above it. Each is built after what it refers to and destroyed
    // before it.
    VirtualScheduler clock;
    PreferencesStore prefs;
    EvdevKeyReader reader;
    EvdevEventMonitors monitors{reader};
    EvdevHotKeyRegistrar registrar{reader};
    HotkeyManager manager{prefs, clock, registrar, monitors};
    std::map<int, int> writers; // keyboard -> write end
    int sentinels = 0;
    QStringList removed;
    QStringList events;
};

TEST_F(EvdevRoadTest, RecordedKeyStreamsDriveTheShortcuts)
{
    // All cases share one reader and one manager, so a case must leave no key down and no keyboard
    // open for the next.
    struct Case {
        const char* name;
        HotkeyMode toggle;
        HoldHotkeyMode hold;
        // Time passes within a recording only at "wait", so the gap between taps is exact: Ctrl
        // tapped again after 0.2 s toggles, after 0.5 s it does not.
        const char* recording;
        // The whole list in order: an event too many fails the case just as a missing one does.
        QStringList expected;
    } cases[] = {
        {"toggle combination",
         HotkeyMode::shiftCmdSpace,
         HoldHotkeyMode::holdOption,
         "+shift +meta +space -space -meta -shift",
         {"toggle"}},
        {"a held combination repeats without toggling again",
         HotkeyMode::shiftCmdSpace,
         HoldHotkeyMode::holdOption,
         "+shift +meta +space *space *space *space -space -meta -shift",
         {"toggle"}},
        {"pressed twice, toggles twice",
         HotkeyMode::controlSpace,
         HoldHotkeyMode::disabled,
         "+ctrl +space -space +space -space -ctrl",
         {"toggle", "toggle"}},
        {"an extra modifier is another combination",
         HotkeyMode::shiftCmdSpace,
         HoldHotkeyMode::disabled,
         "+ctrl +shift +meta +space -space -meta -shift -ctrl",
         {}},
        {"a missing modifier too",
         HotkeyMode::shiftCmdSpace,
         HoldHotkeyMode::disabled,
         "+meta +space -space -meta",
         {}},
        {"modifiers of two keyboards combine",
         HotkeyMode::cmdOptionSpace,
         HoldHotkeyMode::disabled,
         "1+meta 2+alt 1+space 1-space 2-alt 1-meta",
         {"toggle"}},
        {"the space key alone", HotkeyMode::optionSpace, HoldHotkeyMode::disabled, "+space -space", {}},

        {"hold key press and release",
         HotkeyMode::shiftCmdSpace,
         HoldHotkeyMode::holdOption,
         "+alt *alt *alt wait 2 *alt -alt",
         {"press", "release"}},
        {"right Alt is AltGr on many layouts: no hold",
         HotkeyMode::shiftCmdSpace,
         HoldHotkeyMode::holdOption,
         "+rightalt -rightalt",
         {}},
        {"hold Fn", HotkeyMode::shiftCmdSpace, HoldHotkeyMode::holdFn, "+fn wait 1 -fn", {"press", "release"}},
        {"hold Super",
         HotkeyMode::controlSpace,
         HoldHotkeyMode::holdCommand,
         "+meta +a -a -meta",
         {"press", "release"}},
        {"held on two keyboards, the hold ends with the last",
         HotkeyMode::shiftCmdSpace,
         HoldHotkeyMode::holdControl,
         "1+ctrl 2+rightctrl 1-ctrl",
         {"press"}},
        {"a release whose press was never read", HotkeyMode::shiftCmdSpace, HoldHotkeyMode::holdOption, "-alt", {}},

        {"double tap",
         HotkeyMode::doubleTapControl,
         HoldHotkeyMode::disabled,
         "+ctrl -ctrl wait 0.2 +ctrl -ctrl",
         {"toggle"}},
        {"two taps too far apart",
         HotkeyMode::doubleTapControl,
         HoldHotkeyMode::disabled,
         "+ctrl -ctrl wait 0.5 +ctrl -ctrl",
         {}},
        {"one long press with repeats is one tap",
         HotkeyMode::doubleTapShift,
         HoldHotkeyMode::disabled,
         "+shift *shift *shift *shift -shift",
         {}},
        {"repeats between taps do not add taps",
         HotkeyMode::doubleTapShift,
         HoldHotkeyMode::disabled,
         "+shift *shift -shift wait 0.5 +shift *shift *shift -shift",
         {}},
        {"double tap of Fn with the Option hold beside it",
         HotkeyMode::doubleTapFn,
         HoldHotkeyMode::holdOption,
         "+fn -fn wait 0.1 +alt +fn -fn -alt",
         {"press", "toggle", "release"}},

        {"Escape, once however long it is held",
         HotkeyMode::shiftCmdSpace,
         HoldHotkeyMode::holdOption,
         "+esc *esc *esc -esc",
         {"escape"}},

        // A keyboard that goes away while the hold key is down: the user can no longer let go of
        // the key, so its going away is the release. The dictation ends as if the key had been
        // let go (the words so far are kept); it never records on with nobody holding the key.
        {"unplugged mid-hold ends the hold",
         HotkeyMode::shiftCmdSpace,
         HoldHotkeyMode::holdOption,
         "+alt wait 1 unplug",
         {"press", "release"}},
        {"unplugged while another keyboard still holds the key",
         HotkeyMode::shiftCmdSpace,
         HoldHotkeyMode::holdOption,
         "1+alt 2+alt unplug1 wait 1 2-alt",
         {"press", "release"}},
        {"unplugged mid-combination: no toggle with the other keyboard's key",
         HotkeyMode::shiftCmdSpace,
         HoldHotkeyMode::disabled,
         "1+shift 1+meta unplug1 2+space 2-space",
         {}},
        // Lost events: the key state is read again; a stream that cannot say counts as all up.
        {"lost events end the hold",
         HotkeyMode::shiftCmdSpace,
         HoldHotkeyMode::holdOption,
         "+alt drop -alt",
         {"press", "release"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before monitoring starts, so that the manager starts with this case's shortcuts.
        setModes(c.toggle, c.hold);
        manager.startMonitoring();
        clock.advance(10); // far from the last case's taps
        // Drops whatever starting and the ten seconds brought, so the list holds only what the
        // recording caused.
        events.clear();
        play(c.recording);
        // Compared before the clean-up closes the keyboards. In "1+ctrl 2+rightctrl 1-ctrl" the
        // right Ctrl is still down at this point, which is why "press" stands alone.
        EXPECT_EQ(events, c.expected) << c.name;
        // Every key of the case goes up before the next one.
        manager.stopMonitoring();
        for (auto& [n, fd] : writers)
            ::close(fd);
        // The numbers are still needed to build the paths, so the map is cleared only after this
        // wait. A keyboard unplugged by the recording has already left the map.
        for (auto& [n, fd] : writers)
            ASSERT_TRUE(QTest::qWaitFor([&] { return removed.contains(QStringLiteral("/test/event%1").arg(n)); },
                                        kEventDeadlineMs));
        writers.clear();
        removed.clear();
        // Proof that the next case starts from nothing: no stream open and no modifier held over.
        EXPECT_EQ(reader.keyboardCount(), 0);
        EXPECT_EQ(reader.modifierFlags(), 0u);
    }
}

TEST_F(EvdevRoadTest, RecordsSplitAcrossReadsAreJoined)
{
    // No modes are set here: the test relies on the default preferences, under which Alt is the
    // hold key.
    manager.startMonitoring();
    const std::vector<input_event> press = {event(EV_KEY, KEY_LEFTALT, 1), event(EV_SYN, SYN_REPORT, 0)};
    const char* bytes = reinterpret_cast<const char*>(press.data());
    const ssize_t total = ssize_t(press.size() * sizeof(input_event));
    // With records of 24 bytes this is 15: inside the first record, and in the middle of a field.
    // The second write then brings the other 9 bytes and the whole report record.
    const ssize_t cut = ssize_t(sizeof(input_event) / 2 + 3);
    ASSERT_EQ(::write(keyboard(1), bytes, size_t(cut)), cut);
    // Both keyboards are ready together: by the time keyboard 2's sentinel is read, the half
    // record of keyboard 1 has been read as well.
    flushKeyboard(2);
    EXPECT_TRUE(events.isEmpty());
    ASSERT_EQ(::write(keyboard(1), bytes + cut, size_t(total - cut)), total - cut);
    // Only now may keyboard 1 get a sentinel. Written after the half record, it would have been
    // taken for the missing bytes, which is why keyboard 2 was flushed above.
    flush();
    EXPECT_EQ(events, QStringList{"press"});
}

TEST_F(EvdevRoadTest, LocalMonitorsHearTheKeysWhileThisApplicationIsActive)
{
    // Captured by reference and asked through the callback, so changing it later switches a
    // monitor that is already installed.
    bool active = false;
    EvdevEventMonitors appMonitors(reader, [&] { return active; });
    QStringList heard;
    // Flags are written in hexadecimal: Control shows as 40000.
    appMonitors.addGlobalFlagsChangedMonitor(
        [&](quint64 f) { heard << QStringLiteral("global flags %1").arg(f, 0, 16); });
    appMonitors.addLocalFlagsChangedMonitor(
        [&](quint64 f) { heard << QStringLiteral("local flags %1").arg(f, 0, 16); });
    appMonitors.addLocalKeyDownMonitor([&](const KeyDownEvent& e) {
        // play() ends with a sentinel, which is heard here like any other key. It arrives as
        // 0x10000 plus its kernel code, while Escape arrives as 53.
        if (e.keyCode != 0x10000 + kSentinelKey)
            heard << QStringLiteral("local key %1").arg(e.keyCode);
        return true;
    });
    // play() returns only after its keys have been read, so none of them can be heard after the
    // switch to active.
    play("+ctrl -ctrl");
    active = true;
    play("+ctrl +esc -esc -ctrl");
    // Each change is heard by one side only: global while inactive, local while active. Were both
    // told, the list would have extra lines.
    EXPECT_EQ(
        heard,
        (QStringList{"global flags 40000", "global flags 0", "local flags 40000", "local key 53", "local flags 0"}));
}

// Keyboards come and go in the watched folder. Event nodes are FIFOs here, which a test opener
// takes for keyboards: the same reading path as a device node without the device.
class EvdevFolderTest : public ::testing::Test {
protected:
    // Static, since the reader gets it as a plain function without the fixture. It takes whatever
    // opens for a keyboard, so it does not itself keep other files out.
    static OpenedKeyboard openFifo(const QString& path)
    {
        OpenedKeyboard opened;
        // Read and write, so that the stream does not end while no writer has it open.
        opened.fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        // Read straight after open(), before another call can change errno.
        opened.error = opened.fd < 0 ? errno : 0;
        opened.keyboard = opened.fd >= 0;
        opened.name = QFileInfo(path).fileName();
        return opened;
    }

    QString folder = makeTempDir("input");
    EvdevKeyReader reader{openFifo};
};

TEST_F(EvdevFolderTest, KeyboardsPluggedInLaterArePickedUpAndRemovedOnesDropped)
{
    // Made before start(), so it counts in the number start() returns. The signals are connected
    // afterwards, and event0 never shows up in the list.
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder + "/event0").constData(), 0600), 0);
    EXPECT_EQ(reader.start(folder), 1);
    EXPECT_TRUE(reader.problem().usable);

    QStringList seen;
    QObject::connect(&reader, &EvdevKeyReader::keyboardAdded,
                     [&](const QString& path, const QString&) { seen << "added " + QFileInfo(path).fileName(); });
    QObject::connect(&reader, &EvdevKeyReader::keyboardRemoved,
                     [&](const QString& path, const QString&) { seen << "removed " + QFileInfo(path).fileName(); });
    std::vector<quint64> flags;
    QObject::connect(&reader, &EvdevKeyReader::modifierFlagsChanged, [&](quint64 f) { flags.push_back(f); });

    const QString node = folder + "/event7";
    ASSERT_EQ(::mkfifo(QFile::encodeName(node).constData(), 0600), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.contains("added event7"); }, kEventDeadlineMs));
    EXPECT_EQ(reader.keyboardCount(), 2);

    // Opening a FIFO for writing alone blocks until someone has it open for reading. Having waited
    // for "added event7", the test knows that the reader does.
    const int writer = ::open(QFile::encodeName(node).constData(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const input_event press[] = {event(EV_KEY, KEY_LEFTMETA, 1), event(EV_SYN, SYN_REPORT, 0)};
    ASSERT_EQ(::write(writer, press, sizeof press), ssize_t(sizeof press));
    // The press must have been read before the node is unlinked, or there would be no held key to
    // let go.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !flags.empty(); }, kEventDeadlineMs));

    // Unplugged with Super down: it goes up.
    ASSERT_EQ(::unlink(QFile::encodeName(node).constData()), 0);
    // The writer is still open here, so the removal is noticed from the folder and not from the
    // end of the stream.
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.contains("removed event7"); }, kEventDeadlineMs));
    ::close(writer);
    // Exactly two changes: Super down from the key, then 0 from the removal, as no release was
    // ever written.
    EXPECT_EQ(flags, (std::vector<quint64>{modifierflag::command, 0}));
    EXPECT_EQ(reader.keyboardCount(), 1);
    // Other files in the folder are no keyboards.
    QFile other(folder + "/mouse0");
    // Created before event8, so that a reader which took it would have had the chance to report it
    // by the time event8 is added.
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.close();
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder + "/event8").constData(), 0600), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.contains("added event8"); }, kEventDeadlineMs));
    EXPECT_EQ(seen, (QStringList{"added event7", "removed event7", "added event8"}));
}

TEST_F(EvdevFolderTest, AFolderWithoutKeyboardsMakesShortcutsUnavailableWithTheReason)
{
    EXPECT_EQ(reader.start(folder), 0);
    EXPECT_FALSE(reader.problem().usable);
    EvdevHotKeyRegistrar registrar(reader);
    const auto result = registrar.installEventHandler([](std::optional<HotKeyIdentifier>) {});
    EXPECT_EQ(result.status, HotKeyRegistrar::kUnavailableStatus);
    // The registrar passes on the reader's own reason, so the user sees the cause and not a
    // general failure.
    EXPECT_EQ(result.reason, reader.problem().reason);
    EXPECT_FALSE(result.reason.isEmpty());

    // A keyboard plugged in later makes them available.
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder + "/event1").constData(), 0600), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return reader.keyboardCount() == 1; }, kEventDeadlineMs));
    // The same registrar succeeds without being rebuilt or the reader restarted: availability is
    // judged at each call.
    EXPECT_EQ(registrar.installEventHandler([](std::optional<HotKeyIdentifier>) {}).status, 0);
    EXPECT_EQ(registrar.registerHotKey(keycode::space, 768, {1, 1}).status, 0);
    EXPECT_NE(registrar.registerHotKey(1234, 768, {1, 2}).status, 0) << "a key without a kernel code";
}

// The paste chord, read back through the key reader from the other end of a pipe: what a
// compositor reading the virtual keyboard gets.
TEST(UinputPasteKeystroke, SendsCtrlVOrCtrlShiftVIntoATerminal)
{
    struct Case {
        bool terminal;
        quint64 chordFlags;
    } cases[] = {{false, modifierflag::control}, {true, modifierflag::control | modifierflag::shift}};
    for (const Case& c : cases) {
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        EvdevKeyReader reader;
        reader.addStream(fds[0], "/test/virtual", "virtual");
        std::vector<std::pair<int, quint64>> keys;
        std::vector<quint64> flags;
        QObject::connect(&reader, &EvdevKeyReader::keyPressed, [&](int key, quint64 f) { keys.emplace_back(key, f); });
        QObject::connect(&reader, &EvdevKeyReader::modifierFlagsChanged, [&](quint64 f) { flags.push_back(f); });

        int terminalChecks = 0;
        // The write end goes to the paste keyboard and the read end to the reader, so the chord is
        // checked as decoded keys. The callback stands for the question whether a terminal has the
        // focus.
        auto paste = UinputPasteKeystroke::writingTo(fds[1], [&] {
            ++terminalChecks;
            return c.terminal;
        });
        ASSERT_TRUE(paste->isReady());
        paste->postPasteKeystroke({});
        paste->postPasteKeystroke({});
        paste.reset(); // closes the stream: the reader drops it after the last record
        // The stream's end takes the place of a sentinel: the count drops to 0 only after the last
        // record has been read.
        ASSERT_TRUE(QTest::qWaitFor([&] { return reader.keyboardCount() == 0; }, kEventDeadlineMs));

        EXPECT_EQ(terminalChecks, 2) << "asked at each paste, the focus may have moved";
        // Each V carries the flags held at its press, which shows that the modifiers were already
        // down.
        EXPECT_EQ(keys, (std::vector<std::pair<int, quint64>>{{KEY_V, c.chordFlags}, {KEY_V, c.chordFlags}}));
        // The modifiers go down before V and up after it, every time: none stays down.
        ASSERT_FALSE(flags.empty());
        EXPECT_EQ(flags.back(), 0u);
        EXPECT_EQ(reader.modifierFlags(), 0u);
    }

    // Each key event is its own report, and every key that goes down comes up.
    const auto events = pasteChordEvents(true);
    std::vector<std::pair<int, int>> keyEvents;
    // Keys stand at even places and their reports at odd ones: six key events for the terminal
    // chord make twelve records.
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (i % 2 == 1) {
            EXPECT_EQ(events[i].type, EV_SYN);
            EXPECT_EQ(events[i].code, SYN_REPORT);
        } else {
            EXPECT_EQ(events[i].type, EV_KEY);
            keyEvents.emplace_back(events[i].code, events[i].value);
        }
    }
    EXPECT_EQ(
        keyEvents,
        (std::vector<std::pair<int, int>>{
            {KEY_LEFTCTRL, 1}, {KEY_LEFTSHIFT, 1}, {KEY_V, 1}, {KEY_V, 0}, {KEY_LEFTSHIFT, 0}, {KEY_LEFTCTRL, 0}}));
}

TEST(UinputPasteKeystroke, WithoutAUsableDeviceSaysWhyAndSendsNothing)
{
    const QString dir = makeTempDir("uinput");
    // A plain file at the device's path: it can be opened, but it is no uinput device, so setting
    // up the keyboard has to fail.
    QFile notADevice(dir + "/uinput");
    ASSERT_TRUE(notADevice.open(QIODevice::WriteOnly));
    notADevice.close();
    struct Case {
        QString path;
        // Only the beginning is compared. For the plain file the message is built without the
        // system's error text and loses its last character, so that text may follow.
        QString reason;
    } cases[] = {
        {dir + "/missing", msg::input::uinputMissing(dir + "/missing")},
        // The system's own words for the error follow.
        {dir + "/uinput", msg::input::virtualKeyboardFailed(dir + "/uinput", QString()).chopped(1)},
    };
    for (const Case& c : cases) {
        bool asked = false;
        // The assignment is also the answer: had the focus been asked about, the flag would show
        // it.
        UinputPasteKeystroke paste([&] { return asked = true; }, c.path);
        EXPECT_FALSE(paste.isReady());
        EXPECT_FALSE(paste.problem().usable);
        EXPECT_TRUE(paste.problem().reason.startsWith(c.reason)) << paste.problem().reason.toStdString();
        EXPECT_TRUE(paste.deviceNode().isEmpty());
        std::optional<PasteResult> result;
        paste.postPasteKeystroke([&result](const PasteResult& r) { result = r; });
        EXPECT_FALSE(asked);
        // No event loop runs in between, so the failure must be delivered before
        // postPasteKeystroke returns.
        ASSERT_TRUE(result);
        EXPECT_EQ(result->failure(), paste.problem().reason);
    }
    // This machine has no uinput device at all: the real failure to open it.
    if (!QFile::exists("/dev/uinput")) {
        // Reached only where the node does not exist, so the test never types on a real virtual
        // keyboard.
        UinputPasteKeystroke paste;
        EXPECT_FALSE(paste.isReady());
        std::optional<PasteResult> result;
        paste.postPasteKeystroke([&result](const PasteResult& r) { result = r; });
        ASSERT_TRUE(result);
        EXPECT_FALSE(result->wasSent());
        EXPECT_TRUE(result->failure().contains("/dev/uinput")) << result->failure().toStdString();
    }
}

// A device that stops taking keys fails the paste, and the next one, with why: here a stream
// that can only be read.
TEST(UinputPasteKeystroke, ADeviceThatRefusesTheKeysFailsThePasteAndStaysFailed)
{
    // The descriptor is valid, so the keyboard counts as ready; it is the first write that fails,
    // because it was opened for reading only.
    const int readOnly = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(readOnly, 0);
    auto paste = UinputPasteKeystroke::writingTo(readOnly);
    ASSERT_TRUE(paste->isReady());
    QStringList failures;
    for (int i = 0; i < 2; ++i)
        paste->postPasteKeystroke([&failures](const PasteResult& r) { failures << r.failure(); });
    ASSERT_EQ(failures.size(), 2);
    EXPECT_TRUE(failures[0].startsWith("the virtual keyboard took no keys")) << failures[0].toStdString();
    // The first failure is kept: the second paste gives the same words, and problem() repeats
    // them.
    EXPECT_EQ(failures[1], failures[0]);
    EXPECT_FALSE(paste->isReady());
    EXPECT_EQ(paste->problem().reason, failures[0]);
}

TEST(UinputAccessibilityTrust, TrustedWhenTheDeviceOpensForWriting)
{
    const QString dir = makeTempDir("trust");
    QFile writable(dir + "/uinput");
    ASSERT_TRUE(writable.open(QIODevice::WriteOnly));
    writable.close();
    // Opening for writing is all that is asked here, so a plain file is enough, unlike for the
    // paste keyboard above, which also has to set up a device.
    EXPECT_TRUE(UinputAccessibilityTrust(dir + "/uinput").isProcessTrusted(false));
    UinputAccessibilityTrust missing(dir + "/missing");
    EXPECT_FALSE(missing.isProcessTrusted(true));
    EXPECT_EQ(missing.route(), InputAccessRoute::uinput);
}

TEST(EvdevProbes, SayWhatIsMissingAndTheStepsToFixIt)
{
    struct KeyboardCase {
        const char* name;
        KeyboardScan scan;
        bool usable;
        QString reason;
        bool inputGroupSteps;
    } keyboardCases[] = {
        {"readable keyboard", {true, 4, 1, 3}, true, "", false},
        {"no permission", {true, 4, 0, 4}, false, msg::input::keyboardsNotReadable, true},
        {"no devices", {true, 0, 0, 0}, false, msg::input::noInputDevices, false},
        {"no folder", {false, 0, 0, 0}, false, msg::input::noInputDevices, false},
        {"devices but no keyboard", {true, 2, 0, 0}, false, msg::input::noKeyboard, false},
    };
    for (const auto& c : keyboardCases) {
        const InputAccessProbe probe = judgeKeyboardScan(c.scan);
        EXPECT_EQ(probe.usable, c.usable) << c.name;
        EXPECT_EQ(probe.reason, c.reason) << c.name;
        const QString steps = probe.steps.join('\n');
        // Checked both ways: the two steps must be there together for missing permission, and must
        // not be given together in the other cases, where joining the group would not help.
        EXPECT_EQ(steps.contains("sudo usermod -aG input $USER") && steps.contains("log out", Qt::CaseInsensitive),
                  c.inputGroupSteps)
            << c.name;
    }

    // Compared character by character with the step shown to the user, who copies it into a udev
    // rule file. MODE 0660 gives the group read and write access.
    const QString rule = R"(KERNEL=="uinput", GROUP="input", MODE="0660", OPTIONS+="static_node=uinput")";
    struct UinputCase {
        // The errno of the failed open, with 0 for success.
        int error;
        bool usable;
        QString reason;
        // Loading the module is advised only for ENOENT, where there is no node at all.
        bool modprobe;
    } uinputCases[] = {
        {0, true, "", false},
        {EACCES, false, msg::input::uinputNotWritable("/dev/uinput"), false},
        {EPERM, false, msg::input::uinputNotWritable("/dev/uinput"), false},
        {ENOENT, false, msg::input::uinputMissing("/dev/uinput"), true},
        // The system's own words for the error follow.
        {EBUSY, false, msg::input::uinputNotOpened("/dev/uinput", QString()).chopped(1), false},
    };
    for (const auto& c : uinputCases) {
        const InputAccessProbe probe = judgeUinputOpen(c.error);
        EXPECT_EQ(probe.usable, c.usable) << c.error;
        if (c.usable) {
            // The success case needs its own check: every text starts with an empty reason, so
            // startsWith would prove nothing.
            EXPECT_TRUE(probe.reason.isEmpty() && probe.steps.isEmpty());
        } else {
            EXPECT_TRUE(probe.reason.startsWith(c.reason)) << probe.reason.toStdString();
        }
        const QString steps = probe.steps.join('\n');
        EXPECT_EQ(steps.contains("sudo modprobe uinput"), c.modprobe) << c.error;
        if (!c.usable) {
            EXPECT_TRUE(steps.contains(rule)) << steps.toStdString();
            EXPECT_TRUE(steps.contains("/etc/udev/rules.d/"));
            EXPECT_TRUE(steps.contains(msg::input::joinInputGroupStep));
            EXPECT_TRUE(steps.contains(msg::input::logOutStep));
        }
    }

    // The real probes on folders and files: a file that is no device is no keyboard.
    const QString dir = makeTempDir("probe");
    EXPECT_EQ(evdevKeyboardsReadable(dir + "/missing").reason, msg::input::noInputDevices);
    QFile file(dir + "/event0");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // The file's name makes it a candidate, but it is no keyboard. The reason therefore differs
    // from that of the missing folder above.
    EXPECT_EQ(evdevKeyboardsReadable(dir).reason, msg::input::noKeyboard);
    EXPECT_FALSE(uinputWritable(dir + "/missing").usable);
}

TEST(TerminalEmulators, WaylandAppIdsAreRecognisedToo)
{
    // Console and TextEditor share the prefix org.gnome, so the prefix alone cannot decide. An
    // empty id is no terminal.
    struct Case {
        const char* appId;
        bool terminal;
    } cases[] = {{"foot", true},  {"org.gnome.Console", true},     {"org.kde.konsole", true}, {"Alacritty", true},
                 {"kitty", true}, {"org.gnome.TextEditor", false}, {"firefox", false},        {"", false}};
    for (const Case& c : cases)
        EXPECT_EQ(isTerminalEmulator(QString::fromUtf8(c.appId)), c.terminal) << c.appId;
}

} // namespace
} // namespace kelto::test
