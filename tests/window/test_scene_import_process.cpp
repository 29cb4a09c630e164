// The editor's scene import child (SceneImportProcess) around the editor's
// end: the child ends with the editor however the editor ends, it carries
// its own time limit, and the conversion folder a killed editor leaves is
// removed by the next one, never a folder of an editor that still runs.
//
// The editor is scene_import_host, which runs one conversion as the editor
// does; the tool it starts is a script that notes its arguments and waits,
// so that nothing depends on how long a real import takes.
#include "SceneImportProcess.h"

#include "file_test.h"
#include "tool_run.h"

#include <gtest/gtest.h>

#include <QString>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class SceneImportProcess : public TFileTest {
  protected:
    SceneImportProcess() : TFileTest("scene-process-") {}
};

// Whether process pid has ended (gone, or a zombie nobody reaped yet).
bool HasEnded(pid_t pid) {
    const std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return stat.empty() || (close != std::string::npos && stat.compare(close, 3, ") Z") == 0);
}

// Waits up to a minute (a bound for a loaded machine; it takes milliseconds)
// for pid to end.
bool EndsSoon(pid_t pid) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!HasEnded(pid)) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The conversion folders in folder.
std::vector<std::string> SceneFolders(const std::string& folder) {
    std::vector<std::string> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().starts_with("ostrel-import-"))
            found.push_back(entry.path().filename().string());
    return found;
}

// A process that has ended: its id and start time as a folder name has them.
std::string StampOfAnEndedProcess() {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::pause(); // ended by the parent
        ::_exit(0);
    }
    if (pid < 0) return {};
    // The start time is read while it runs, as an editor would have named its folder.
    std::string stat;
    for (int i = 0; i < 1000 && stat.empty(); ++i)
        stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    std::string start;
    if (close != std::string::npos) {
        std::istringstream fields(stat.substr(close + 1));
        for (int i = 3; i <= 22; ++i)
            fields >> start;
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return start.empty() ? std::string() : std::to_string(pid) + "-" + start;
}

} // namespace

// kind of end x what follows: the child goes at once, and the folder left
// behind goes with the next editor's start.
TEST_F(SceneImportProcess, TheChildEndsWithTheEditorAndTheNextEditorRemovesItsFolder) {
    const std::string tool = Write("tool.sh", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\n"
                                              "exec sleep 600\n");
    ASSERT_EQ(::chmod(tool.c_str(), 0755), 0);
    Write("scene.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    const struct Case {
        const char* what;
        int signal;
    } cases[] = {{"killed", SIGKILL}, {"terminated", SIGTERM}, {"interrupted", SIGINT}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string temporary = Path(c.what);
        fs::create_directories(temporary);
        int output[2];
        ASSERT_EQ(::pipe(output), 0);
        std::fflush(nullptr);
        const pid_t editor = ::fork();
        ASSERT_GE(editor, 0);
        if (editor == 0) {
            ::dup2(output[1], STDOUT_FILENO);
            ::close(output[0]);
            ::close(output[1]);
            ::setenv("TMPDIR", temporary.c_str(), 1);
            ::execl(OSTREL_SCENE_IMPORT_HOST, OSTREL_SCENE_IMPORT_HOST, tool.c_str(),
                    Path("scene.obj").c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(output[1]);
        std::string line;
        char byte = 0;
        while (::read(output[0], &byte, 1) == 1 && byte != '\n')
            line += byte;
        ::close(output[0]);
        long child = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "child %ld", &child), 1) << line;
        // The script has started once its arguments are there.
        for (int i = 0; i < 6000 && ReadAll(tool + ".args").empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(SceneFolders(temporary).size(), 1u);

        ASSERT_EQ(::kill(editor, c.signal), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(editor, &status, 0), editor);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal);
        const bool ended = EndsSoon(pid_t(child));
        if (!ended) ::kill(pid_t(child), SIGKILL);
        EXPECT_TRUE(ended) << "the child runs on without its editor";

        // Its own time limit, a second past the editor's 120 s.
        EXPECT_TRUE(Contains(ReadAll(tool + ".args"), "\n--timeout\n121\n"))
            << ReadAll(tool + ".args");
        fs::remove(tool + ".args");

        // The folder stays until an editor starts again (or imports again).
        ASSERT_EQ(SceneFolders(temporary).size(), 1u);
        EXPECT_EQ(RemoveAbandonedSceneFolders(QString::fromStdString(temporary)), 1);
        EXPECT_TRUE(SceneFolders(temporary).empty());
    }
}

// folder kind: what RemoveAbandonedSceneFolders does with it.
TEST_F(SceneImportProcess, OnlyTheFoldersOfEditorsThatNoLongerRunAreRemoved) {
    const std::string ended = StampOfAnEndedProcess();
    ASSERT_FALSE(ended.empty());
    const std::string own = OwnProcessStamp().toStdString();
    const std::string ownPid = std::to_string(::getpid());
    const struct Case {
        const char* what;
        std::string name;
        enum { Folder, File, Link, ForeignFolder } kind;
        bool removed;
    } cases[] = {
        {"an ended editor's folder", "ostrel-import-" + ended + "-Ab12Cd", Case::Folder, true},
        // The same process id, started at another time: an editor long gone.
        {"a folder of an earlier process of a running id", "ostrel-import-" + ownPid + "-1-Xy34Zw",
         Case::Folder, true},
        {"a running editor's folder", "ostrel-import-" + own + "-Qr56St", Case::Folder, false},
        {"another user's folder", "ostrel-import-" + ended + "-Uv78Wx", Case::ForeignFolder, false},
        {"a link named as an ended editor's folder", "ostrel-import-" + ended + "-Li9kLi",
         Case::Link, false},
        {"a file named as an ended editor's folder", "ostrel-import-" + ended + "-Fi1eFi",
         Case::File, false},
        {"a name of another shape", "ostrel-import-Ab12Cd", Case::Folder, false},
        {"a name of another shape after the id", "ostrel-import-" + ended + "-x", Case::Folder,
         false},
    };
    const std::string temporary = Path("tmp");
    const std::string kept = Path("kept");
    fs::create_directories(temporary);
    Write("kept/inside.txt", "kept");
    for (const Case& c : cases) {
        const std::string path = temporary + "/" + c.name;
        switch (c.kind) {
        case Case::Folder:
        case Case::ForeignFolder:
            Write("tmp/" + c.name + "/model.pmf", "model");
            if (c.kind == Case::ForeignFolder) {
                ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
            }
            break;
        case Case::File:
            Write("tmp/" + c.name, "file");
            break;
        case Case::Link:
            ASSERT_EQ(::symlink(kept.c_str(), path.c_str()), 0);
            break;
        }
    }
    int expected = 0;
    for (const Case& c : cases)
        expected += c.removed;
    EXPECT_EQ(RemoveAbandonedSceneFolders(QString::fromStdString(temporary)), expected);
    for (const Case& c : cases) {
        struct stat info {};
        EXPECT_EQ(::lstat((temporary + "/" + c.name).c_str(), &info) != 0, c.removed) << c.what;
    }
    EXPECT_EQ(ReadAll(kept + "/inside.txt"), "kept");
}
