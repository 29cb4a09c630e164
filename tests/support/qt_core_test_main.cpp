// main() for suites of the editor's parts that need Qt's event loop but no
// display (the file follower, the scene import child): one QCoreApplication
// for the whole run. Settings files of the user scope go to a folder of the
// process's own, removed at exit.
#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication application(argc, argv);
    const QTemporaryDir settings;
    if (!settings.isValid()) {
        std::fprintf(stderr, "no folder for the suite's settings\n");
        return 1;
    }
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());
    return RUN_ALL_TESTS();
}
