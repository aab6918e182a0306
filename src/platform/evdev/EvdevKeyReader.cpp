/*
 * Turns the input_event streams of several keyboards into Qt signals, driven by the event loop.
 * The folder scan and the inotify watch both lead to addStream, which stores a descriptor and its
 * notifier under a number; the same number names the keyboard to the decoder, which keeps track of
 * held keys and calls back into the signals. An unplug, an end of stream and a deleted node all
 * end in drop. Listeners run in the middle of reading and may change the set of keyboards, so the
 * reading code looks the number up again instead of holding on to a pointer.
 */
#include "platform/evdev/EvdevKeyReader.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace kelto::evdev {

namespace {
Q_LOGGING_CATEGORY(lcEvdev, KELTO_APP_ID ".Evdev")
} // namespace

// Has no destructor that cleans up: whoever removes an entry must stop the notifier and close the
// descriptor, as drop and the reader's destructor do.
struct EvdevKeyReader::Source {
    int fd = -1;
    QString path;
    QString name;
    QSocketNotifier* notifier = nullptr;
    // Bytes of a record that has not arrived whole yet (streams may split records).
    std::vector<char> partial;
};

EvdevKeyReader::EvdevKeyReader(KeyboardOpener opener, QObject* parent)
    : QObject(parent), opener_(std::move(opener)),
      decoder_([this](quint64 flags) { emit modifierFlagsChanged(flags); },
               [this](int key, quint64 flags) { emit keyPressed(key, flags); })
{
}

EvdevKeyReader::~EvdevKeyReader()
{
    // The notifier goes before its descriptor is closed, so that Qt is not left watching a closed
    // number. No keyboardRemoved is sent from here.
    for (auto& [id, source] : sources_) {
        delete source->notifier;
        ::close(source->fd);
    }
    delete inotifyNotifier_;
    if (inotifyFd_ >= 0)
        ::close(inotifyFd_);
}

int EvdevKeyReader::start(const QString& folder)
{
    folder_ = folder;
    // The watch is set up before the scan: a keyboard plugged in between the two is then found by
    // one or the other, and the path check keeps it from being opened twice. A second call keeps
    // the existing inotify descriptor.
    if (inotifyFd_ < 0) {
        inotifyFd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // Nodes appear (IN_CREATE) before udev gives them their group (IN_ATTRIB).
        if (inotifyFd_ >= 0
            && inotify_add_watch(inotifyFd_, QFile::encodeName(folder).constData(),
                                 IN_CREATE | IN_ATTRIB | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM)
                   >= 0) {
            inotifyNotifier_ = new QSocketNotifier(inotifyFd_, QSocketNotifier::Read, this);
            connect(inotifyNotifier_, &QSocketNotifier::activated, this, &EvdevKeyReader::onFolderChanged);
        } else {
            qCInfo(lcEvdev) << "not watching" << folder << "for new keyboards:" << std::strerror(errno);
        }
    }

    KeyboardScan scan;
    scan.folderFound = QDir(folder).exists();
    forEachEventNode(folder, [&](const QString& path) {
        ++scan.nodes;
        // A keyboard that is already open counts without being opened again, so calling start()
        // twice neither doubles its key events nor returns too low a number.
        for (const auto& [id, source] : sources_) {
            if (source->path == path) {
                ++scan.keyboards;
                return;
            }
        }
        const OpenedKeyboard opened = opener_(path);
        if (opened.error == EACCES || opened.error == EPERM)
            ++scan.denied;
        if (opened.keyboard) {
            ++scan.keyboards;
            addStream(opened.fd, path, opened.name);
        }
    });
    // Replaces whatever addStream left in problem_ during the loop.
    problem_ = judgeKeyboardScan(scan);
    if (!problem_.usable)
        qCWarning(lcEvdev) << "no keyboard can be read:" << problem_.reason;
    return scan.keyboards;
}

int EvdevKeyReader::addStream(int fd, const QString& path, const QString& name)
{
    // onReadable reads until the descriptor reports EAGAIN; a blocking one would stall the event
    // loop on the read after the last record.
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && !(flags & O_NONBLOCK))
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    // Numbers only count up and are not handed out again, so a number kept from a dropped keyboard
    // finds nothing instead of a newer keyboard.
    const int id = nextSource_++;
    auto source = std::make_unique<Source>();
    source->fd = fd;
    source->path = path;
    source->name = name;
    source->notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(source->notifier, &QSocketNotifier::activated, this, [this, id] { onReadable(id); });
    sources_.emplace(id, std::move(source));
    // A keyboard that turns up later clears the reason start() may have stored.
    problem_ = {true, {}, {}};
    qCInfo(lcEvdev) << "reading keys of" << name << path;
    emit keyboardAdded(path, name);
    return id;
}

