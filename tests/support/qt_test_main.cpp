// main() for test suites that drive the real window: one QApplication for the
// whole run, on a virtual X server of this process's own (see
// private_x_server.h), so that what one test process does to the focus or the
// active window never reaches another.
//
// The leak check runs here, at the end of main, once the window and the
// application are gone, instead of after main returns. Qt ends its D-Bus
// thread (started by the accessibility bridge) only from a static destructor
// after main, and LeakSanitizer's own check at exit then stops the process's
// threads while that thread is still ending, which can crash the checker. At
// the end of main the thread is idle; what static objects still hold is
// reachable, so it is not reported.
#include "headless_gl.h"
#include "private_x_server.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OSTREL_LEAK_CHECK 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define OSTREL_LEAK_CHECK 1
#endif
#if defined(OSTREL_LEAK_CHECK)
#include <sanitizer/lsan_interface.h>
#endif

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no display.
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();

    TPrivateXServer server;
    std::string error;
    if (!server.Start("1280x1024x24", &error)) {
        std::fprintf(stderr, "no X server for the window tests: %s\n", error.c_str());
        return 1;
    }
    setenv("DISPLAY", server.Display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    unsetenv("WAYLAND_DISPLAY");

    int result = 1;
    {
        QApplication application(argc, argv);
        result = RUN_ALL_TESTS();
        KeepGlDriversLoaded(); // see headless_gl.h: keeps the drivers' memory reachable at exit
    }
#if defined(OSTREL_LEAK_CHECK)
    // Ends the process with a report when something leaked (when leak
    // detection is on); the check at exit is then skipped.
    __lsan_do_leak_check();
#endif
    return result;
}
