/*
 * Turns a validation report and a scene conversion's warnings into the Problems dock's rows and
 * summary line, and builds the dock. ProblemRowsOf formats each finding's columns,
 * SplitSceneWarning strips the file and mesh prefixes from a conversion warning, and
 * ProblemsSummary counts rows by level, all without widgets. TProblemsDock holds no model data.
 * The window sets its Rows, File and MeshChosen callbacks, and Refresh pulls rows through them
 * only while the dock is visible. The stale_ flag makes the next show rebuild the list when a
 * refresh came while it was hidden.
 */
#include "ProblemsDock.h"

#include "MeshNames.h"
#include "SceneImportProcess.h"

#include <QAction>
#include <QDockWidget>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QTreeWidget>
#include <QVBoxLayout>

std::vector<ProblemRow> ProblemRowsOf(const FileReport& report, const QStringList& sceneWarnings) {
    std::vector<ProblemRow> rows;
    for (const Finding& f : report.Findings) {
        QString mesh, line, where;
        // A finding about no mesh has a negative Mesh and leaves the mesh column empty.
        if (f.Mesh >= 0) {
            const std::string name = TrimmedMeshName(f.MeshName);
            // A mesh name as the list shows it: its bytes as Latin-1.
            mesh = QString("%1 %2").arg(f.Mesh).arg(
                QString::fromLatin1(name.data(), qsizetype(name.size())));
        }
        // A line of 0 or less means no line, leaving the column empty.
        if (f.Line > 0) line = QString::number(f.Line);
        // A byte offset replaces a line number when both are set, so a binary file's finding reads
        // "byte 40".
        if (f.Offset >= 0) line = QString("byte %1").arg(f.Offset);
        if (f.Element != ElementKind::None)
            where = QString("%1 %2").arg(ElementWords(f.Element)).arg(f.Index);
        // Any level other than Error shows as "warning"; the mesh index rides with the row for a
        // double click, and the code becomes the message column's tooltip.
        rows.push_back({QStringList{f.Level == FindingLevel::Error ? "error" : "warning", mesh,
                                    line, where, QString::fromStdString(f.Message)},
                        f.Mesh, QString::fromStdString(f.Code)});
    }
    // What the scene's conversion reported, after the model's own findings.
    for (const QString& warning : sceneWarnings) {
        const SceneWarningParts parts = SplitSceneWarning(warning);
        // Scene rows carry mesh -1 and no code, so a double click chooses no mesh and no tooltip
        // is set.
        rows.push_back(
            {QStringList{"warning", parts.Mesh, QString(), QString(), parts.Message}, -1, {}});
    }
    return rows;
}

SceneWarningParts SplitSceneWarning(const QString& warning) {
    SceneWarningParts parts;
    QString rest = warning;
    // "scene.glb: ...": the file the dock names once.
    const qsizetype colon = rest.indexOf(": ");
    // The prefix is dropped only when it names a scene file, so a message that merely contains ":
    // " keeps its text; colon > 0 ignores a leading ": ".
    if (colon > 0 && IsSceneFileName(rest.left(colon))) rest = rest.mid(colon + 2);
    // "mesh 2 'Cube' (node 'Box'): ...": the scene's mesh, in its column.
    if (rest.startsWith("mesh ")) {
        const qsizetype end = rest.indexOf(": ");
        // This needs text after "mesh " before the colon: "mesh 2 'Cube': skinned" gives end 13,
        // Mesh "2 'Cube'" and Message "skinned".
        if (end > 5) {
            parts.Mesh = rest.mid(5, end - 5);
            rest = rest.mid(end + 2);
        }
    }
    parts.Message = rest;
    return parts;
}

QString ProblemsSummary(const QString& file, const std::vector<ProblemRow>& rows) {
    if (file.isEmpty()) return "No model loaded";
    int errors = 0, warnings = 0;
    for (const ProblemRow& row : rows)
        ++(row.Columns.value(0) == "error" ? errors : warnings);
    if (errors + warnings == 0) return file + ": No problems found";
    const auto count = [](int n, const char* word) {
        // The plural follows the count: 1 gives "1 error", 2 gives "2 errors".
        return QString("%1 %2%3").arg(n).arg(word).arg(n == 1 ? "" : "s");
    };
    QStringList parts;
    if (errors > 0) parts << count(errors, "error");
    if (warnings > 0) parts << count(warnings, "warning");
    return file + ": " + parts.join(", ");
}

namespace {

// The dock's content, asking for StartHeight: the dock shows a few lines
// high at first, the view keeping the rest.
class TDockContent : public QWidget {
  public:
    using QWidget::QWidget;
    // Only the height is fixed; the width stays what the layout asks for.
    QSize sizeHint() const override {
        return QSize(QWidget::sizeHint().width(), TProblemsDock::StartHeight);
    }
};

} // namespace

TProblemsDock::TProblemsDock(QMainWindow* window) : QObject(window) {
    dock_ = new QDockWidget("Problems", window);
    dock_->setObjectName("ProblemsDock");
    auto* content = new TDockContent(dock_);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->setSpacing(2);
    summary_ = new QLabel(content);
    summary_->setObjectName("ProblemsSummary");
    layout->addWidget(summary_);
    list_ = new QTreeWidget(content);
    list_->setObjectName("ProblemsList");
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setHeaderLabels({"Level", "Mesh", "Line", "Where", "Finding"});
    list_->header()->setStretchLastSection(true);
    layout->addWidget(list_, 1);
    dock_->setWidget(content);
    window->addDockWidget(Qt::BottomDockWidgetArea, dock_);
    // The dock starts hidden while stale_ starts true, so its first show runs Refresh through the
    // visibilityChanged handler.
    dock_->hide();
    ToggleAction()->setObjectName("Problems1");
    connect(dock_, &QDockWidget::visibilityChanged, this, [this](bool visible) {
        // Refreshes only when a refresh was asked for while hidden; showing again without a change
        // keeps the list as it was.
        if (visible && stale_) Refresh();
    });
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        // Reads the mesh Refresh stored in column 0's UserRole, which is -1 for a row without one.
        if (MeshChosen) MeshChosen(item->data(0, Qt::UserRole).toInt());
    });
}

QAction* TProblemsDock::ToggleAction() const {
    return dock_->toggleViewAction();
}

void TProblemsDock::Refresh() {
    // Checked only while the dock shows; otherwise when it is shown next.
    if (dock_->isHidden()) {
        stale_ = true;
        return;
    }
    stale_ = false;
    list_->clear();
    QList<QTreeWidgetItem*> items;
    // Unset callbacks give no rows and an empty file name, which the summary shows as "No model
    // loaded".
    const std::vector<ProblemRow> rows = Rows ? Rows() : std::vector<ProblemRow>{};
    summary_->setText(ProblemsSummary(File ? File() : QString(), rows));
    // Without rows the list is hidden, leaving the summary line alone.
    list_->setVisible(!rows.empty());
    for (const ProblemRow& row : rows) {
        auto* item = new QTreeWidgetItem(row.Columns);
        item->setData(0, Qt::UserRole, row.Mesh);
        if (!row.Code.isEmpty()) item->setToolTip(4, row.Code);
        items.append(item);
    }
    list_->addTopLevelItems(items);
    // Columns 0 to 3 fit their contents; the message column stretches over the rest, as set in the
    // constructor.
    for (int column = 0; column < 4; ++column)
        list_->resizeColumnToContents(column);
}
