// scene_import_host: a stand-in for the editor in the scene import tests: a
// process that runs one TSceneImportProcess conversion, as the editor does,
// and prints its child's process id ("child PID") as soon as it runs, so that
// a test can end this process (as a user's kill ends the editor) and watch
// what becomes of the child and the conversion's folder.
//
// usage: scene_import_host TOOL SCENE
#include "SceneImportProcess.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc != 3) {
        std::fputs("usage: scene_import_host TOOL SCENE\n", stderr);
        return 2;
    }
    TSceneImportProcess process(QString::fromLocal8Bit(argv[1]));
    process.Started = [](int64_t pid) {
        std::printf("child %lld\n", static_cast<long long>(pid));
        std::fflush(stdout);
    };
    const TSceneConversion result = process.Run(QString::fromLocal8Bit(argv[2]), TSceneLimits{});
    std::printf("%s\n", result.Ok ? "ok" : result.Error.toLocal8Bit().constData());
    return result.Ok ? 0 : 1;
}
