#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The longer texts Kelto shows people: alert titles and bodies, banners, and the explanations of
// what went wrong. One place, so that the code that shows a text and the tests that check it
// name the same text; a text that takes values is a function.
namespace kelto::msg {

// The dictation controller's alerts and banners.
namespace dictation {
inline const QString shortcutUnavailableTitle = QStringLiteral("Shortcut Unavailable");
inline const QString couldNotStartTitle = QStringLiteral("Dictation Could Not Start");
inline const QString noTargetChosenTitle = QStringLiteral("Choose a Target App First");
inline const QString noTargetChosen =
    QStringLiteral("Place the cursor in the app where you want text inserted, then use the dictation shortcut.");
inline const QString targetGoneTitle = QStringLiteral("No Target Application");
inline const QString targetGone = QStringLiteral(
    "The application that should receive this dictation is no longer available. The text was not pasted.");
inline const QString pasteFailedTitle = QStringLiteral("Text Not Pasted");
// `appName`: the target application's name, if it has one; a terminal pastes with Shift too.
QString pasteFailed(const std::optional<QString>& appName, bool terminal);
// The banner when the user's text command failed: why, then what was pasted instead.
QString textCommandFailed(const QString& failure);
} // namespace dictation

// Why the text injector did not type into the target window.
namespace delivery {
inline const QString notTrusted = QStringLiteral("Kelto may not type into other windows in this session");
} // namespace delivery

// The command line, and the answers to remote commands (the session bus, the command line).
namespace remote {
inline const QString notTrusted =
    QStringLiteral("Kelto may not send keystrokes in this session; the window it opened shows how to allow it.");
// The same, with what keeps the paste or the clipboard from working (`why`, without a full stop).
QString notTrustedBecause(const QString& why);
inline const QString alreadyRunning = QStringLiteral("A dictation is already running.");
inline const QString nothingToStop = QStringLiteral("No dictation is running.");
inline const QString nothingToCancel = QStringLiteral("There is no dictation to cancel.");
inline const QString notRunning = QStringLiteral("Kelto is not running.");
inline const QString checkEngineArguments =
    QStringLiteral("--check-engine needs a model file and a 16 kHz mono WAV file.");
// Two remote commands on one command line (`first` and `second` as typed, with their dashes).
QString oneCommandAtATime(const QString& first, const QString& second);
} // namespace remote

// Start-up and the preferences file.
namespace launch {
inline const QString noGraphicalSession =
    QStringLiteral("Kelto needs a graphical desktop session, but neither DISPLAY nor WAYLAND_DISPLAY is set.");
// The run-time folder or its lock file is not safe to use; `problem` says what is wrong.
QString cannotStartSafely(const QString& problem);
inline const QString settingsNotSavedTitle = QStringLiteral("Settings Not Saved");
// `path` in the system's own notation.
QString settingsNotSaved(const QString& path, const QString& error);
} // namespace launch

// The global shortcuts.
namespace shortcuts {
QString unavailable(const QString& reason);
QString handlerNotInstalled(int status);
QString reserved(int status);
} // namespace shortcuts

// The microphone and the sound server.
namespace audio {
inline const QString microphoneUnavailable = QStringLiteral("Microphone is unavailable or still initializing.");
inline const QString microphoneGone = QStringLiteral("The selected microphone is no longer available.");
// The start of a sound-server error; the server's own words follow.
inline const QString microphoneNotOpened = QStringLiteral("The microphone could not be opened");
QString voiceProcessingFailed(const QString& what, int code);
inline const QString voiceIsolationUnavailable =
    QStringLiteral("Voice Isolation is unavailable for this audio route. Using standard microphone input.");
inline const QString soundServerUnreachable = QStringLiteral(
    "The sound server (PulseAudio or PipeWire) cannot be reached. Check that PulseAudio or PipeWire is running, "
    "that a microphone (an input source) is present, and that the right one is chosen in Kelto Settings > "
    "General > Microphone & Audio, then try again.");
inline const QString microphoneRefused = QStringLiteral(
    "The sound server (PulseAudio or PipeWire) refused Kelto access to the microphone. Start Kelto as the user "
    "logged in to this desktop, and allow microphone access if your desktop's privacy settings have a switch for "
    "it, then try again.");
inline const QString routeNotInitialized =
    QStringLiteral("The sound server could not initialize the current microphone and output-device "
                   "combination. Choose System Default Microphone, disconnect conflicting Bluetooth/USB "
                   "audio devices, or turn off Voice Isolation.");
// Any other capture failure; `description` is the failure's own words.
QString couldNotStart(const QString& description);
inline const QString microphoneDidNotStart =
    QStringLiteral("The microphone did not finish starting. Please check the selected microphone and try again.");
inline const QString microphoneSilent =
    QStringLiteral("The selected microphone is sending no audio. Check its mute switch, reconnect it, or "
                   "choose another microphone in Kelto Settings > General > Microphone & Audio.");
} // namespace audio

// A dictation's recording: what the pill says while it runs, and why recognition cannot start.
namespace recording {
inline const QString ready = QStringLiteral("Ready");
inline const QString startingMicrophone = QStringLiteral("Starting microphone...");
inline const QString preparing = QStringLiteral("Preparing speech recognition...");
inline const QString loadingOfflineModel = QStringLiteral("Loading offline model\u2026");
inline const QString listening = QStringLiteral("Listening...");
inline const QString finishing = QStringLiteral("Finishing...");
inline const QString stopped = QStringLiteral("Stopped");
inline const QString cancelled = QStringLiteral("Cancelled");
inline const QString listeningPaused = QStringLiteral("Listening paused (Network/Audio)");
inline const QString restartingRecognition = QStringLiteral("Restarting speech recognition...");
inline const QString reconnectingMicrophone = QStringLiteral("Reconnecting microphone...");
inline const QString noModelReady =
    QStringLiteral("Download or select a ready model in Settings > Speech Models, or choose System Speech.");
inline const QString modelEnglishOnly =
    QStringLiteral("The selected model is English-only. Choose English as the dictation language, or "
                   "download a multilingual model in Settings > Speech Models.");
// The same, when the language changed after the model was chosen.
inline const QString englishOnlyModel =
    QStringLiteral("This model is English-only. Select English or a multilingual model.");
inline const QString languageUnavailable =
    QStringLiteral("Speech recognition is unavailable for the selected language.");
inline const QString recognitionNotResponding =
    QStringLiteral("Speech recognition is not responding. Check your internet connection and selected "
                   "language, then try again.");
// Console lines: the recogniser for `locale` was not ready yet; too many recognition errors.
QString recognizerNotReady(const QString& locale);
QString errorThresholdExceeded(const QString& description);
} // namespace recording

// The user's text command, run on the finished text.
namespace textCommand {
inline const QString notSet = QStringLiteral("No text command is set.");
inline const QString unclosedQuote = QStringLiteral("The text command has a quote that is not closed.");
QString notStarted(const QString& reason);
QString tookTooLong(double seconds);
inline const QString tooMuchOutput = QStringLiteral("The text command printed more than 1 MB.");
inline const QString stoppedUnexpectedly = QStringLiteral("The text command stopped unexpectedly.");
inline const QString notUtf8 = QStringLiteral("The text command printed text that is not UTF-8.");
inline const QString printedNothing = QStringLiteral("The text command printed nothing.");
// `detail`: the first line the command wrote to its error output, if any.
QString exited(int status, const QString& detail);
} // namespace textCommand

// Model download and management.
namespace models {
inline const QString downloading = QStringLiteral("Downloading\u2026");
inline const QString verifying = QStringLiteral("Verifying download\u2026");
inline const QString complete = QStringLiteral("Download complete. Select Use model to enable offline dictation.");
inline const QString paused = QStringLiteral("Download paused. Choose Resume to continue.");
inline const QString serverFailed = QStringLiteral("The model server could not complete the download. Please retry.");
inline const QString incomplete = QStringLiteral("The model download is incomplete. Please retry.");
inline const QString verificationFailed = QStringLiteral("Model verification failed. Please download it again.");
QString notEnoughSpace(const QString& formattedSize);
QString setUpFailed(const QString& why);
inline const QString removeTitle = QStringLiteral("Remove downloaded model?");
inline const QString removeDetail =
    QStringLiteral("You can download it again later. Your dictation history will be kept.");
} // namespace models

// The offline recogniser.
namespace whisper {
inline const QString modelLoad =
    QStringLiteral("Whisper could not load this model. Try a smaller model in Settings > Speech Models.");
inline const QString detectorMissing = QStringLiteral("The speech detector is missing. Please reinstall Kelto.");
inline const QString detectorLoad = QStringLiteral("The speech detector could not load. Please reinstall Kelto.");
inline const QString detectionFailed = QStringLiteral("Speech detection failed. Please restart dictation.");
inline const QString notReady = QStringLiteral("Whisper is not ready.");
inline const QString unsupportedLanguage = QStringLiteral("Whisper does not support the selected dictation language.");
inline const QString transcriptionFailed =
    QStringLiteral("Offline transcription failed. Try again or choose another model.");
inline const QString audioPrepare = QStringLiteral("Could not prepare microphone audio for Whisper.");
inline const QString audioConvert = QStringLiteral("Could not convert microphone audio for Whisper.");
inline const QString cannotKeepUp =
    QStringLiteral("This model cannot keep up on this computer. Choose a smaller model in Settings > Speech Models.");
// The same, naming the catalogue models (display names) that keep up on this machine; the
// plain message when none is known.
QString cannotKeepUpNaming(const QStringList& models);
} // namespace whisper

// Input access: the keyboards and the virtual keyboard under /dev/input.
namespace input {
inline const QString keyboardsNotReadable = QStringLiteral("Your account may not read the keyboards in /dev/input.");
inline const QString noInputDevices = QStringLiteral("This session shows no input devices in /dev/input.");
inline const QString noKeyboard = QStringLiteral("No keyboard was found in /dev/input.");
// The user's steps to be let in.
inline const QString joinInputGroupStep =
    QStringLiteral("Add yourself to the input group: sudo usermod -aG input $USER");
inline const QString logOutStep = QStringLiteral("Log out and back in.");
QString uinputMissing(const QString& path);
QString uinputNotWritable(const QString& path);
QString uinputNotOpened(const QString& path, const QString& error);
QString virtualKeyboardFailed(const QString& path, const QString& error);
} // namespace input

// The desktop portal.
namespace portal {
inline const QString noSessionBus = QStringLiteral("There is no session bus, so the desktop portal cannot be reached.");
} // namespace portal

// The windows.
namespace windows {
inline const QString accessibilityRequiredTitle = QStringLiteral("Accessibility Permission Required");
inline const QString accessibilityGrantedTitle = QStringLiteral("Accessibility Granted!");
inline const QString accessibilityActive = QStringLiteral("Permission Active — You're all set!");
inline const QString accessibilityWaiting = QStringLiteral("Waiting for input access...");
inline const QString accessibilityGrantedAlertTitle = QStringLiteral("Accessibility Granted ✅");
inline const QString accessibilityGrantedAlert =
    QStringLiteral("Kelto has full accessibility permissions for direct typing into applications.");
inline const QString historyEmpty = QStringLiteral("No dictation history yet. Start speaking to build history!");
QString historyNoResults(const QString& query);
} // namespace windows

} // namespace kelto::msg
