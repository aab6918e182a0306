#pragma once

// The controller wired as the application wires it, with a fake behind every seam: the virtual
// clock, a preferences store in memory, the history and notification hub over it, the recorder,
// the other applications, the clipboard and paste keystroke, the hot keys and key monitors,
// alerts, the pill's panel and the input-access check. A fixture derives from it, adjusts
// services() where its case needs, and launches the delegate over the shell it tests: the fake
// one, or the real windows.
#include "FakeInput.h"
#include "FakePasteboard.h"
#include "FakeRecorder.h"
#include "FakeShell.h"
#include "FakeWorkspace.h"
#include "VirtualScheduler.h"

#include "app/AppDelegate.h"
#include "history/DictationHistoryManager.h"
#include "support/PreferenceKeys.h"
#include "support/PreferencesStore.h"

#include <QStringList>

#include <memory>

namespace kelto::test {

class TestComposition {
public:
    TestComposition()
    {
        // A later launch: the first run's model setup is behind the user.
        prefs.setBool(prefkey::DidShowSpeechModelSetupV1, true);
        keystroke.onPaste = [this] { pasted << pasteboard.string().value_or("<none>"); };
    }
    virtual ~TestComposition() { close(); }
    TestComposition(const TestComposition&) = delete;
    TestComposition& operator=(const TestComposition&) = delete;

    // Ends the delegate, then the windows it drives. For a fixture whose own members the windows
    // use; the destructor does it otherwise.
    void close()
    {
        app.reset();
        windows_.reset();
    }

    // Every collaborator a fake: the fake pill panel, and a polisher that passes the text through.
    AppServices services()
    {
        AppServices s;
        s.recorder = &recorder;
        s.workspace = &workspace;
        s.pasteboard = &pasteboard;
        s.pasteKeystroke = &keystroke;
        s.hotKeyRegistrar = &registrar;
        s.eventMonitors = &monitors;
        s.alerts = &alerts;
        s.pillPanel = &panel;
        s.history = &history;
        s.accessibilityTrust = &trust;
        s.polisher = [](const QString& text) { return text; };
        return s;
    }

    // Makes the delegate over `shell` (null: no windows) and launches it, past the launch's
    // first-run check.
    void launch(DesktopShell* shell, AppServices services)
    {
        app = std::make_unique<AppDelegate>(prefs, clock, shell, std::move(services));
        finishLaunching();
    }

    // The same over the real windows (QtDesktopShell; a template so that this header needs no
    // widgets): the pill is theirs, and their buttons reach the controller as in the application.
    // The composition keeps them until after the delegate.
    template <typename Windows>
    Windows* launchWithWindows(std::unique_ptr<Windows> owned, AppServices services)
    {
        Windows* windows = owned.get();
        windows_ = std::move(owned);
        services.pillPanel = nullptr;
        app = std::make_unique<AppDelegate>(prefs, clock, windows, std::move(services));
        windows->setAppState(app->appState());
        DictationController* controller = &app->controller();
        QObject::connect(windows, &Windows::toggleDictationRequested, controller,
                         [controller] { controller->toggleDictationSession(); });
        QObject::connect(windows, &Windows::pasteAndCloseRequested, controller,
                         [controller] { controller->handlePasteAndClose(); });
        QObject::connect(windows, &Windows::cancelAndCloseRequested, controller,
                         [controller] { controller->handleCancelAndClose(); });
        AppDelegate* delegate = app.get();
        QObject::connect(windows, &Windows::accessibilityModalRequested, delegate,
                         [delegate] { delegate->requestAccessibilityModal(); });
        finishLaunching();
        return windows;
    }

    VirtualScheduler clock;
    PreferencesStore prefs;
    DictationHistoryManager history{prefs, clock};
    FakeRecorder recorder;
    FakeWorkspace workspace;
    FakePasteboard pasteboard;
    FakePasteKeystroke keystroke;
    FakeHotKeyRegistrar registrar;
    FakeEventMonitors monitors;
    FakeAlerts alerts;
    FakePillPanel panel;
    FakeAccessibilityTrust trust;
    FakeDesktopShell fakeShell;
    // Where the user works.
    std::shared_ptr<FakeApplication> editor = FakeWorkspace::makeApp(100, "org.example.Editor");
    // What each paste keystroke pasted, in order.
    QStringList pasted;
    std::unique_ptr<AppDelegate> app;

private:
    void finishLaunching()
    {
        app->applicationDidFinishLaunching();
        clock.advance(1.0);
    }

    std::shared_ptr<void> windows_;
};

} // namespace kelto::test
