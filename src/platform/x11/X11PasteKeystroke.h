#pragma once

#include "platform/PasteKeystroke.h"
#include "platform/TerminalEmulators.h"

#include <QString>

namespace kelto::x11 {

class X11Connection;
class X11EventMonitors;
class X11Workspace;

// The paste shortcut through XTest: Ctrl+V, or Ctrl+Shift+V into a terminal emulator. The
// receiving window sees exactly that chord whatever modifiers the user still holds (the Shift or
// Super of the dictation shortcut, say): those keys are let go for the chord and pressed again
// after it, so the keyboard ends as it was.
class X11PasteKeystroke final : public PasteKeystroke {
public:
    // `monitors`, when given, are told to pass over the synthetic keys.
    X11PasteKeystroke(X11Connection& connection, X11Workspace& workspace, X11EventMonitors* monitors = nullptr);
    // Fails without XTEST or a V key, or when the server refuses a key.
    void postPasteKeystroke(Completion done) override;

private:
    X11Connection& connection_;
    X11Workspace& workspace_;
    X11EventMonitors* monitors_;
};

} // namespace kelto::x11
