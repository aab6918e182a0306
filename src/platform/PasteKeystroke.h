#pragma once

#include <QString>

#include <functional>
#include <utility>

namespace kelto {

// What became of one paste keystroke: sent, or why it could not be (for the log; the user is told
// in words of their own).
class PasteResult {
public:
    static PasteResult sent() { return PasteResult(QString()); }
    static PasteResult failed(QString reason)
    {
        return PasteResult(reason.isEmpty() ? QStringLiteral("the keystroke could not be sent") : std::move(reason));
    }
    bool wasSent() const { return failure_.isEmpty(); }
    const QString& failure() const { return failure_; }

private:
    explicit PasteResult(QString failure) : failure_(std::move(failure)) {}
    QString failure_;
};

// Synthesises the paste shortcut into whatever window has the keyboard focus (XTest on X11:
// Ctrl+V, or Ctrl+Shift+V when the focused window is a terminal emulator). A key event that
// cannot be created is skipped; the others are still sent.
class PasteKeystroke {
public:
    // Hears once whether the keystroke went out: during the call, or later where the keys travel
    // to another process that answers (a desktop portal). Not called once the method is gone.
    using Completion = std::function<void(const PasteResult&)>;

    virtual ~PasteKeystroke() = default;
    // `done` may be empty.
    virtual void postPasteKeystroke(Completion done) = 0;

protected:
    static void tell(const Completion& done, const PasteResult& result)
    {
        if (done)
            done(result);
    }
};

} // namespace kelto
