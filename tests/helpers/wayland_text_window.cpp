// A Wayland-native text window for the tests that paste into one: a QTextEdit with the keyboard
// focus, always on Qt's Wayland platform (not Xwayland).
//
//   wayland_text_window <file> [app id]
//       Shows the window and writes its text to <file>: empty once the window is shown, then on
//       every change; each write replaces the whole file at once, so a reader never sees half a
//       text. The app id defaults to org.kelto.TestTextWindow. A test that types into it waits
//       until the compositor reports the window active.
#include <QApplication>
#include <QSaveFile>
#include <QTextEdit>
#include <QTimer>

#include <cstdio>

namespace {

bool writeText(const QString& path, const QString& text)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(text.toUtf8());
    return file.commit();
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "wayland");
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: wayland_text_window <file> [app id]\n");
        return 2;
    }
    const QString path = args.at(1);
    // Qt's Wayland platform takes the toplevel's app id from the desktop file name.
    QGuiApplication::setDesktopFileName(args.size() > 2 ? args.at(2) : QStringLiteral("org.kelto.TestTextWindow"));

    QTextEdit edit;
    edit.setWindowTitle(QStringLiteral("Kelto Wayland test window"));
    edit.setAcceptRichText(false);
    edit.resize(480, 240);
    QObject::connect(&edit, &QTextEdit::textChanged, &edit, [&] {
        if (!writeText(path, edit.toPlainText()))
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    });
    edit.show();
    edit.setFocus();
    QTimer::singleShot(0, &edit, [&] {
        if (!writeText(path, QString()))
            QCoreApplication::exit(1);
    });
    return app.exec();
}
