#pragma once

// Whether the texts of a window fit the room they are given: every visible label, button and
// picker needs no more than its size, and lies inside its parents (a scrolling area only clips
// it vertically). Used by the interface tests at several font sizes and scale factors.
#include "ui/FloatingPillWidget.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QComboBox>
#include <QFontMetricsF>
#include <QLabel>
#include <QRegularExpression>
#include <QStyleOptionComboBox>
#include <QWidget>

namespace kelto::test {

inline QString describe(const QWidget* w, const QString& text)
{
    return QStringLiteral("%1 \"%2\"").arg(QString::fromLatin1(w->metaObject()->className()), text.left(60));
}

inline QString sizeText(QSizeF s) { return QStringLiteral("%1×%2").arg(s.width()).arg(s.height()); }

// The text a widget shows, or empty when it shows none this check knows of.
inline QString shownText(const QWidget* w)
{
    if (auto* l = qobject_cast<const QLabel*>(w))
        return l->text();
    if (auto* b = qobject_cast<const QAbstractButton*>(w))
        return b->text();
    if (auto* c = qobject_cast<const QComboBox*>(w))
        return c->currentText();
    return {};
}

// What `w` needs to show its text, compared with what it has; empty when it fits.
inline QString textProblem(const QWidget* w)
{
    const QString text = shownText(w);
    if (text.trimmed().isEmpty())
        return {};
    const QSize has = w->size();
    if (auto* l = qobject_cast<const QLabel*>(w)) {
        if (l->wordWrap()) {
            // The longest word must fit the width, and the wrapped lines the height.
            const int minWidth = l->minimumSizeHint().width();
            const int needHeight = l->heightForWidth(has.width());
            if (minWidth > has.width() || needHeight > has.height())
                return describe(w, text) +
                    QStringLiteral(" needs width %1 and height %2 at that width, has %3")
                        .arg(minWidth)
                        .arg(needHeight)
                        .arg(sizeText(has));
            return {};
        }
    }
    if (auto* c = qobject_cast<const QComboBox*>(w)) {
        QStyleOptionComboBox opt;
        opt.initFrom(c);
        opt.editable = c->isEditable();
        const QRect field = c->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, c);
        const int need = qCeil(QFontMetricsF(c->font()).horizontalAdvance(text));
        if (need > field.width())
            return describe(w, text) +
                QStringLiteral(" needs %1 px for its text, its field has %2").arg(need).arg(field.width());
        return {};
    }
    if (qobject_cast<const QAbstractButton*>(w)) {
        // A button needs its whole width (text, indicator or icon, the style's padding) and at
        // least the height of a line of its text.
        const QSize need(w->sizeHint().width(), qCeil(QFontMetricsF(w->font()).height()));
        if (need.width() > has.width() || need.height() > has.height())
            return describe(w, text) + QStringLiteral(" needs %1, has %2").arg(sizeText(need), sizeText(has));
        return {};
    }
    const QSize need = w->sizeHint();
    if (need.width() > has.width() || need.height() > has.height())
        return describe(w, text) + QStringLiteral(" needs %1, has %2").arg(sizeText(need), sizeText(has));
    return {};
}

// Whether `w` lies inside every ancestor up to `root` (inside a scrolling viewport only
// horizontally: it scrolls the other way).
inline QString placementProblem(const QWidget* w, const QWidget* root)
{
    bool scrolled = false; // inside a scrolling viewport: vertical overflow scrolls into view
    for (const QWidget* a = w->parentWidget(); a; a = a->parentWidget()) {
        const QRect r(w->mapTo(a, QPoint(0, 0)), w->size());
        if (auto* area = qobject_cast<const QAbstractScrollArea*>(a->parentWidget()); area && area->viewport() == a)
            scrolled = true;
        const bool inside = scrolled ? r.left() >= 0 && r.right() <= a->rect().right() : a->rect().contains(r);
        if (!inside)
            return describe(w, shownText(w)) +
                QStringLiteral(" at %1,%2 %3 sticks out of %4 %5")
                    .arg(r.x())
                    .arg(r.y())
                    .arg(sizeText(r.size()), QString::fromLatin1(a->metaObject()->className()), sizeText(a->size()));
        if (a == root)
            break;
    }
    return {};
}

// Every clipped text in `root` and its visible descendants.
inline QStringList clippedTexts(QWidget* root)
{
    QStringList problems;
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* w : widgets) {
        if (!w->isVisibleTo(root) || shownText(w).trimmed().isEmpty())
            continue;
        for (const QString& p : {textProblem(w), placementProblem(w, root)})
            if (!p.isEmpty())
                problems << p;
    }
    return problems;
}

// The pill's own painted texts: each needs no more than its box.
inline QStringList clippedPaintedTexts(const FloatingPillWidget& pill)
{
    QStringList problems;
    for (const auto& t : pill.paintedTexts()) {
        if (t.text.isEmpty())
            continue;
        const QFontMetricsF fm(t.font);
        const QRectF need = fm.boundingRect(t.rect, t.flags, t.text);
        // Half a pixel of slack for rounding of fractional metrics.
        if (need.width() > t.rect.width() + 0.5 || need.height() > t.rect.height() + 0.5)
            problems << QStringLiteral("pill text \"%1\" needs %2, has %3")
                            .arg(t.text.left(60), sizeText(need.size()), sizeText(t.rect.size()));
    }
    return problems;
}

// Names of another desktop platform's places, products and keys.
inline const QRegularExpression& otherPlatformWords()
{
    static const QRegularExpression re(
        QStringLiteral("\\bMac\\b|macOS|Apple|System Settings|Privacy & "
                       "Security|Globe|\\bCmd\\b|\\bOption\\b|\\bCommand\\b|[⌘⌥⌃]|online recognition"));
    return re;
}

// Every text a window shows: labels, buttons, picker items, tooltips.
inline QStringList shownTexts(QWidget* root)
{
    QStringList texts;
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* w : widgets) {
        texts << shownText(w) << w->toolTip() << w->windowTitle() << w->accessibleName();
        if (auto* c = qobject_cast<QComboBox*>(w))
            for (int i = 0; i < c->count(); ++i)
                texts << c->itemText(i);
    }
    texts.removeAll(QString());
    return texts;
}

} // namespace kelto::test
