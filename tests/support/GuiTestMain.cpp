// Entry point of the interface and platform test programs: a QApplication, isolated XDG folders;
// exit status 77 when every test skipped (tests/support/Skip.h).
// Without a display the offscreen platform is used.
#include "Skip.h"
#include "TestEnvironment.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    kelto::test::isolateUserFolders();
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return kelto::test::runAllTests();
}
