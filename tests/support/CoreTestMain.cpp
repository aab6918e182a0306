// Entry point of the core test programs: a QCoreApplication, isolated XDG folders; exit status 77
// when every test skipped (tests/support/Skip.h).
#include "Skip.h"
#include "TestEnvironment.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    kelto::test::isolateUserFolders();
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return kelto::test::runAllTests();
}
