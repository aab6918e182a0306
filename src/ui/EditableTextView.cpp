/*
 * Keeps a plain-text editor in step with a model without echoing the model's own changes back to
 * it. Text and caret from the model come in through the two update methods, which raise
 * isProgrammaticUpdate_ while they touch the document; user input leaves through the two handlers
 * as signals. The last-reported fields are shared by both directions: they let the selection
 * handler tell a real caret move from one that belongs to an unfinished edit, and drop repeats.
 */
#include "ui/EditableTextView.h"

#include "ui/PillStyle.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>
#include <utility>

namespace kelto {

EditableTextView::EditableTextView(QWidget* parent) : QTextEdit(parent)
{
    setAcceptRichText(false);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAttribute(Qt::WA_TranslucentBackground);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QTextEdit { background: transparent; color: white; border: none; }"));
    QPalette pal = palette();
    pal.setColor(QPalette::Text, Qt::white);
    pal.setColor(QPalette::Base, Qt::transparent);
    setPalette(pal);
    setCursorWidth(2);
    setFont(pill::font(kFontSize, QFont::Normal));
    applyTextStyle();
    connect(this, &QTextEdit::textChanged, this, &EditableTextView::handleTextChanged);
    connect(this, &QTextEdit::cursorPositionChanged, this, &EditableTextView::handleSelectionChanged);
    connect(this, &QTextEdit::selectionChanged, this, &EditableTextView::handleSelectionChanged);
}

// The line distance is a block format, and replacing the whole text starts new blocks without it,
// so updateFromModel applies the style again after each replacement.
void EditableTextView::applyTextStyle()
{
    QTextCursor all(document());
    all.select(QTextCursor::Document);
    QTextBlockFormat block;
    block.setLineHeight(kLineSpacing, QTextBlockFormat::LineDistanceHeight);
    QTextCharFormat chars;
    chars.setFont(font());
    chars.setForeground(Qt::white);
    // Merging formats makes the document announce a change although the text stays the same. The
    // earlier blocking state is put back, not simply false, so a caller that had already blocked
    // the signals keeps them blocked.
    const bool wasBlocked = document()->blockSignals(true);
    all.mergeBlockFormat(block);
    all.mergeCharFormat(chars);
    document()->blockSignals(wasBlocked);
    setCurrentCharFormat(chars);
}

void EditableTextView::updateFromModel(const QString& text, std::optional<int> cursorPosition)
{
    // A user edit that comes back from the model ends here. Going on would make setPlainText drop
    // the undo history and the selection.
    if (toPlainText() == text)
        return;
    isProgrammaticUpdate_ = true;
    const bool wasFocused = hasFocus();
    setPlainText(text);
    applyTextStyle();
    if (wasFocused) {
        placeCaret(cursorPosition.value_or(int(toPlainText().size())));
    } else {
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    }
    const QTextCursor c = textCursor();
    lastSelectionStart_ = c.selectionStart();
    lastSelectionLength_ = c.selectionEnd() - c.selectionStart();
    // handleSelectionChanged ignores caret moves while the shown text differs from this copy, so
    // without this line the user's next moves would go unreported.
    lastReportedText_ = toPlainText();
    isProgrammaticUpdate_ = false;
}

void EditableTextView::updateCaretFromModel(const QString& text, std::optional<int> cursorPosition)
{
    if (!hasFocus() || !cursorPosition || toPlainText() != text || *cursorPosition == textCursor().selectionStart())
        return;
    placeCaret(*cursorPosition);
}

void EditableTextView::placeCaret(int position)
{
    // updateFromModel calls this with the flag already raised; restoring the old value instead of
    // false keeps its remaining steps silent.
    const bool wasProgrammatic = std::exchange(isProgrammaticUpdate_, true);
    QTextCursor c = textCursor();
    // Position 40 in a text of 12 characters becomes 12, a negative one 0.
    c.setPosition(std::clamp(position, 0, int(toPlainText().size())));
    setTextCursor(c);
    ensureCursorVisible();
    lastSelectionStart_ = c.selectionStart();
    lastSelectionLength_ = 0;
    isProgrammaticUpdate_ = wasProgrammatic;
}

void EditableTextView::handleTextChanged()
{
    if (isProgrammaticUpdate_)
        return;
    // Recorded before the signal goes out, so the cursor signals Qt sends for the same edit find
    // nothing new to report.
    const QTextCursor c = textCursor();
    lastSelectionStart_ = c.selectionStart();
    lastSelectionLength_ = c.selectionEnd() - c.selectionStart();
    lastReportedText_ = toPlainText();
    emit textManuallyEdited(toPlainText(), c.position());
}

void EditableTextView::handleSelectionChanged()
{
    // During a user edit the caret moves before the text change is announced; the edit reports
    // the caret itself, and reporting it first would hand the old text to the model.
    if (isProgrammaticUpdate_ || toPlainText() != lastReportedText_)
        return;
    const QTextCursor c = textCursor();
    const int start = c.selectionStart();
    const int length = c.selectionEnd() - c.selectionStart();
    // Qt reports one caret move through two signals; pass each distinct selection on once.
    if (start == lastSelectionStart_ && length == lastSelectionLength_)
        return;
    lastSelectionStart_ = start;
    lastSelectionLength_ = length;
    emit cursorMoved(start, length);
}

} // namespace kelto
