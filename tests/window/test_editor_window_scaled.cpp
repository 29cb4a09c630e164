// The editor's window on displays of several scales (the process's scale is
// given by --display-scale, see qt_test_main.cpp): the view's area in device
// pixels, with the panel and status bar's covered height scaled too, so the
// picture is the scene of scale 1, only finer.
#include "Scene.h"
#include "Unit1.h"
#include "l_model.h"
#include "silent_dialogs.h"

#include <QApplication>
#include <QLabel>
#include <QMenuBar>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

// Nobody answers: the tests ask nothing (a scene's placement is taken as it is offered).
class ScaledTestDialogs : public SilentDialogs {
  public:
    bool AskScenePlacement(QWidget*, const QString&, const QString&, ModelPlacement&) override {
        return true;
    }
};

struct TScaledArea {
    double Scale;
    int Width, Height, SurfaceBottom, Covered;
};

// The start-up window, 632 x 434 logical pixels of client area with the view
// the 344 above the panel and status bar.
const TScaledArea Expected[] = {
    {1.0, 632, 434, 90, 90},
    {1.5, 948, 651, 135, 135},
    {2.0, 1264, 868, 180, 180},
};

} // namespace

TEST(EditorWindowScaled, TheViewsAreaCountsDevicePixelsAndScalesTheCoveredHeight) {
    QApplication::setQuitOnLastWindowClosed(false);
    ScaledTestDialogs dialogs;
    StillCursor cursor;
    auto form = std::make_unique<TForm1>(dialogs, cursor);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form->View));
    ASSERT_TRUE(form->HasGL());

    const double scale = form->View->devicePixelRatio();
    const TScaledArea* expected = nullptr;
    for (const TScaledArea& e : Expected)
        if (std::abs(e.Scale - scale) < 1e-9) expected = &e;
    ASSERT_NE(expected, nullptr) << "no expectations for scale " << scale;

    ASSERT_EQ(form->width(), 632);
    ASSERT_EQ(form->height() - form->MainMenu1->height(), 434);
    ASSERT_EQ(form->View->height(), 344);
    const TSceneArea area = form->SceneArea();
    EXPECT_EQ(area.ClientWidth, expected->Width);
    EXPECT_EQ(area.ClientHeight, expected->Height);
    EXPECT_EQ(area.SurfaceBottom, expected->SurfaceBottom);
    EXPECT_EQ(area.CoveredHeight, expected->Covered);
    // The surface is the part of the client area above the covered height.
    EXPECT_EQ(area.ClientHeight - area.SurfaceBottom,
              static_cast<int>(std::lround(form->View->height() * scale)));

    // Frame Model frames for the visible part of this area: a small model
    // at the origin fits, and is said to.
    form->FrameModel1->trigger();
    EXPECT_EQ(form->ViewNoticePanel->text(), "");
    form.reset();
}
