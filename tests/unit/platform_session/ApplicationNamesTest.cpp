// The names people see for the applications Kelto pastes into, from their desktop entries.
#include "platform/ApplicationNames.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <gtest/gtest.h>

namespace kelto::test {
namespace {

// Checks how applicationDisplayName turns a list of window identifiers into the name shown to
// people. The test points both XDG data variables at temporary folders, fills their applications
// subfolders through writeEntry, then runs a table of identifier lists against the expected names.
// The variables are process-wide, so they are saved first and put back by a scope guard.
void writeEntry(const QString& folder, const QString& file, const QByteArray& text)
{
    QDir().mkpath(folder);
    QFile f(folder + QLatin1Char('/') + file);
    // ASSERT_TRUE needs a function returning void; a failure leaves this helper before anything is
    // written.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

TEST(ApplicationNamesTest, TheDesktopEntryNamesTheWindowsApplication)
{
    const QByteArray savedHome = qgetenv("XDG_DATA_HOME");
    const QByteArray savedDirs = qgetenv("XDG_DATA_DIRS");
    // A guard rather than closing statements, so the variables are also put back when the test is
    // left early.
    const auto restore = qScopeGuard([&] {
        qputenv("XDG_DATA_HOME", savedHome);
        qputenv("XDG_DATA_DIRS", savedDirs);
    });
    const QString home = makeTempDir(QStringLiteral("names-home"));
    const QString system = makeTempDir(QStringLiteral("names-system"));
    qputenv("XDG_DATA_HOME", home.toLocal8Bit());
    qputenv("XDG_DATA_DIRS", system.toLocal8Bit());

    // The lookup must pass over the localised Name[de], trim the spaces around "Text Editor", and
    // not let the action group's later Name replace it.
    writeEntry(system + "/applications", "org.example.TextEditor.desktop",
               "[Desktop Entry]\nType=Application\nName[de]=Texteditor\nName = Text Editor \nExec=te\n"
               "[Desktop Action new]\nName=New Window\n");
    writeEntry(system + "/applications", "notes.desktop",
               "# a comment\n[Desktop Entry]\nName=Notes\nStartupWMClass=NotesApp\n");
    // The user's own entry comes before the system's.
    writeEntry(home + "/applications", "notes.desktop", "[Desktop Entry]\nName=My Notes\nStartupWMClass=NotesApp\n");
    writeEntry(system + "/applications", "nameless.desktop", "[Desktop Entry]\nExec=nameless\n");
    // A Name counts just inside [Desktop Entry], so "Late" must give "Late Group" and not "Wrong".
    writeEntry(system + "/applications", "late.desktop", "[Other]\nName=Wrong\n[Desktop Entry]\nName=Late Group\n");

    const struct Case {
        QStringList identifiers;
        // Empty when no identifier has visible text, as for {" ", ""} or an empty list.
        std::optional<QString> name;
    } cases[] = {
        {{"org.example.TextEditor"}, QStringLiteral("Text Editor")}, // a Wayland app id: the file's name
        {{"notes"}, QStringLiteral("My Notes")},
        {{"notesapp", "Notesapp"}, QStringLiteral("My Notes")}, // an X11 class: the entry's StartupWMClass
        {{"Late"}, QStringLiteral("Late Group")},
        {{"nameless"}, QStringLiteral("nameless")}, // an entry without a name: the identifier
        {{"", "XTerm", "xterm"}, QStringLiteral("XTerm")},
        {{" ", ""}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identifiers.join(QLatin1Char(',')).toStdString());
        EXPECT_EQ(applicationDisplayName(c.identifiers), c.name);
    }
}

} // namespace
} // namespace kelto::test
