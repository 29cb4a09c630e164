/*
 * Previews mesh simplification live by writing simplified geometry straight into the shared model,
 * then swapping the originals back when the dialog closes. The constructor copies each chosen
 * mesh's vertices, faces and texture data into sources_, so every preview starts from the
 * originals and never from an earlier preview. Preview swaps geometry in through
 * ReplaceMeshGeometry and keeps only the first swap's return as originals_. done and the
 * destructor both go through RestoreOriginals, which swaps the originals back and, on Apply, keeps
 * the swapped-out preview as the result.
 */
#include "SimplifyDialog.h"

#include "l_model.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

TSimplifyDialog::TSimplifyDialog(QWidget* parent, std::vector<int32_t> meshes,
                                 std::function<void()> redraw)
    : QDialog(parent), model_(Model), meshes_(std::move(meshes)), redraw_(std::move(redraw)) {
    setObjectName("SimplifyDialog");
    setWindowTitle("Simplify");
    setWindowModality(Qt::WindowModal);
    if (meshes_.empty())
        for (int32_t i = 0; i < Model->MeshCount; ++i)
            meshes_.push_back(i);
    for (const int32_t m : meshes_) {
        TMesh source;
        const TMesh& mesh = Model->Meshes[m];
        source.Vertices = mesh.Vertices;
        source.Faces = mesh.Faces;
        source.TexCoords = mesh.TexCoords;
        source.TexFaces = mesh.TexFaces;
        sourceTriangles_ += mesh.FaceCount;
        sources_.push_back(std::move(source));
    }

    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    auto* title =
        new QLabel(meshes_.size() == size_t(Model->MeshCount)
                       ? QString("Keep of every mesh's triangles:")
                       : QString("Keep of the %1 selected meshes' triangles:").arg(meshes_.size()));
    layout->addWidget(title);
    Slider = new QSlider(Qt::Horizontal);
    Slider->setObjectName("RatioSlider");
    Slider->setRange(1, 100);
    Slider->setValue(50);
    Slider->setPageStep(10);
    Slider->setMinimumWidth(240);
    RatioLabel = new QLabel;
    RatioLabel->setObjectName("RatioLabel");
    RatioLabel->setMinimumWidth(RatioLabel->fontMetrics().horizontalAdvance("100 %") + 8);
    row->addWidget(Slider);
    row->addWidget(RatioLabel);
    layout->addLayout(row);
    CountLabel = new QLabel;
    CountLabel->setObjectName("CountLabel");
    layout->addWidget(CountLabel);
    auto* buttons = new QDialogButtonBox;
    ApplyButton = buttons->addButton("Apply", QDialogButtonBox::AcceptRole);
    ApplyButton->setObjectName("ApplyButton");
    CancelButton = buttons->addButton(QDialogButtonBox::Cancel);
    CancelButton->setObjectName("CancelButton");
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // A drag moves the slider many times a second: the preview follows a moment later.
    pending_ = new QTimer(this);
    pending_->setSingleShot(true);
    pending_->setInterval(60);
    connect(pending_, &QTimer::timeout, this, [this] { Preview(); });
    connect(Slider, &QSlider::valueChanged, this, [this](int value) {
        RatioLabel->setText(QString("%1 %").arg(value));
        pending_->start();
    });
    RatioLabel->setText(QString("%1 %").arg(Slider->value()));
    // A first preview at 50 % runs before the dialog is shown, so originals_ is filled from the
    // start.
    Preview();
}

TSimplifyDialog::~TSimplifyDialog() {
    RestoreOriginals();
}

int TSimplifyDialog::Percent() const {
    return Slider->value();
}

void TSimplifyDialog::SetPercent(int percent) {
    // Stopping the timer drops a preview the valueChanged handler may have queued, and the direct
    // call shows the new ratio at once. Preview still runs even when the value is unchanged and no
    // valueChanged fires.
    Slider->setValue(std::clamp(percent, 1, 100));
    pending_->stop();
    Preview();
}

void TSimplifyDialog::Preview() {
    SimplifyOptions options;
    options.Ratio = Slider->value() / 100.0;
    std::vector<std::pair<int, MeshGeometry>> preview;
    previewTriangles_ = 0;
    previewError_ = 0;
    bool stoppedShort = false;
    for (size_t i = 0; i < meshes_.size(); ++i) {
        auto [g, report] = SimplifiedGeometry(sources_[i], options);
        previewTriangles_ += report.FacesAfter;
        previewError_ = std::max(previewError_, report.Error);
        stoppedShort = stoppedShort || !report.ReachedRatio;
        preview.emplace_back(meshes_[i], std::move(g));
    }
    std::vector<std::pair<int, MeshGeometry>> replaced =
        ReplaceMeshGeometry(*model_, std::move(preview));
    // Only the first replacement returns the true originals. Later ones return earlier previews,
    // which are dropped here.
    if (originals_.empty()) originals_ = std::move(replaced);
    // QString::arg has no escape, so in "%%4" only "%4" is replaced. This leaves a literal percent
    // sign after the error, as in "error 1.25 %".
    CountLabel->setText(QString("Triangles: %1 of %2, error %3 %%4")
                            .arg(previewTriangles_)
                            .arg(sourceTriangles_)
                            .arg(previewError_ * 100, 0, 'f', 2)
                            .arg(stoppedShort ? " (some meshes stop short within the bound)" : ""));
    if (redraw_) redraw_();
}

void TSimplifyDialog::RestoreOriginals() {
    // A window that goes away with the dialog open has freed its model first.
    if (originals_.empty() || Model != model_) return;
    std::vector<std::pair<int, MeshGeometry>> shown =
        ReplaceMeshGeometry(*model_, std::move(originals_));
    originals_.clear();
    // The model is restored either way. On Apply, the geometry just swapped out is the accepted
    // preview, kept for Result.
    if (result() == QDialog::Accepted) result_ = std::move(shown);
}

void TSimplifyDialog::done(int result) {
    // Apply takes what the slider says, even a moment after a move.
    if (pending_->isActive() && result == QDialog::Accepted) Preview();
    pending_->stop();
    // The result is set before RestoreOriginals runs, because it reads result() to decide whether
    // to keep the preview.
    setResult(result);
    RestoreOriginals();
    if (redraw_) redraw_();
    QDialog::done(result);
}
