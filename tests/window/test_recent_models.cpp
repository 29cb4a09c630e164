// Model > Open Recent's memory without a window: the settings file, the
// order, the limit and files that are gone.
#include "RecentModels.h"

#include "file_test.h"

#include <QSettings>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

class RecentModels : public TFileTest {
  protected:
    RecentModels() : TFileTest("recent-models") {}
    // Q turns a name into its path inside the scratch folder, and the settings ini sits there too.
    QString Q(const std::string& name) const { return QString::fromStdString(Path(name)); }
    QString Settings() const { return Q("settings.ini"); }
};

// Ten files go in and at most RecentModelCount stay. Once m5 moves to the front, the list is m5,
// 9, 8, 7, 6, 4, 3, 2, and m0 and m1 drop out.
TEST_F(RecentModels, NewestFirstEachOnceAtMostEightAndKeptBetweenRuns) {
    {
        TRecentModels recent(Settings());
        EXPECT_TRUE(recent.List().isEmpty());
        for (int i = 0; i < 10; ++i)
            recent.Remember(Q(Write("m" + std::to_string(i) + ".oxm", "x")));
        recent.Remember(Q("m5.oxm")); // again: to the front, once
        QStringList expected{Q("m5.oxm")};
        for (int i = 9; i >= 2; --i)
            if (i != 5) expected << Q("m" + std::to_string(i) + ".oxm");
        EXPECT_EQ(recent.List(), expected);
        EXPECT_EQ(recent.List().size(), RecentModelCount);
    }
    // Another run reads the same file.
    TRecentModels again(Settings());
    EXPECT_EQ(again.List().front(), Q("m5.oxm"));
    EXPECT_EQ(again.List().size(), RecentModelCount);
}

TEST_F(RecentModels, FilesGoneLeaveTheListAndTheSettings) {
    TRecentModels recent(Settings());
    recent.Remember(Q(Write("a.oxm", "x")));
    recent.Remember(Q(Write("b.oxm", "x")));
    // After a.oxm is deleted, List drops it and the "RecentModels" key in the ini file loses it as
    // well.
    std::filesystem::remove(Path("a.oxm"));
    EXPECT_EQ(recent.List(), QStringList{Q("b.oxm")});
    const QSettings file(Settings(), QSettings::IniFormat);
    EXPECT_EQ(file.value("RecentModels").toStringList(), QStringList{Q("b.oxm")});
}

} // namespace
