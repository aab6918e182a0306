/*
 * Keeps five observable values as Qt properties. Each setter compares first, then stores, then
 * emits, so a listener reading the getter sees the new value, and writing the same value back ends
 * there instead of looping between two bound sides.
 */
#pragma once

#include <QObject>
#include <QString>

namespace kelto {

// What the pill shows of the current dictation, shared by the controller and the pill.
class AppState : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(int cursorPosition READ cursorPosition WRITE setCursorPosition NOTIFY cursorPositionChanged)
    Q_PROPERTY(QString notificationMessage READ notificationMessage WRITE setNotificationMessage NOTIFY notificationMessageChanged)
    Q_PROPERTY(bool notificationIsError READ notificationIsError WRITE setNotificationIsError NOTIFY notificationIsErrorChanged)
    Q_PROPERTY(bool isQuickMode READ isQuickMode WRITE setIsQuickMode NOTIFY isQuickModeChanged)
public:
    using QObject::QObject;

    QString text() const { return text_; }
    int cursorPosition() const { return cursorPosition_; }
    QString notificationMessage() const { return notificationMessage_; }
    bool notificationIsError() const { return notificationIsError_; }
    bool isQuickMode() const { return isQuickMode_; }

    // A null and an empty QString compare equal, so clearing a text that is already empty emits
    // nothing.
    void setText(const QString& v) { if (v != text_) { text_ = v; emit textChanged(); } }
    // Not checked against the length of the text, and setText leaves it alone; callers keep the
    // two in step.
    void setCursorPosition(int v) { if (v != cursorPosition_) { cursorPosition_ = v; emit cursorPositionChanged(); } }
    // Repeating the current message emits nothing, so announcing the same one again needs a
    // different value in between. The error flag has its own signal: set it before the message if
    // listeners read both on this one.
    void setNotificationMessage(const QString& v) { if (v != notificationMessage_) { notificationMessage_ = v; emit notificationMessageChanged(); } }
    void setNotificationIsError(bool v) { if (v != notificationIsError_) { notificationIsError_ = v; emit notificationIsErrorChanged(); } }
    void setIsQuickMode(bool v) { if (v != isQuickMode_) { isQuickMode_ = v; emit isQuickModeChanged(); } }

signals:
    void textChanged();
    void cursorPositionChanged();
    void notificationMessageChanged();
    void notificationIsErrorChanged();
    void isQuickModeChanged();

private:
    QString text_;
    int cursorPosition_ = 0;
    QString notificationMessage_;
    bool notificationIsError_ = false;
    bool isQuickMode_ = false;
};

} // namespace kelto
