#pragma once

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QString>
#include <QVariant>

class QVBoxLayout;

// Small building blocks shared by the settings pages.
namespace kelto::settingsui {

// A titled section: a symbol glyph and a bold title above a vertical layout for its content.
class Section : public QFrame {
public:
    Section(const QString& symbol, const QString& title, QWidget* parent = nullptr);
    QVBoxLayout* body() const { return body_; }
    QString title() const { return title_; }

private:
    QVBoxLayout* body_;
    QString title_;
};

// Secondary explanatory text, wrapped.
QLabel* note(const QString& text, QWidget* parent = nullptr);
// A heading in a section.
QLabel* heading(const QString& text, QWidget* parent = nullptr);
// The check-box style used throughout the window: a small rounded square with a check mark,
// the whole row clickable.
QCheckBox* monoCheckbox(const QString& text, QWidget* parent = nullptr);
// The child named `objectName` of the row in `rows` whose `property` equals `value`.
template <typename T>
T* rowChild(const QLayout* rows, const char* property, const QVariant& value, const QString& objectName)
{
    for (int i = 0; i < rows->count(); ++i)
        if (QWidget* w = rows->itemAt(i)->widget(); w && w->property(property) == value)
            return w->findChild<T*>(objectName);
    return nullptr;
}

// A horizontal line.
QFrame* divider(QWidget* parent = nullptr);

} // namespace kelto::settingsui
