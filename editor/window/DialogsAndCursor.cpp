/*
 * Carries out the window's dialogs and cursor with Qt's own widgets. Each dialog method builds or
 * calls a modal box, runs it to its end with exec, and turns the user's choice into the
 * interface's answer: a TAnswer, or a bool with the file name or placement written back only on
 * acceptance. The open and save dialogs share Configure, which applies a TFileDialog's title,
 * filters, suffix and starting folder before each sets its own mode. The cursor methods pass
 * straight through to QCursor and to the view window's cursor.
 */
#include "DialogsAndCursor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSpacerItem>
#include <QWidget>
#include <QWindow>

#include <algorithm>

TAnswer QtUserDialogs::AskYesNoCancel(QWidget* owner, const QString& text, const QString& caption,
                                      TAnswer preferred) {
    // The preferred answer becomes the default button, so Return gives it; any result other than
    // Yes or No, Escape or closing the box included, comes back as Cancel.
    const QMessageBox::StandardButton button = QMessageBox::question(
        owner, caption, text, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
        preferred == TAnswer::Yes  ? QMessageBox::Yes
        : preferred == TAnswer::No ? QMessageBox::No
                                   : QMessageBox::Cancel);
    if (button == QMessageBox::Yes) return TAnswer::Yes;
    if (button == QMessageBox::No) return TAnswer::No;
    return TAnswer::Cancel;
}

// A message box wide enough for the longest word of its texts (a path,
// say), so that none is broken in the middle, up to most of the screen.
static void WidenForLongWords(QMessageBox& box, const QStringList& texts) {
    // Every whitespace-separated word of every text is measured in the box's own font; a path
    // without spaces counts as one word.
    const QFontMetrics metrics(box.font());
    int longest = 0;
    for (const QString& text : texts)
        for (const QString& word : text.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts))
            longest = std::max(longest, metrics.horizontalAdvance(word));
    const QScreen* screen = box.screen();
    // The cap is three quarters of the screen's available width, or 900 pixels when the box has no
    // screen.
    const int most = screen != nullptr ? screen->availableGeometry().width() * 3 / 4 : 900;
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    // Nothing is widened when the layout is not a grid or no text holds a word.
    if (grid == nullptr || longest == 0) return;
    // Beside the icon's column: the texts' own width, plus their margins
    // and the columns' spacing.
    const int width = std::min(most, longest + 6 * metrics.averageCharWidth());
    // A zero-high spacer in a new bottom row, spanning every column but the first (the icon's),
    // holds the text columns at least that wide without adding height.
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                  grid->rowCount(), 1, 1, grid->columnCount() - 1);
}

void QtUserDialogs::ShowError(QWidget* owner, const QString& text, const QString& caption,
                              const QString& detail) {
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok, owner);
    // The detail shows under the main text; an empty one adds nothing, and both are measured for
    // the widening.
    if (!detail.isEmpty()) box.setInformativeText(detail);
    WidenForLongWords(box, {text, detail});
    box.exec();
}

void QtUserDialogs::ShowAbout(QWidget* owner, const QString& caption, const QString& text) {
    QMessageBox::about(owner, caption, text);
}

static void Configure(QFileDialog& box, const TFileDialog& dialog) {
    if (!dialog.Title.isEmpty()) box.setWindowTitle(dialog.Title);
    // Each part of the filter string between ";;" becomes a name filter of its own.
    box.setNameFilters(dialog.Filter.split(";;"));
    box.setDefaultSuffix(dialog.DefaultExtension);
    // The dialog asks nothing before an existing file is chosen for saving.
    box.setOption(QFileDialog::DontConfirmOverwrite, true);
    box.setOption(QFileDialog::ReadOnly, false);
    // The dialog opens in the folder of the file it proposes.
    if (!dialog.Directory.isEmpty()) box.setDirectory(dialog.Directory);
    if (!dialog.FileName.isEmpty()) {
        const QFileInfo file(dialog.FileName);
        // An absolute FileName overrides Directory: its folder becomes the starting folder and
        // only its name is preselected; a relative one is preselected as it stands.
        if (file.isAbsolute()) box.setDirectory(file.absolutePath());
        box.selectFile(file.isAbsolute() ? file.fileName() : dialog.FileName);
    }
}

