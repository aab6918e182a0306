// The end-to-end harness of the dictation tests, shared rather than copied.
#include "../dictation/DesktopHarness.cpp"
