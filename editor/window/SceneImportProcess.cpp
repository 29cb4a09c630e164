#include "SceneImportProcess.h"

#include "SceneImport.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

const QStringList& SceneFileExtensions() {
    // The one table of scene formats.
    static const QStringList extensions = [] {
        QStringList list;
        for (const SceneFormat& format : SceneFormats)
            list << QString::fromLatin1(format.Extension);
        return list;
    }();
    return extensions;
}

QString SceneFileFilter() {
    QStringList patterns;
    for (const QString& extension : SceneFileExtensions())
        patterns << "*." + extension;
    return "3D scenes (" + patterns.join(' ') + ")";
}

bool IsSceneFileName(const QString& path) {
    return SceneFileExtensions().contains(QFileInfo(path).suffix().toLower());
}

namespace {

// A name as the tool shows it ('Lid\xC2\xB7\x1B', SceneImport's VisibleName)
// back to its bytes: a middle dot is a blank, \xNN a byte.
QByteArray UnescapedName(const QByteArray& shown) {
    QByteArray out;
    const QByteArray dot = "\xC2\xB7";
    for (qsizetype i = 0; i < shown.size(); ++i) {
        if (shown.mid(i, 2) == dot) {
            out += ' ';
            ++i;
        } else if (shown.mid(i, 2) == "\\x" && i + 3 < shown.size()) {
            bool ok = false;
            const int byte = shown.mid(i + 2, 2).toInt(&ok, 16);
            if (ok && (byte < 32 || byte >= 127)) {
                out += char(byte);
                i += 3;
            } else {
                out += shown[i];
            }
        } else {
            out += shown[i];
        }
    }
    return out;
}

} // namespace

QStringList OutsideFoldersOf(const QStringList& lines) {
    static const QString marker = " (--asset-root '";
    static const QString ending = "' allows it)";
    QStringList folders;
    for (const QString& line : lines) {
        const qsizetype at = line.lastIndexOf(marker);
        if (at < 0 || !line.endsWith(ending)) continue;
        const qsizetype start = at + marker.size();
        const QByteArray shown = line.mid(start, line.size() - ending.size() - start).toLocal8Bit();
        const QString folder = QString::fromLocal8Bit(UnescapedName(shown));
        if (!folder.isEmpty() && !folders.contains(folder)) folders << folder;
    }
    return folders;
}

QString DefaultSceneTool() {
    return QDir(QCoreApplication::applicationDirPath()).filePath("ostrel");
}

QString SceneFolderPrefix() {
    return "ostrel-import-";
}

namespace {

// The start time of process pid in clock ticks since boot (field 22 of
// /proc/PID/stat), which tells it apart from a later process given the same
// id; empty when there is no such process.
std::optional<unsigned long long> StartTimeOf(long pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name (field 2) is in parentheses and may hold anything.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    for (int i = 3; i <= 22; ++i)
        if (!(fields >> field)) return std::nullopt;
    try {
        return std::stoull(field);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Whether the process pid started at start still runs (a zombie has ended).
bool IsAlive(long pid, unsigned long long start) {
    if (StartTimeOf(pid) != start) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    return close == std::string::npos || text.compare(close, 3, ") Z") != 0;
}

} // namespace

QString OwnProcessStamp() {
    const std::optional<unsigned long long> start = StartTimeOf(::getpid());
    return QString("%1-%2").arg(::getpid()).arg(start.value_or(0));
}

int RemoveAbandonedSceneFolders(const QString& folder) {
    namespace fs = std::filesystem;
    const std::string prefix = SceneFolderPrefix().toStdString();
    int removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder.toStdString(), ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(prefix)) continue;
        // PID-START-XXXXXX; names of another shape are not ours to judge.
        long pid = 0;
        unsigned long long start = 0;
        char tail[16] = {};
        if (std::sscanf(name.c_str() + prefix.size(), "%ld-%llu-%15s", &pid, &start, tail) != 3 ||
            pid <= 0 || std::strlen(tail) != 6)
            continue;
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
            info.st_uid != ::geteuid())
            continue;
        if (IsAlive(pid, start)) continue;
        std::error_code removeError;
        fs::remove_all(it->path(), removeError);
        if (!removeError) ++removed;
    }
    return removed;
}

TSceneImportProcess::TSceneImportProcess(QString tool) : tool_(std::move(tool)) {}

TSceneImportProcess::~TSceneImportProcess() {
    Cancel();
}

void TSceneImportProcess::Cancel() {
    if (!running_) return;
    cancelled_ = true;
    if (kill_) kill_();
}

