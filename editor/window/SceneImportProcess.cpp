#include "SceneImportProcess.h"

#include "SceneImport.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cstring>
#include <sys/resource.h>

const QStringList& SceneFileExtensions() {
    // SceneImport's list, without the dots.
    static const QStringList extensions = [] {
        QStringList list;
        for (const char* extension : SceneExtensions)
            list << QString::fromLatin1(extension + 1);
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

QString DefaultSceneTool() {
    return QDir(QCoreApplication::applicationDirPath()).filePath("ostrel");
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

TSceneConversion TSceneImportProcess::Run(const QString& scene, const TSceneLimits& limits) {
    TSceneConversion result;
    if (running_) {
        result.Error = "another import is still running";
        return result;
    }
    result.Folder = std::make_shared<QTemporaryDir>(QDir::temp().filePath("ostrel-import-XXXXXX"));
    if (!result.Folder->isValid()) {
        result.Error = "cannot make a temporary folder: " + result.Folder->errorString();
        result.Folder.reset();
        return result;
    }
    result.ModelPath = result.Folder->filePath("model.pmf");

    QProcess child;
    child.setProgram(tool_);
    // Absolute: a scene whose name starts with '-' stays a file name.
    child.setArguments({"convert", QFileInfo(scene).absoluteFilePath(), result.ModelPath});
    child.setWorkingDirectory(result.Folder->path());
    child.setStandardInputFile(QProcess::nullDevice());
    // What the tool reports on success ("SCENE -> OUT") says nothing new.
    child.setStandardOutputFile(QProcess::nullDevice());
    const uint64_t addressSpace = limits.AddressSpaceBytes;
    child.setChildProcessModifier([addressSpace] {
        // Only async-signal-safe calls here: this runs between fork and exec.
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
    if (!result.Ok) result.Folder.reset();
    return result;
}
