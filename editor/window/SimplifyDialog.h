// SimplifyDialog: Model > Simplify..., a small window-modal dialog over the
// main window: a ratio slider (the share of the triangles to keep, 1 to 100 %)
// whose value is previewed live in the view, the triangles kept and the error
// reached (the largest over the meshes, as a share of each mesh's size), and
// Apply and Cancel.
//
// It works on the meshes it is given (the selected ones, or all) of the
// program's one Model with ModelSimplify's default error bound. The preview
// puts the simplified geometry into the model directly (ReplaceMeshGeometry)
// and asks the window to draw; Cancel, closing the dialog and Apply all put
// the original geometry back first, so that the model is exactly as it was
// when the dialog closes. On Apply the dialog is accepted and Result() holds
// the chosen geometry, which the window hands to its one function for a
// change of geometry (TForm1::ApplyMeshGeometry), so an undo sees one change
// from the original to the result.
//
// The model must stay loaded and keep its meshes while the dialog is open
// (the window's commands that replace the model wait then: the dialog is
// modal); a window destroyed with the dialog open frees Model first, and the
// dialog then leaves it alone. The redraw call is the window's; it must
// outlive the dialog.
#pragma once

#include "ModelSimplify.h"

#include <QDialog>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

class QLabel;
class QPushButton;
class QSlider;
class QTimer;

class TSimplifyDialog : public QDialog {
  public:
    // meshes: the indices of the meshes to simplify (all when empty).
    TSimplifyDialog(QWidget* parent, std::vector<int32_t> meshes, std::function<void()> redraw);
    ~TSimplifyDialog() override;

    // The slider's value in percent, 1 to 100 (50 at first); setting it
    // previews that ratio at once.
    int Percent() const;
    void SetPercent(int percent);
    // The triangles the preview shows of the dialog's meshes, of how many, and
    // the largest error reached.
    int64_t PreviewTriangles() const { return previewTriangles_; }
    int64_t SourceTriangles() const { return sourceTriangles_; }
    double PreviewError() const { return previewError_; }
    // After Apply: the geometry chosen, by mesh index (moved out).
    std::vector<std::pair<int, MeshGeometry>> Result() { return std::move(result_); }

    QSlider* Slider = nullptr;
    QLabel* RatioLabel = nullptr;
    QLabel* CountLabel = nullptr;
    QPushButton* ApplyButton = nullptr;
    QPushButton* CancelButton = nullptr;

    void done(int result) override;

  private:
    // Simplifies the meshes' originals to the slider's ratio and shows it.
    void Preview();
    // Puts the originals back into the model (once).
    void RestoreOriginals();

    TModel* model_; // the program's Model when the dialog opened
    std::vector<int32_t> meshes_;
    std::function<void()> redraw_;
    std::vector<std::pair<int, MeshGeometry>> originals_; // while a preview is shown
    std::vector<std::pair<int, MeshGeometry>> result_;
    std::vector<TMesh> sources_; // the originals, as meshes for SimplifiedGeometry
    QTimer* pending_ = nullptr;  // the slider's moves, one preview a moment after them
    int64_t previewTriangles_ = 0, sourceTriangles_ = 0;
    double previewError_ = 0;
};
