// main() for test suites that drive the real window: one QApplication for the
// whole run, on a virtual X server of this process's own (see
// private_x_server.h), so that what one test process does to the focus or the
// active window never reaches another.
//
// --display-scale=F runs the whole process as on a display of scale F (Qt's
// QT_SCALE_FACTOR), for suites registered once per scale.
//
// The user's settings are never touched: settings files of the user scope
// go to a folder of the process's own, removed at exit, and so does the cache
// of thumbnails that a save has the tool write (XDG_CACHE_HOME).
#include "headless_gl.h"
#include "private_x_server.h"

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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
    unsetenv("QT_SCALE_FACTOR");
    constexpr const char* ScaleOption = "--display-scale=";
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], ScaleOption, std::strlen(ScaleOption)) == 0)
            setenv("QT_SCALE_FACTOR", argv[i] + std::strlen(ScaleOption), 1);

    QApplication application(argc, argv);
    const QTemporaryDir settings;
    if (!settings.isValid()) {
        std::fprintf(stderr, "no folder for the window tests' settings\n");
        return 1;
    }
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    setenv("XDG_CACHE_HOME", (settings.path() + "/cache").toLocal8Bit().constData(), 1);
    const int result = RUN_ALL_TESTS();
    KeepGlDriversLoaded(); // see headless_gl.h: keeps the drivers' memory reachable at exit
    return result;
}
