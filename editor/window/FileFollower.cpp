/*
 * Stamps the followed model and its texture with stat and drives their watch. Any file-system
 * change restarts the single-shot settle timer, whose timeout calls Settled; TakeChange then
 * rebuilds the watch and compares fresh stamps with the last ones seen. ReadAt lets the caller
 * record the stamps it read at, restarting the timer when they differ. Follow with an empty name
 * drops the watcher, which ReadAt and TakeChange check before acting.
 */
#include "FileFollower.h"

#include "ModelDocument.h"
#include "ModelTexture.h"

#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QStringList>
#include <QTimer>

#include <sys/stat.h>

FileStamp StampOf(const std::string& path) {
    FileStamp stamp;
    struct stat info;
    // An empty path, or one stat cannot read, gives the default stamp with Exists false and every
    // field zero, so two missing files compare equal.
    if (path.empty() || ::stat(path.c_str(), &info) != 0) return stamp;
    stamp.Exists = true;
    stamp.Device = info.st_dev;
    stamp.Inode = info.st_ino;
    stamp.Size = info.st_size;
    // Seconds and nanoseconds in one count: 2 s and 500 ns give 2000000500.
    stamp.ModifiedNs = int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    stamp.ChangedNs = int64_t(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
    return stamp;
}

FollowedFiles FollowedFilesOf(const QString& modelFile) {
    FollowedFiles files;
    const std::string model = LocalPath(modelFile);
    files.Model = StampOf(model);
    // The texture's name is kept too, so another texture taking its place shows as a change even
    // when the stamps match.
    files.TextureFile = FindModelTexture(model);
    files.Texture = StampOf(files.TextureFile);
    return files;
}

TFileFollower::TFileFollower(QObject* parent) : QObject(parent) {
    settle_ = new QTimer(this);
    settle_->setSingleShot(true);
    settle_->setInterval(FollowSettleMs);
    connect(settle_, &QTimer::timeout, this, [this] {
        if (Settled) Settled();
    });
}

void TFileFollower::Follow(const QString& modelFile) {
    modelFile_ = modelFile;
    if (modelFile_.isEmpty()) {
        settle_->stop();
        seen_ = {};
        delete watcher_;
        watcher_ = nullptr;
        return;
    }
    if (watcher_ == nullptr) {
        watcher_ = new QFileSystemWatcher(this);
        watcher_->setObjectName("FileWatcher1");
        // Every change restarts the settle time.
        connect(watcher_, &QFileSystemWatcher::fileChanged, settle_, qOverload<>(&QTimer::start));
        connect(watcher_, &QFileSystemWatcher::directoryChanged, settle_,
                qOverload<>(&QTimer::start));
    }
    Watch();
}

void TFileFollower::Watch() {
    // The files and their folder, where a file replaced by a rename (as
    // exporters and the atomic write do) or a texture added shows; the
    // watch on a replaced file ends with it, so the list is made anew.
    const QStringList watched = watcher_->files() + watcher_->directories();
    if (!watched.isEmpty()) watcher_->removePaths(watched);
    QStringList paths{modelFile_, QFileInfo(modelFile_).absolutePath()};
    const std::string texture = FindModelTexture(LocalPath(modelFile_));
    if (!texture.empty()) paths << QFile::decodeName(texture.c_str());
    QStringList existing;
    for (const QString& path : paths)
        if (QFileInfo::exists(path)) existing << path;
    if (!existing.isEmpty()) watcher_->addPaths(existing);
    // seen_ is restamped on every Watch, so TakeChange compares against the stamps held just
    // before it.
    seen_ = FollowedFilesOf(modelFile_);
}

void TFileFollower::ReadAt(const FollowedFiles& seen) {
    // Stamps equal to the ones held start no timer, so reading unchanged files triggers no later
    // look.
    if (watcher_ == nullptr || seen_ == seen) return;
    seen_ = seen;
    settle_->start();
}

bool TFileFollower::TakeChange() {
    if (watcher_ == nullptr) return false;
    const FollowedFiles before = seen_;
    Watch(); // watches again what a rename replaced
    changed_.clear();
    if (seen_.Model != before.Model) changed_ << modelFile_;
    if (seen_.TextureFile != before.TextureFile || seen_.Texture != before.Texture) {
        // A texture that is no longer found is reported under its old name.
        const std::string& texture =
            seen_.TextureFile.empty() ? before.TextureFile : seen_.TextureFile;
        if (!texture.empty()) changed_ << QFile::decodeName(texture.c_str());
    }
    // True as well when only the texture's name changed.
    return seen_ != before;
}
