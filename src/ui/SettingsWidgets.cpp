/*
 * Creates the common parts from which settings pages are put together: titled frames, wrapped
 * notes, headings, check boxes and rules. The functions return new widgets owned by the given
 * parent; with a null parent the caller must place them in a layout or delete them.
 */
#include "ui/SettingsWidgets.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace kelto::settingsui {

Section::Section(const QString& symbol, const QString& title, QWidget* parent) : QFrame(parent), title_(title)
{
    setObjectName(QStringLiteral("settingsSection"));
    setFrameShape(QFrame::StyledPanel);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(14, 12, 14, 14);
    outer->setSpacing(8);
    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    auto* glyph = new QLabel(symbol, this);
    glyph->setForegroundRole(QPalette::Highlight);
    auto* label = new QLabel(title, this);
    QFont f = label->font();
    f.setBold(true);
    f.setPixelSize(14);
    label->setFont(f);
    label->setObjectName(QStringLiteral("sectionTitle"));
    header->addWidget(glyph);
    header->addWidget(label);
    header->addStretch(1);
    outer->addLayout(header);
    // Added to the outer layout below, which then owns it. Pages fill it through body(), so their
    // content stays under the header.
    body_ = new QVBoxLayout;
    body_->setSpacing(8);
    outer->addLayout(body_);
}

QLabel* note(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // Wrapping makes the label's height depend on its width, so the surrounding layout has to
    // honour height-for-width.
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setForegroundRole(QPalette::PlaceholderText);
    QFont f = label->font();
    f.setPixelSize(11);
    label->setFont(f);
    return label;
}

QLabel* heading(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    return label;
}

QCheckBox* monoCheckbox(const QString& text, QWidget* parent)
{
    // '&' would be read as a mnemonic marker.
    auto* box = new QCheckBox(QString(text).replace(QLatin1Char('&'), QStringLiteral("&&")), parent);
    box->setCursor(Qt::PointingHandCursor);
    return box;
}

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

} // namespace kelto::settingsui