namespace {

// At most this much of what the child prints is kept: a child gone wrong may
// print without end.
constexpr qsizetype KeptOutputBytes = 64 * 1024;

void Keep(QByteArray& kept, const QByteArray& more) {
    if (kept.size() < KeptOutputBytes) kept += more.left(KeptOutputBytes - kept.size());
}

// What the tool printed, a line each, without its program and warning
// prefixes.
QStringList MessageLines(const QByteArray& output) {
    QStringList lines;
    for (QString line : QString::fromLocal8Bit(output).split('\n', Qt::SkipEmptyParts)) {
        if (line.startsWith("ostrel: ")) line.remove(0, 8);
        if (line.startsWith("warning: ")) line.remove(0, 9);
        lines << line.trimmed();
    }
    return lines;
}

// The tool's reason for a failed import: the lines after its own headline
// ("Can't import this model"), which the editor says itself.
QStringList FailureLines(const QByteArray& output) {
    QStringList lines = MessageLines(output);
    if (lines.size() > 1 && lines.front().startsWith("Can't ")) lines.removeFirst();
    return lines;
}

QString SignalName(int signal) {
    const char* name = strsignal(signal);
    return name != nullptr ? QString::fromLocal8Bit(name) : QString("signal %1").arg(signal);
}

} // namespace

TSceneConversion TSceneImportProcess::Run(const QString& scene, const TSceneLimits& limits,
                                          const QStringList& assetRoots,
                                          const QStringList& options) {
    TSceneConversion result;
    result.AssetRoots = assetRoots;
    if (running_) {
        result.Error = "another import is still running";
        return result;
    }
    RemoveAbandonedSceneFolders(QDir::tempPath());
    result.Folder = std::make_shared<QTemporaryDir>(
        QDir::temp().filePath(SceneFolderPrefix() + OwnProcessStamp() + "-XXXXXX"));
    if (!result.Folder->isValid()) {
        result.Error = "cannot make a temporary folder: " + result.Folder->errorString();
        result.Folder.reset();
        return result;
    }
    result.ModelPath = result.Folder->filePath("model.pmf");

    QProcess child;
    child.setProgram(tool_);
    // Absolute: a scene whose name starts with '-' stays a file name. The
    // child keeps its own time, a second past the editor's: it ends by
    // itself should the editor be stopped or gone.
    const int childSeconds = std::max(1, (limits.TimeoutMs + 999) / 1000 + 1);
    QStringList arguments{"convert", QFileInfo(scene).absoluteFilePath(), result.ModelPath,
                          "--timeout", QString::number(childSeconds)};
    for (const QString& root : assetRoots)
        arguments << "--asset-root" << root;
    arguments << options;
    child.setArguments(arguments);
    child.setWorkingDirectory(result.Folder->path());
    child.setStandardInputFile(QProcess::nullDevice());
    // What the tool reports on success ("SCENE -> OUT") says nothing new.
    child.setStandardOutputFile(QProcess::nullDevice());
    const uint64_t addressSpace = limits.AddressSpaceBytes;
    const pid_t editor = ::getpid();
    child.setChildProcessModifier([addressSpace, editor] {
        // Only async-signal-safe calls here: this runs between fork and exec.
        // The child ends with the editor (SIGTERM lets the tool remove its
        // temporary files), also when the editor is gone before this line.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != editor) ::_exit(1);
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
#if !defined(__SANITIZE_ADDRESS__)
        if (addressSpace > 0) {
            const rlimit space{rlim_t(addressSpace), rlim_t(addressSpace)};
            setrlimit(RLIMIT_AS, &space);
        }
#else
        (void)addressSpace;
#endif
    });

    QByteArray err;
    QEventLoop loop;
    bool timedOut = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&child, &QProcess::readyReadStandardError,
                     [&] { Keep(err, child.readAllStandardError()); });
    QObject::connect(&child, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&child, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) loop.quit();
    });
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        child.kill();
    });

    running_ = true;
    cancelled_ = false;
    kill_ = [&child] { child.kill(); };
    child.start();
    if (child.waitForStarted(-1)) {
        deadline.start(limits.TimeoutMs);
        if (Started) Started(child.processId());
        if (cancelled_) child.kill(); // asked for by Started itself
        if (child.state() != QProcess::NotRunning) loop.exec();
    }
    kill_ = nullptr;
    running_ = false;
    deadline.stop();
    Keep(err, child.readAllStandardError());

    if (child.error() == QProcess::FailedToStart) {
        result.Error = "the importer (" + tool_ + ") could not be started: " + child.errorString();
    } else if (cancelled_) {
        result.Cancelled = true;
    } else if (timedOut) {
        result.Error = QString("the importer took longer than %1 s and was stopped")
                           .arg(limits.TimeoutMs / 1000.0);
    } else if (child.exitStatus() == QProcess::CrashExit) {
        // Qt gives the signal that ended the child as its exit code.
        result.Error = QString("the importer ended with signal %1 (%2)")
                           .arg(child.exitCode())
                           .arg(SignalName(child.exitCode()));
    } else if (child.exitCode() != 0) {
        const QStringList lines = FailureLines(err);
        result.Error = lines.isEmpty()
                           ? QString("the importer failed (exit code %1)").arg(child.exitCode())
                           : lines.join('\n');
    } else if (!QFileInfo(result.ModelPath).isFile()) {
        result.Error = "the importer wrote no model";
    } else {
        result.Ok = true;
        result.Warnings = MessageLines(err);
    }
    result.OutsideFolders = OutsideFoldersOf(MessageLines(err));
    if (!result.Ok) result.Folder.reset();
    return result;
}
