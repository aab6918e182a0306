#pragma once

#include "platform/AccessibilityPermissions.h"
#include "platform/PasteKeystroke.h"
#include "platform/evdev/EvdevProbes.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

#include <linux/input.h>

struct libevdev_uinput;

namespace kelto::evdev {

// The key events of the paste shortcut as a keyboard sends them, each followed by a report:
// Control down, (Shift down, for a terminal emulator), V down, V up, then the modifiers up in
// reverse order.
std::vector<input_event> pasteChordEvents(bool terminal);

// The paste shortcut from a virtual keyboard made through /dev/uinput: Ctrl+V, or Ctrl+Shift+V
// when the focused window is a terminal emulator. The compositor sees the virtual keyboard as one
// more keyboard, so this reaches Wayland and X11 windows alike. The device is made once, when
// this object is made, and kept: a desktop takes a moment to take up a new keyboard, too long
// for the first paste if it were made then.
//
// Only the chord's keys are sent. Modifiers the user still holds on a real keyboard stay held;
// desktops that keep one modifier state for all keyboards add them to the chord.
class UinputPasteKeystroke final : public PasteKeystroke {
public:
    // Tells whether the window that has the focus is a terminal emulator.
    using TerminalCheck = std::function<bool()>;

    // Makes the virtual keyboard through `uinputPath`. When that fails, problem() says why and
    // what to do, and each paste fails with that reason (the text stays on the clipboard).
    explicit UinputPasteKeystroke(TerminalCheck isTerminalTarget = {},
                                  const QString& uinputPath = QStringLiteral("/dev/uinput"));
    // Writes the events into `eventFd` (taken over) instead of a virtual keyboard: the same
    // sequence, for a reader at the other end of a pipe.
    static std::unique_ptr<UinputPasteKeystroke> writingTo(int eventFd, TerminalCheck isTerminalTarget = {});
    ~UinputPasteKeystroke() override;
    UinputPasteKeystroke(const UinputPasteKeystroke&) = delete;
    UinputPasteKeystroke& operator=(const UinputPasteKeystroke&) = delete;

    bool isReady() const { return fd_ >= 0; }
    const InputAccessProbe& problem() const { return problem_; }
    // The virtual keyboard's event node (/dev/input/eventN) where the system tells.
    QString deviceNode() const;

    void postPasteKeystroke(Completion done) override;

private:
    struct Stream {};
    UinputPasteKeystroke(Stream, int eventFd, TerminalCheck isTerminalTarget);
    bool write(const std::vector<input_event>& events);

    TerminalCheck isTerminalTarget_;
    libevdev_uinput* uinput_ = nullptr;
    int fd_ = -1; // where events are written; owned
    InputAccessProbe problem_{true, {}, {}};
};

// Trusted to synthesise input when /dev/uinput can be opened for writing.
class UinputAccessibilityTrust final : public AccessibilityPermissions {
public:
    explicit UinputAccessibilityTrust(QString uinputPath = QStringLiteral("/dev/uinput")) : path_(std::move(uinputPath))
    {
    }
    // There is no prompt to show: the onboarding window shows the steps.
    bool isProcessTrusted(bool prompt) override;
    InputAccessRoute route() const override { return InputAccessRoute::uinput; }

private:
    QString path_;
};

} // namespace kelto::evdev
