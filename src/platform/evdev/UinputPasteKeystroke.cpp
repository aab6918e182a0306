/*
 * Sends the paste shortcut as raw key events, either through a uinput device or into a plain
 * stream. Both constructors end in one descriptor, and everything after that works the same for
 * the two; an open descriptor is what makes the object ready. The chord is built as one array of
 * records and written in order. The first failed write releases the keys, gives up the device and
 * keeps the reason, which later pastes then report.
 */
#include "platform/evdev/UinputPasteKeystroke.h"
#include "support/Messages.h"

#include <QFile>
#include <QLoggingCategory>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>

namespace kelto::evdev {

namespace {
Q_LOGGING_CATEGORY(lcUinput, KELTO_APP_ID ".Uinput")

input_event makeEvent(unsigned short type, unsigned short code, int value)
{
    input_event event{};
    event.type = type;
    event.code = code;
    event.value = value;
    return event;
}

// Each key change gets its own report, so the receiver sees the changes one after another instead
// of as a single simultaneous batch.
void appendKey(std::vector<input_event>& events, unsigned short key, bool down)
{
    events.push_back(makeEvent(EV_KEY, key, down ? 1 : 0));
    events.push_back(makeEvent(EV_SYN, SYN_REPORT, 0));
}

std::vector<unsigned short> chordModifiers(bool terminal)
{
    if (terminal)
        return {KEY_LEFTCTRL, KEY_LEFTSHIFT};
    return {KEY_LEFTCTRL};
}

} // namespace

// Every key change takes two records: the plain chord has four changes and so 8 records, the
// terminal one has six and so 12.
std::vector<input_event> pasteChordEvents(bool terminal)
{
    const auto modifiers = chordModifiers(terminal);
    std::vector<input_event> events;
    for (unsigned short key : modifiers)
        appendKey(events, key, true);
    appendKey(events, KEY_V, true);
    appendKey(events, KEY_V, false);
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it)
        appendKey(events, *it, false);
    return events;
}

UinputPasteKeystroke::UinputPasteKeystroke(TerminalCheck isTerminalTarget, const QString& uinputPath)
    : isTerminalTarget_(std::move(isTerminalTarget))
{
    const int fd = ::open(QFile::encodeName(uinputPath).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        problem_ = judgeUinputOpen(errno, uinputPath);
        qCWarning(lcUinput) << "no virtual keyboard for the paste shortcut:" << problem_.reason;
        return;
    }
    libevdev* device = libevdev_new();
    // This must stay the name that isKeyboard refuses, or the key reader would open this device as
    // a keyboard.
    libevdev_set_name(device, kVirtualKeyboardName);
    libevdev_set_id_bustype(device, BUS_VIRTUAL);
    libevdev_enable_event_type(device, EV_KEY);
    // The keys of a full keyboard, so that the system classifies the device as one (not only
    // as "some keys") and the desktop takes it up as a keyboard.
    for (unsigned int key = KEY_ESC; key <= KEY_MICMUTE; ++key)
        libevdev_enable_event_code(device, EV_KEY, key, nullptr);
    // The device description is only a template and can be freed whether or not creation worked.
    // The descriptor passed in remains ours to close.
    const int status = libevdev_uinput_create_from_device(device, fd, &uinput_);
    libevdev_free(device);
    if (status != 0) {
        uinput_ = nullptr;
        ::close(fd);
        // libevdev returns a negative errno, hence the sign change before strerror.
        problem_ = {
            false, msg::input::virtualKeyboardFailed(uinputPath, QString::fromLocal8Bit(std::strerror(-status))), {}};
        qCWarning(lcUinput) << problem_.reason;
        return;
    }
    // Set only after the device exists, so isReady() stays false on both failure paths above.
    fd_ = fd;
    qCInfo(lcUinput) << "virtual keyboard for the paste shortcut:" << deviceNode();
}

// The empty Stream argument only selects this constructor. uinput_ stays null, so the cleanup code
// just closes the descriptor.
UinputPasteKeystroke::UinputPasteKeystroke(Stream, int eventFd, TerminalCheck isTerminalTarget)
    : isTerminalTarget_(std::move(isTerminalTarget)), fd_(eventFd)
{
}

std::unique_ptr<UinputPasteKeystroke> UinputPasteKeystroke::writingTo(int eventFd, TerminalCheck isTerminalTarget)
{
    return std::unique_ptr<UinputPasteKeystroke>(
        new UinputPasteKeystroke(Stream{}, eventFd, std::move(isTerminalTarget)));
}

UinputPasteKeystroke::~UinputPasteKeystroke()
{
    // The device is destroyed through the descriptor, so that must still be open here.
    if (uinput_)
        libevdev_uinput_destroy(uinput_);
    if (fd_ >= 0)
        ::close(fd_);
}

QString UinputPasteKeystroke::deviceNode() const
{
    const char* node = uinput_ ? libevdev_uinput_get_devnode(uinput_) : nullptr;
    return node ? QString::fromLocal8Bit(node) : QString();
}

// Continues after a short write and retries one interrupted by a signal. On false, part of the
// events may already have gone out.
bool UinputPasteKeystroke::write(const std::vector<input_event>& events)
{
    const char* data = reinterpret_cast<const char*>(events.data());
    std::size_t left = events.size() * sizeof(input_event);
    while (left > 0) {
        const ssize_t n = ::write(fd_, data, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        left -= std::size_t(n);
    }
    return true;
}

// Each path reports to done once. The terminal check runs at every paste, because the focus can
// have changed since the last one.
void UinputPasteKeystroke::postPasteKeystroke(Completion done)
{
    if (!isReady()) {
        qCWarning(lcUinput) << "paste shortcut not sent:" << problem_.reason;
        tell(done, PasteResult::failed(problem_.reason));
        return;
    }
    const bool terminal = isTerminalTarget_ && isTerminalTarget_();
    // One write: the device takes the whole chord at once, so no other key comes in between.
    if (write(pasteChordEvents(terminal))) {
        tell(done, PasteResult::sent());
        return;
    }
    // Saved at once, since building the text and logging may overwrite errno.
    const int error = errno;
    const QString reason =
        QStringLiteral("the virtual keyboard took no keys (%1)").arg(QString::fromLocal8Bit(std::strerror(error)));
    qCWarning(lcUinput) << "paste shortcut not sent:" << reason;
    // Whatever part went through, no key of the chord may stay down.
    std::vector<input_event> releases;
    // Shift is released even if the chord did not use it, which spares tracking how far the write
    // got.
    for (unsigned short key : {KEY_V, KEY_LEFTSHIFT, KEY_LEFTCTRL})
        appendKey(releases, key, false);
    // The result is ignored: this is a last attempt, and the device is given up either way.
    write(releases);
    // A device that refuses keys is gone for good (unplugged, or its node removed).
    problem_ = {false, reason, {}};
    if (uinput_) {
        libevdev_uinput_destroy(uinput_);
        uinput_ = nullptr;
    }
    ::close(fd_);
    // Makes isReady() false, so later pastes fail early with the stored reason and the destructor
    // does not close the number again.
    fd_ = -1;
    tell(done, PasteResult::failed(reason));
}

// Opens the node anew on each call, so access granted while the program runs is noticed.
bool UinputAccessibilityTrust::isProcessTrusted(bool /*prompt*/) { return uinputWritable(path_).usable; }

} // namespace kelto::evdev
