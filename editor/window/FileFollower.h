// FileFollower: Follow File Changes. Watches the model's file, its folder
// and its texture, and once a change has settled (the files still for
// SettleMs, so that an exporter writing in several steps is not read
// half-way) says so through Settled; the caller then asks TakeChange
// whether the files really differ from what was read last.
//
// What a file looked like is its stamp: whether it exists, its identity
// (device, inode: a file replaced by a rename is another file), size and
// times. The watch on a replaced file ends with it, so TakeChange watches
// the files anew.
//
// Qt Core only (QFileSystemWatcher, QTimer); lives in the thread that made
// it, whose event loop delivers the changes.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>

class QFileSystemWatcher;
class QTimer;

// What a followed file looked like when last seen.
struct FileStamp {
    bool Exists = false;
    dev_t Device = 0;
    ino_t Inode = 0;
    off_t Size = 0;
    int64_t ModifiedNs = 0;
    int64_t ChangedNs = 0;
    bool operator==(const FileStamp&) const = default;
};

// The files a followed model is read from: its own, and the texture found
// for it (its name too, since another file can take its place).
struct FollowedFiles {
    FileStamp Model;
    std::string TextureFile; // empty when none was found
    FileStamp Texture;
    bool operator==(const FollowedFiles&) const = default;
};

FileStamp StampOf(const std::string& path);
// The stamps of modelFile and of the texture found for it now.
FollowedFiles FollowedFilesOf(const QString& modelFile);

// How long a followed file must stay unchanged before it is read.
inline constexpr int FollowSettleMs = 300;

class TFileFollower : public QObject {
  public:
    explicit TFileFollower(QObject* parent = nullptr);

    // Runs out SettleMs after the last change seen; then Settled is called.
    QTimer* SettleTimer() const { return settle_; }
    // The watcher while following, else null.
    QFileSystemWatcher* Watcher() const { return watcher_; }
    std::function<void()> Settled;

    // Follows modelFile (absolute); an empty one stops following (the
    // watcher goes, the settle timer stops).
    void Follow(const QString& modelFile);
    bool Following() const { return watcher_ != nullptr; }

    // After a read of the files as they were at `seen` (taken before the
    // read): when they differed from what was followed, the change is
    // looked at once the settle time has passed.
    void ReadAt(const FollowedFiles& seen);

    // When the settle time ran out: watches the files again and says
    // whether they differ from what was seen last (taking the change).
    bool TakeChange();
    // The files (absolute) that the last TakeChange found changed: the
    // model's, its texture's, or both.
    const QStringList& ChangedFiles() const { return changed_; }

  private:
    void Watch();

    QTimer* settle_ = nullptr;
    QFileSystemWatcher* watcher_ = nullptr;
    QString modelFile_;
    FollowedFiles seen_; // the followed files as last looked at
    QStringList changed_;
};
