#pragma once

#include "recording/AppState.h"
#include "support/Scheduler.h"
#include "ui/PillLayout.h"
#include "ui/SpringAnimator.h"

#include <QAbstractButton>
#include <QWidget>

class QMenu;
class QToolButton;

namespace kelto {

class BrandMark;
class DictationRecorder;
class EditableTextView;
class LanguageDetectorService;

// A round button of the action pill that tracks the pointer hovering it.
class PillButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Kind { close, paste };
    PillButton(Kind kind, QWidget* parent);
    bool isHovering() const { return isHovering_; }
    QSize sizeHint() const override { return {28, 28}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    Kind kind_;
    bool isHovering_ = false;
};

// The dictation pill: the quick capsule (push-to-talk) or the standard layout with the banner,
// the editable transcript bubble and the action pill. It draws what AppState, the recorder and
// the language selection publish and keeps no state of its own besides hover and breathing.
class FloatingPillWidget : public QWidget {
    Q_OBJECT
public:
    FloatingPillWidget(Scheduler& scheduler, DictationRecorder& recorder, AppState& appState,
                       LanguageDetectorService& languages, QWidget* parent = nullptr);

    // Geometry of the parts in widget coordinates (empty when the part is not shown).
    QRectF quickCapsuleRect() const;
    QRectF bannerRect() const;
    QRectF bubbleRect() const;
    QRectF actionPillRect() const;

    // A text the pill paints itself: the font and the box it is given.
    struct PaintedText {
        QString text;
        QFont font;
        QRectF rect;
        int flags = 0;
        QColor colour;
    };
    // Every text painted in the standard form (the header title, the placeholder, the footer, the
    // banner's message), in widget coordinates; the banner's as it rests when fully shown.
    QList<PaintedText> paintedTexts() const;

    // What is shown, for tests and accessibility.
    QString currentDictationLanguageName() const;
    QString wordCountText() const;
    // The footer's word for what is going on: dictating, or the text command at work.
    QString statusText() const;
    bool isPlaceholderShown() const;
    QString placeholderText() const;
    // Resting and currently drawn heights of the bars of the shown form.
    int barCount() const;
    double targetBarHeight(int bar) const;
    double displayedBarHeight(int bar) const;
    bool isBarActive(int bar) const;
    bool breathPhase() const { return breathPhase_; }
    // How far the banner has come in: 0 hidden, 1 fully shown (it springs in).
    double bannerProgress() const { return banner_.value(0); }

    EditableTextView* transcriptView() const { return transcript_; }
    PillButton* closeButton() const { return closeButton_; }
    PillButton* pasteButton() const { return pasteButton_; }
    QToolButton* languageButton() const { return languageButton_; }
    // The language menu as it would open now.
    QMenu* languageMenu();

signals:
    // The paste button.
    void pasteAndCloseRequested();
    // The close button, or a click on the quick capsule.
    void closeRequested();
    // The user picked a dictation language from the menu (the selection is already stored).
    void dictationLanguageChosen();

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    // Where every part goes at the current size and form.
    pill::Layout pillLayout() const;
    int bandIndexForBar(int bar) const;
    void relayout();
    void syncFromModel();
    void syncBars();
    void rebuildLanguageMenu();
    void updateLanguageButton();
    void scheduleBreath();
    void paintQuick(QPainter& p);
    void paintStandard(QPainter& p);
    void paintBars(QPainter& p, const QRectF& area, int count, double cornerRadius, const SpringAnimator& springs,
                   double spacing);

    Scheduler& scheduler_;
    DictationRecorder& recorder_;
    AppState& appState_;
    LanguageDetectorService& languages_;

    EditableTextView* transcript_ = nullptr;
    QToolButton* languageButton_ = nullptr;
    QMenu* languageMenu_ = nullptr;
    PillButton* closeButton_ = nullptr;
    PillButton* pasteButton_ = nullptr;
    BrandMark* brandMark_ = nullptr;

    SpringAnimator quickBars_;
    SpringAnimator actionBars_;
    SpringAnimator banner_; // 0 hidden, 1 shown
    bool breathPhase_ = false;
    double breathLevel_ = 0.0; // 0 = resting glow, 1 = full glow
    double breathClock_ = 0.0;
    TaskHandle breathTick_;
};

} // namespace kelto
