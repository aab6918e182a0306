#pragma once

#include <QTextEdit>

#include <optional>

namespace kelto {

// The editable transcript: a plain-text view whose text the model replaces while the user may be
// typing in it. Changes made from the model never come back as manual edits.
class EditableTextView : public QTextEdit {
    Q_OBJECT
public:
    explicit EditableTextView(QWidget* parent = nullptr);

    // The model changed: show `text`. When the view has the keyboard focus the caret goes to
    // `cursorPosition` (the end when absent) and stays in view; otherwise the view scrolls to the
    // end. Does nothing when the text is already shown.
    void updateFromModel(const QString& text, std::optional<int> cursorPosition);
    // The model moved the caret in `text`, which the view already shows (the controller writes
    // the text first, then the caret). Only a focused caret that is elsewhere moves; a selection
    // that starts at `cursorPosition` (the user's own, reported back) is kept.
    void updateCaretFromModel(const QString& text, std::optional<int> cursorPosition);

    bool isProgrammaticUpdate() const { return isProgrammaticUpdate_; }

    static constexpr double kFontSize = 14.5;
    static constexpr double kLineSpacing = 3.5;

signals:
    // The user edited the text: new text and caret location.
    void textManuallyEdited(const QString& text, int caretLocation);
    // The user moved the caret: selection location and length.
    void cursorMoved(int location, int length);

private:
    void applyTextStyle();
    // Puts an empty selection at `position` (limited to the text) without reporting it.
    void placeCaret(int position);
    void handleTextChanged();
    void handleSelectionChanged();

    bool isProgrammaticUpdate_ = false;
    int lastSelectionStart_ = -1;
    int lastSelectionLength_ = -1;
    QString lastReportedText_;
};

} // namespace kelto