// Can run several times for one node, as it is created and then given its permissions. A failed
// open is passed over in silence, because the next attribute change brings another try.
void EvdevKeyReader::tryOpen(const QString& path)
{
    for (const auto& [id, source] : sources_) {
        if (source->path == path)
            return;
    }
    const OpenedKeyboard opened = opener_(path);
    if (opened.keyboard)
        addStream(opened.fd, path, opened.name);
}

void EvdevKeyReader::onReadable(int id)
{
    char buffer[64 * sizeof(input_event)];
    // Reads until nothing is left, the stream ends or the keyboard is dropped. The lookup is
    // repeated on each round because the events fed below can lead to listeners that remove it.
    for (;;) {
        const auto it = sources_.find(id);
        if (it == sources_.end())
            return;
        Source& source = *it->second;
        const ssize_t n = ::read(source.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (n <= 0) {
            // ENODEV: unplugged. 0: the stream ended. Either way this keyboard is gone.
            if (n < 0 && errno != ENODEV)
                qCInfo(lcEvdev) << "reading" << source.path << "failed:" << std::strerror(errno);
            drop(id);
            return;
        }
        source.partial.insert(source.partial.end(), buffer, buffer + n);
        // Rounds down to whole records: with records of 24 bytes, 100 collected bytes give 96, so
        // four events are decoded and 4 bytes wait in partial for the next read.
        const std::size_t whole = source.partial.size() / sizeof(input_event) * sizeof(input_event);
        // The events are copied out of the source, so the loop below can go on even if a listener
        // destroys that source.
        std::vector<input_event> events(whole / sizeof(input_event));
        std::memcpy(events.data(), source.partial.data(), whole);
        source.partial.erase(source.partial.begin(), source.partial.begin() + std::ptrdiff_t(whole));
        for (const input_event& event : events) {
            // Listeners run in between: look the keyboard up again each time.
            const auto current = sources_.find(id);
            if (current == sources_.end())
                return;
            if (decoder_.feed(id, event) == KeyEventDecoder::Feed::needsKeyState)
                readKeyState(id);
        }
    }
}

void EvdevKeyReader::readKeyState(int id)
{
    const auto it = sources_.find(id);
    if (it == sources_.end())
        return;
    // One bit per key code, lowest bit first: key 30 is bit 6 of byte 3, since 30 / 8 is 3 and 30
    // % 8 is 6. The extra byte makes room for KEY_MAX itself.
    unsigned char bits[KEY_MAX / 8 + 1] = {};
    std::set<int> down;
    // A stream that is no device cannot say: its keys count as up.
    if (ioctl(it->second->fd, EVIOCGKEY(sizeof bits), bits) >= 0) {
        for (int key = 0; key <= KEY_MAX; ++key) {
            if (bits[key / 8] & (1u << (key % 8)))
                down.insert(key);
        }
    }
    decoder_.setKeysDown(id, down);
}

void EvdevKeyReader::drop(int id)
{
    const auto it = sources_.find(id);
    if (it == sources_.end())
        return;
    // Taken out of the map before any signal is sent: listeners see the reduced count, a nested
    // drop of the same number returns early, and path and name stay alive for the last signal.
    std::unique_ptr<Source> source = std::move(it->second);
    sources_.erase(it);
    // The notifier may be the one whose signal is running now.
    source->notifier->setEnabled(false);
    source->notifier->deleteLater();
    ::close(source->fd);
    qCInfo(lcEvdev) << "keyboard gone:" << source->name << source->path;
    // Comes before keyboardRemoved, so modifierFlags() no longer includes this keyboard when
    // listeners hear that it is gone.
    decoder_.forget(id);
    emit keyboardRemoved(source->path, source->name);
}

void EvdevKeyReader::onFolderChanged()
{
    // The buffer is read through inotify_event pointers, hence the alignment. One read can return
    // several records.
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(inotifyFd_, buffer, sizeof buffer);
        if (n <= 0)
            return;
        for (ssize_t offset = 0; offset < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            // Records vary in length: a 16-byte header with a name field of 16 moves the offset by
            // 32. The step is taken first so that the continue statements below cannot loop on the
            // same record.
            offset += ssize_t(sizeof(inotify_event) + event->len);
            if (event->len == 0)
                continue;
            const QString name = QFile::decodeName(event->name);
            if (!name.startsWith(QLatin1String("event")))
                continue;
            const QString path = QDir(folder_).filePath(name);
            if (event->mask & (IN_DELETE | IN_MOVED_FROM)) {
                for (const auto& [id, source] : sources_) {
                    if (source->path == path) {
                        // drop erases the entry this loop stands on, so the loop has to end right
                        // after it.
                        drop(id);
                        break;
                    }
                }
            } else {
                tryOpen(path);
            }
        }
    }
}

} // namespace kelto::evdev
