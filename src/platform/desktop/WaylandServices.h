#pragma once

#include "platform/AccessibilityPermissions.h"
#include "platform/InputMethods.h"
#include "platform/desktop/RoutedServices.h"
#include "platform/desktop/WaylandMethods.h"

#include <QObject>

#include <map>
#include <memory>

namespace kelto {

// The desktop services of a Wayland session: for each road the best method the session offers
// (InputMethods.h), made through WaylandMethods. A method that cannot be made, or that fails at
// use, is marked failed and the next one takes its place behind the same reference. It is also
// the session's input-access check: trusted while the paste and the clipboard each have a
// working method; every check probes again what the user can change.
class WaylandServices final : public AccessibilityPermissions {
public:
    explicit WaylandServices(MethodContext context);
    ~WaylandServices() override;

    HotKeyRegistrar& hotKeyRegistrar() { return *hotKeys_; }
    EventMonitors& eventMonitors() { return *monitors_; }
    PasteKeystroke& pasteKeystroke() { return *paste_; }
    Workspace& workspace() { return *workspace_; }
    Pasteboard& pasteboard() { return *pasteboard_; }
    const InputMethods& methods() const { return selection_.current(); }

    // A method stopped working: its mechanism is out, the next method takes over.
    void methodFailed(InputMechanism mechanism, const QString& reason);

    bool isProcessTrusted(bool prompt) override;
    InputAccessRoute route() const override { return InputAccessRoute::waylandMethods; }
    std::optional<InputMethods> inputMethods() const override;

    // One line per road, "Paste: virtual keyboard", as the log and Settings show them.
    static QStringList describe(const InputMethods& methods);

private:
    // Makes the methods of `roads` anew; a method that cannot be made is marked failed and its
    // road (and any other on the same mechanism) is made again with the next choice.
    void apply(QList<InputRoad> roads);
    QList<InputRoad> applyKeyboard();
    QList<InputRoad> applyPaste();
    QList<InputRoad> applyTarget();
    QList<InputRoad> applyClipboard();
    // The keyboard method of `mechanism`, made on first use.
    const KeyboardMethod* keyboard(InputMechanism mechanism, QList<InputRoad>& failedRoads);
    // Methods that failed since they were made: keyboards, the paste's, its session's clipboard.
    void checkMethodFailures();
    void checkKeyboardFailures();
    // The clipboard that came with the paste's session fails once that session starts without it.
    void checkClipboardFailure();
    static void logMissingRoad(const RoadStatus& road);
    static void logSteps(const RoadStatus& road);

    MethodContext context_;
    InputMethodSelection selection_;
    // Ends the checks queued by methods that failed later, with these services.
    std::unique_ptr<QObject> laterChecks_ = std::make_unique<QObject>();
    std::map<InputMechanism, MadeMethod<KeyboardMethod>> keyboards_;
    std::unique_ptr<RoutedHotKeyRegistrar> hotKeys_;
    std::unique_ptr<RoutedEventMonitors> monitors_;
    std::unique_ptr<RoutedPasteKeystroke> paste_;
    // Whether the paste method waits for the user's consent in the desktop's dialog, or was refused it.
    std::function<std::optional<MissingConsent>()> pasteConsent_;
    std::function<void()> pasteAskAgain_;
    std::shared_ptr<Workspace> workspace_;
    std::shared_ptr<Pasteboard> pasteboard_;
    // The clipboard the paste method's session carries, until the clipboard road takes it.
    MadeMethod<Pasteboard> sessionClipboard_;
    std::function<std::optional<QString>()> clipboardFailure_;
};

} // namespace kelto
