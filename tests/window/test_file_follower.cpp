// Follow File Changes without a window: the stamps, the watcher and the
// settle time, on real files changed as exporters change them.
#include "FileFollower.h"

#include "file_test.h"

#include <QElapsedTimer>
#include <QFileSystemWatcher>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

class FileFollower : public TFileTest {
  protected:
    FileFollower() : TFileTest("file-follower") {}

    void SetUp() override {
        TFileTest::SetUp();
        follower_.Settled = [this] { ++settled_; };
    }
    // A new file renamed over the old one, as exporters and the atomic
    // write replace files.
    void Replace(const std::string& name, const std::string& text) {
        Write(name + ".part", text);
        fs::rename(Path(name + ".part"), Path(name));
    }
    bool WaitSettled(int count) {
        return QTest::qWaitFor([&] { return settled_ >= count; }, Deadline);
    }
    QString Q(const std::string& name) const { return QString::fromStdString(Path(name)); }

    // Long enough for a loaded machine; the waits end as soon as the
    // condition holds.
    static constexpr int Deadline = 30000;
    TFileFollower follower_;
    int settled_ = 0;
};

TEST_F(FileFollower, StampsTellFilesApartByIdentitySizeAndTime) {
    const std::string a = Write("a.oxm", "one");
    const FileStamp first = StampOf(a);
    EXPECT_TRUE(first.Exists);
    EXPECT_EQ(first.Size, 3);
    EXPECT_EQ(StampOf(a), first);
    Replace("a.oxm", "one");
    EXPECT_NE(StampOf(a), first) << "a file renamed into place is another file";
    EXPECT_FALSE(StampOf(Path("none.oxm")).Exists);
    EXPECT_FALSE(StampOf("").Exists);
    // The texture is found and stamped with the model.
    Write("a.jpg", "jpeg");
    const FollowedFiles files = FollowedFilesOf(Q("a.oxm"));
    EXPECT_EQ(files.TextureFile, Path("a.jpg"));
    EXPECT_TRUE(files.Texture.Exists);
}

TEST_F(FileFollower, AChangeSettlesOnceAndIsTakenOnce) {
    Write("car.oxm", "one");
    EXPECT_FALSE(follower_.Following());
    follower_.Follow(Q("car.oxm"));
    ASSERT_TRUE(follower_.Following());
    ASSERT_NE(follower_.Watcher(), nullptr);
    EXPECT_TRUE(follower_.Watcher()->files().contains(Q("car.oxm")));
    EXPECT_TRUE(follower_.Watcher()->directories().contains(QString::fromStdString(dir_.string())));
    EXPECT_EQ(follower_.SettleTimer()->interval(), FollowSettleMs);
    EXPECT_FALSE(follower_.TakeChange()) << "nothing changed yet";

    Replace("car.oxm", "two, longer");
    ASSERT_TRUE(WaitSettled(1));
    EXPECT_TRUE(follower_.TakeChange());
    EXPECT_FALSE(follower_.TakeChange()) << "the change was taken";
    // The replaced file is watched again: a write in place shows too.
    EXPECT_TRUE(follower_.Watcher()->files().contains(Q("car.oxm")));
    Write("car.oxm", "three");
    ASSERT_TRUE(WaitSettled(2));
    EXPECT_TRUE(follower_.TakeChange());

    // A texture that appears beside the model is a change.
    Write("car.jpg", "jpeg");
    ASSERT_TRUE(WaitSettled(3));
    EXPECT_TRUE(follower_.TakeChange());
    EXPECT_TRUE(follower_.Watcher()->files().contains(Q("car.jpg")));

    follower_.Follow(QString());
    EXPECT_FALSE(follower_.Following());
    EXPECT_EQ(follower_.Watcher(), nullptr);
    EXPECT_FALSE(follower_.SettleTimer()->isActive());
    EXPECT_FALSE(follower_.TakeChange());
}

TEST_F(FileFollower, NothingSettlesWhileWritesGoOn) {
    Write("car.oxm", "one");
    follower_.Follow(Q("car.oxm"));
    // Writes closer together than the settle time keep restarting it.
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 5; ++i) {
        Write("car.oxm", "part " + std::to_string(i));
        QTest::qWait(FollowSettleMs / 6);
        if (clock.elapsed() < FollowSettleMs) {
            EXPECT_EQ(settled_, 0);
        }
    }
    ASSERT_TRUE(WaitSettled(1));
    EXPECT_TRUE(follower_.TakeChange());
}

TEST_F(FileFollower, AReadOfFilesOtherThanFollowedStartsTheSettleTime) {
    Write("car.oxm", "one");
    follower_.Follow(Q("car.oxm"));
    follower_.SettleTimer()->setInterval(24 * 3600 * 1000); // the test ends it
    const FollowedFiles now = FollowedFilesOf(Q("car.oxm"));
    follower_.ReadAt(now);
    EXPECT_FALSE(follower_.SettleTimer()->isActive()) << "read as followed: nothing to look at";
    // The read saw the files before a change that came meanwhile.
    FollowedFiles older = now;
    older.Model.Size = 0;
    follower_.ReadAt(older);
    EXPECT_TRUE(follower_.SettleTimer()->isActive());
    EXPECT_TRUE(follower_.TakeChange());
}

} // namespace
