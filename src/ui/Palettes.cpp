/*
 * Defines two fixed colour schemes and installs the chosen one for the whole application. Each
 * call of apply builds its palette afresh and hands it to QGuiApplication; nothing is kept here
 * between calls. For the system appearance it hands over a palette with no colours set, which
 * undoes an earlier dark or light choice.
 */
#include "ui/Palettes.h"

#include <QGuiApplication>

namespace kelto::palettes {

QPalette dark()
{
    QPalette p;
    const QColor window(0x1e, 0x1e, 0x1e), base(0x2a, 0x2a, 0x2a), text(0xf2, 0xf2, 0xf2), disabled(0x80, 0x80, 0x80),
        highlight(0x2f, 0x7d, 0xf6);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, disabled);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(0x33, 0x33, 0x33));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Highlight, highlight);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, highlight);
    // Has to follow the calls above: setColor without a group writes the role for all groups, the
    // disabled one included, and would overwrite this grey.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabled);
    return p;
}

QPalette light()
{
    QPalette p;
    const QColor window(0xf5, 0xf5, 0xf5), text(0x1d, 0x1d, 0x1f), highlight(0x2f, 0x7d, 0xf6);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::ToolTipBase, Qt::white);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(0xe8, 0xe8, 0xe8));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Highlight, highlight);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, highlight);
    return p;
}

void apply(Appearance appearance)
{
    // The cast gives null both when no application object exists yet and when the process runs a
    // plain QCoreApplication, so one test covers both cases.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return; // no interface in this process
    switch (appearance) {
    case Appearance::dark:
        QGuiApplication::setPalette(dark());
        break;
    case Appearance::light:
        QGuiApplication::setPalette(light());
        break;
    case Appearance::system:
        // An empty palette resolves to the platform theme's own.
        QGuiApplication::setPalette(QPalette());
        break;
    }
}

} // namespace kelto::palettes
