// ostrel-editor: the model editor's window. An optional argument names a
// model file to open at start-up.
#include "SceneImportProcess.h"
#include "Unit1.h"

#include <QApplication>
#include <QDir>

#include <csignal>
#include <cstdio>
#include <cstdlib>

static bool HasDisplay() {
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr && *value != '\0';
    };
    return set("QT_QPA_PLATFORM") || set("DISPLAY") || set("WAYLAND_DISPLAY");
}

int main(int argc, char** argv) {
    if (!HasDisplay()) {
        std::fputs("ostrel-editor: no display to open the window on (set DISPLAY)\n", stderr);
        return 1;
    }
    // A file size limit must end a save with an error, not end the process.
    std::signal(SIGXFSZ, SIG_IGN);
    QApplication application(argc, argv);
    QApplication::setApplicationName(EditorCaption);
    QApplication::setApplicationVersion(OSTREL_VERSION);

    QtUserDialogs dialogs;
    QtScreenCursor cursor;
    // What an editor killed in the middle of a scene import left behind.
    RemoveAbandonedSceneFolders(QDir::tempPath());
    TForm1 form(dialogs, cursor);
    form.show();
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() > 1) form.OpenModelFromOutside(arguments.at(1), false);
    return application.exec();
}
