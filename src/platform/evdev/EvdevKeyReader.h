#pragma once

#include "platform/evdev/EvdevProbes.h"
#include "platform/evdev/KeyEventDecoder.h"

#include <QObject>
#include <QString>

#include <map>
#include <memory>

class QSocketNotifier;

namespace kelto::evdev {

// Reads key events from every keyboard in /dev/input on the main thread (one socket notifier
// per keyboard, no thread of its own) and reports them through its signals. A keyboard that is
// unplugged, or whose stream ends, is dropped quietly and every key it held goes up, so a hold
// never sticks; keyboards plugged in later are picked up (inotify on the folder). Devices are
// only read, never grabbed: every other program still gets its keys.
class EvdevKeyReader : public QObject {
    Q_OBJECT
public:
    explicit EvdevKeyReader(KeyboardOpener opener = openKeyboardDevice, QObject* parent = nullptr);
    ~EvdevKeyReader() override;

    // Opens every keyboard in `folder` and watches it for new ones. Returns how many were opened;
    // when none, problem() says why.
    int start(const QString& folder = QStringLiteral("/dev/input"));
    // Reads `input_event` records from `fd` (taken over, made non-blocking) as one more keyboard:
    // a device node, or any stream such as a pipe. Returns the keyboard's source number.
    int addStream(int fd, const QString& path, const QString& name);

    int keyboardCount() const { return int(sources_.size()); }
    // Why no keyboard could be read when start() found none; empty otherwise.
    const InputAccessProbe& problem() const { return problem_; }
    quint64 modifierFlags() const { return decoder_.flags(); }

signals:
    void modifierFlagsChanged(quint64 flags);
    // A key other than a modifier went down (repeats are not reported).
    void keyPressed(int linuxKey, quint64 modifierFlags);
    void keyboardAdded(const QString& path, const QString& name);
    void keyboardRemoved(const QString& path, const QString& name);

private:
    struct Source;
    void tryOpen(const QString& path);
    void onReadable(int source);
    void onFolderChanged();
    void drop(int source);
    void readKeyState(int source);

    KeyboardOpener opener_;
    KeyEventDecoder decoder_;
    std::map<int, std::unique_ptr<Source>> sources_;
    int nextSource_ = 1;
    QString folder_;
    int inotifyFd_ = -1;
    QSocketNotifier* inotifyNotifier_ = nullptr;
    InputAccessProbe problem_{true, {}, {}};
};

} // namespace kelto::evdev
