// main() for test suites that drive the real window: one QApplication for the
// whole run, on the display the test command provides (make test runs the
// suite under a virtual X server).
#include "headless_gl.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const char* display = std::getenv("DISPLAY");
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if ((display == nullptr || *display == '\0') && (platform == nullptr || *platform == '\0')) {
        // Listing the tests needs no display; running them does.
        if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
        std::fprintf(stderr, "no display: run these tests under a virtual X server (make test)\n");
        return 1;
    }
    QApplication application(argc, argv);
    const int result = RUN_ALL_TESTS();
    KeepGlDriversLoaded(); // see headless_gl.h: keeps the drivers' memory reachable at exit
    return result;
}