bool QtUserDialogs::RunOpenDialog(QWidget* owner, TFileDialog& dialog) {
    QFileDialog box(owner);
    Configure(box, dialog);
    box.setAcceptMode(QFileDialog::AcceptOpen);
    box.setFileMode(dialog.FileMustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    // Cancelled, or accepted with nothing selected: false, and dialog.FileName stays as it was.
    if (box.exec() != QDialog::Accepted || box.selectedFiles().isEmpty()) return false;
    // Only the first selected file is taken.
    dialog.FileName = box.selectedFiles().first();
    return true;
}

bool QtUserDialogs::RunSaveDialog(QWidget* owner, TFileDialog& dialog) {
    QFileDialog box(owner);
    Configure(box, dialog);
    box.setAcceptMode(QFileDialog::AcceptSave);
    box.setFileMode(QFileDialog::AnyFile);
    if (box.exec() != QDialog::Accepted || box.selectedFiles().isEmpty()) return false;
    dialog.FileName = box.selectedFiles().first();
    return true;
}

bool QtUserDialogs::AskScenePlacement(QWidget* owner, const QString& scene,
                                      const QString& sourceSize, ModelPlacement& placement) {
    QDialog box(owner);
    box.setObjectName("ScenePlacementDialog");
    box.setWindowTitle("Import Scene");
    // The form and every widget added to it belong to the box, which lives on the stack, so they
    // go when the function returns; their values are read before that.
    auto* form = new QFormLayout(&box);
    form->addRow(new QLabel("Units, axes and place of " + scene + ":"));
    form->addRow("Size in its units:",
                 new QLabel(sourceSize.isEmpty() ? "not known yet (known after its first import)"
                                                 : sourceSize));
    auto* up = new QComboBox;
    up->setObjectName("UpAxis");
    up->addItems({"Y (as the game)", "Z (turned to Y)"});
    up->setCurrentIndex(placement.Up == UpAxis::Z ? 1 : 0);
    form->addRow("&Up axis:", up);
    auto* fit = new QCheckBox("&Fit to a size");
    fit->setObjectName("Fit");
    // Fitting starts checked only for a positive FitSize; otherwise the size box proposes 50.
    fit->setChecked(placement.FitSize > 0);
    auto* size = new QDoubleSpinBox;
    size->setObjectName("FitSize");
    size->setRange(0.001, 1e6);
    size->setDecimals(3);
    size->setValue(placement.FitSize > 0 ? placement.FitSize : 50);
    form->addRow(fit, size);
    auto* scale = new QDoubleSpinBox;
    scale->setObjectName("Scale");
    scale->setRange(1e-6, 1e6);
    scale->setDecimals(6);
    scale->setValue(placement.Scale);
    form->addRow("&Scale:", scale);
    // Fit and Scale exclude each other: only one of the two spin boxes is enabled. Called once now
    // so the starting state shows, and again on each toggle.
    const auto showFit = [size, scale, fit] {
        size->setEnabled(fit->isChecked());
        scale->setEnabled(!fit->isChecked());
    };
    QObject::connect(fit, &QCheckBox::toggled, &box, showFit);
    showFit();
    auto* center = new QComboBox;
    center->setObjectName("Center");
    center->addItems({"As it is", "Centred on the origin", "Centred, on the ground"});
    // The items' order must match CenterRule's values: the index is cast to and from the rule.
    center->setCurrentIndex(int(placement.Center));
    form->addRow("&Place:", center);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setText("&Import");
    QObject::connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &box, &QDialog::reject);
    form->addRow(buttons);
    if (box.exec() != QDialog::Accepted) return false;
    // Starting from a default placement, only the chosen one of FitSize and Scale is set; the
    // other keeps its default.
    placement = ModelPlacement();
    placement.Up = up->currentIndex() == 1 ? UpAxis::Z : UpAxis::Y;
    if (fit->isChecked())
        placement.FitSize = size->value();
    else
        placement.Scale = scale->value();
    placement.Center = static_cast<CenterRule>(center->currentIndex());
    return true;
}

QPoint QtScreenCursor::Pos() const {
    return QCursor::pos();
}

void QtScreenCursor::SetPos(QPoint position) {
    QCursor::setPos(position);
}

// Hide and Restore act on view's own cursor, so the blank cursor shows only over that window.
void QtScreenCursor::Hide(QWindow* view) {
    view->setCursor(Qt::BlankCursor);
}

void QtScreenCursor::Restore(QWindow* view) {
    view->unsetCursor();
}
