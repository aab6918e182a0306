/*
 * Holds the display state of a dictation as Qt properties, each with its own change signal. A
 * setter stores the value and emits only when it differs from the current one, so repeated writes
 * are silent and a listener that writes the same value back causes no loop. The new value is in
 * place before the signal goes out.
 */
#pragma once

#include <QObject>
#include <QString>

#include <optional>

namespace kelto {

// What the pill shows of the current dictation, shared by the controller and the pill.
class AppState : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QString notificationMessage READ notificationMessage WRITE setNotificationMessage NOTIFY
                   notificationMessageChanged)
    Q_PROPERTY(bool notificationIsError READ notificationIsError WRITE setNotificationIsError NOTIFY
                   notificationIsErrorChanged)
    Q_PROPERTY(bool isQuickMode READ isQuickMode WRITE setIsQuickMode NOTIFY isQuickModeChanged)
    Q_PROPERTY(bool isProcessingText READ isProcessingText WRITE setIsProcessingText NOTIFY isProcessingTextChanged)
public:
    using QObject::QObject;

    QString text() const { return text_; }
    // Insertion point in `text` in UTF-16 code units, as the recorder delivered it; none when unknown.
    std::optional<int> cursorPosition() const { return cursorPosition_; }
    QString notificationMessage() const { return notificationMessage_; }
    bool notificationIsError() const { return notificationIsError_; }
    bool isQuickMode() const { return isQuickMode_; }
    // The user's text command is working on the finished text.
    bool isProcessingText() const { return isProcessingText_; }

    void setText(const QString& v)
    {
        if (v != text_) {
            text_ = v;
            emit textChanged();
        }
    }
    // The cursor is not a Q_PROPERTY, so listeners connect to cursorPositionChanged directly. Text
    // and cursor change separately: after setText() alone, the position still refers to the
    // earlier text and may lie beyond the end of the new one.
    void setCursorPosition(std::optional<int> v)
    {
        if (v != cursorPosition_) {
            cursorPosition_ = v;
            emit cursorPositionChanged();
        }
    }
    void setNotificationMessage(const QString& v)
    {
        if (v != notificationMessage_) {
            notificationMessage_ = v;
            emit notificationMessageChanged();
        }
    }
    // Message and error flag have separate signals, so between the two setter calls a listener
    // sees one new value beside one old value.
    void setNotificationIsError(bool v)
    {
        if (v != notificationIsError_) {
            notificationIsError_ = v;
            emit notificationIsErrorChanged();
        }
    }
    void setIsQuickMode(bool v)
    {
        if (v != isQuickMode_) {
            isQuickMode_ = v;
            emit isQuickModeChanged();
        }
    }
    void setIsProcessingText(bool v)
    {
        if (v != isProcessingText_) {
            isProcessingText_ = v;
            emit isProcessingTextChanged();
        }
    }

signals:
    void textChanged();
    void cursorPositionChanged();
    void notificationMessageChanged();
    void notificationIsErrorChanged();
    void isQuickModeChanged();
    void isProcessingTextChanged();

private:
    QString text_;
    // None differs from 0, which is the start of the text, so going from unknown to 0 does emit.
    // Units are UTF-16: after one letter and one emoji stored as a surrogate pair, the position is
    // 3.
    std::optional<int> cursorPosition_;
    QString notificationMessage_;
    bool notificationIsError_ = false;
    bool isQuickMode_ = false;
    bool isProcessingText_ = false;
};

} // namespace kelto
