#pragma once

#include <QObject>
#include <QString>

#include <functional>

namespace kelto {

class DictationController;
class DictationRecorder;

// The dictation controller as other programs drive it (the session bus, the command line):
// start, stop, toggle and cancel, each answering whether it was carried out and, when not, why;
// and the state a remote view shows, each value with its change signal.
//
// Toggle is the toggle shortcut itself. Start is the toggle shortcut when no dictation is
// starting or recording, Stop when one is; otherwise they are refused and change nothing. Cancel
// is the pill's close button while there is something to cancel.
class DictationControl : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool recording READ isRecording NOTIFY recordingChanged)
    Q_PROPERTY(bool processing READ isProcessing NOTIFY processingChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(QString transcript READ transcript NOTIFY transcriptChanged)
public:
    struct Outcome {
        bool done = true;
        // Why it was refused (msg::remote, or the alert's text); empty when done.
        QString reason;
    };
    // Called exactly once, on the main thread. A command that opens a (modal) alert answers
    // before the alert opens, with the alert's text as the reason.
    using Reply = std::function<void(const Outcome&)>;

    // The status values.
    static inline const QString kIdle = QStringLiteral("Idle");
    static inline const QString kStarting = QStringLiteral("Starting");
    static inline const QString kRecording = QStringLiteral("Recording");
    static inline const QString kProcessing = QStringLiteral("Processing");

    // `recorder` may be null (nothing can start).
    DictationControl(DictationController& controller, DictationRecorder* recorder, QObject* parent = nullptr);

    void toggle(Reply reply);
    void start(Reply reply);
    void stop(Reply reply);
    void cancel(Reply reply);

    bool isRecording() const;
    bool isProcessing() const;
    // kIdle, kStarting, kRecording or kProcessing.
    QString status() const;
    // The pill's text: the live transcript while dictating, then the text that was pasted.
    QString transcript() const;

signals:
    void recordingChanged(bool recording);
    void processingChanged(bool processing);
    void statusChanged(const QString& status);
    void transcriptChanged(const QString& transcript);

private:
    bool isPreparing() const;
    // The toggle shortcut's step, answering how it went.
    void runToggle(const Reply& reply);
    void schedulePublish();
    void publishChanges();

    DictationController& controller_;
    DictationRecorder* recorder_;
    bool lastRecording_ = false;
    bool lastProcessing_ = false;
    QString lastStatus_;
    bool isPublishPending_ = false;
};

} // namespace kelto
