#pragma once

// A test that cannot run without something from its surroundings says what it needs:
//
//     if (qEnvironmentVariableIsEmpty("DISPLAY"))
//         KELTO_SKIP_WITHOUT(Need::testDesktop) << "not run: no DISPLAY (the test command starts Xvfb)";
//
// It is skipped, and the program says so (a line "kelto-skip: <program> <test>: needs <need>: <why>"
// for each; exit status 77, which CTest counts as a skip, when no test of the program passed). Where the need must be met, the
// same line is a failure instead: the test command lists the needs it provides in
// KELTO_TEST_REQUIRE (space separated names, see needName), so a test that must run there never
// passes by skipping. Under KELTO_TEST_REQUIRE a bare GTEST_SKIP, which names no need, fails too.
#include <gtest/gtest.h>

#include <string>

namespace kelto::test {

enum class Need {
    testDesktop,         // "desktop": the X11 test desktop (scripts/test-desktop.sh): DISPLAY, PULSE_SERVER, ...
    waylandDesktop,      // "wayland": the Wayland test desktop (scripts/test-wayland.sh)
    sessionBus,          // "session-bus": a session bus (CTest runs the dbus tests under dbus-run-session)
    root,                // "root": the rights to install a package
    sphinx,              // "sphinx": pocketsphinx-en-us and pocketsphinx-testdata
    testData,            // "test-data": jfk.wav, the tiny test models and the voice-activity model
    whisperModel,        // "whisper-model": a real Whisper model in KELTO_WHISPER_MODEL_DIR
    noKeltoPackage,      // "no-kelto-package": no kelto package installed on this machine
    speechSynthesis,     // "speech-synthesis": flite and sox, for speech made at run time
    loadableBackends,    // "loadable-backends": whisper.cpp built with its backends as libraries
    realDesktop,         // "real-desktop": a KDE or GNOME session (scripts/test-real-desktop.sh)
    anotherDesktopsRoad, // "another-desktop": a road this desktop does not offer; never required
    clangFormat14,       // "clang-format-14": the release the tree's formatting follows (tests/checks/formatting.sh)
};

// The need's name in KELTO_TEST_REQUIRE and in skip messages.
const char* needName(Need need);
// Whether KELTO_TEST_REQUIRE lists it.
bool isRequired(Need need);

// What KELTO_SKIP_WITHOUT expands to: a skip, or a fatal failure where the need is required.
class SkipWithout {
public:
    SkipWithout(Need need, const char* file, int line) : need_(need), file_(file), line_(line) {}
    void operator=(const ::testing::Message& why) const;

private:
    Need need_;
    const char* file_;
    int line_;
};

// Runs the program's tests and gives its exit status: 1 when a test failed (or skipped where it
// must not), 77 when every test that ran was skipped, else 0. Prints each skip.
int runAllTests();

} // namespace kelto::test

// Returns from the current function (like GTEST_SKIP): use it in the test body or SetUp.
#define KELTO_SKIP_WITHOUT(need)                                                                                       \
    return ::kelto::test::SkipWithout(::kelto::test::need, __FILE__, __LINE__) = ::testing::Message()
