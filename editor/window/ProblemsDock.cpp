#include "ProblemsDock.h"

#include "MeshNames.h"

#include <QAction>
#include <QDockWidget>
#include <QHeaderView>
#include <QMainWindow>
#include <QTreeWidget>

std::vector<ProblemRow> ProblemRowsOf(const FileReport& report, const QStringList& sceneWarnings) {
    std::vector<ProblemRow> rows;
    for (const Finding& f : report.Findings) {
        QString mesh, line, where;
        if (f.Mesh >= 0) {
            const std::string name = TrimmedMeshName(f.MeshName);
            // A mesh name as the list shows it: its bytes as Latin-1.
            mesh = QString("%1 %2").arg(f.Mesh).arg(
                QString::fromLatin1(name.data(), qsizetype(name.size())));
        }
        if (f.Line > 0) line = QString::number(f.Line);
        if (f.Offset >= 0) line = QString("byte %1").arg(f.Offset);
        if (f.Element != ElementKind::None)
            where = QString("%1 %2").arg(ElementWords(f.Element)).arg(f.Index);
        rows.push_back({QStringList{f.Level == FindingLevel::Error ? "error" : "warning", mesh,
                                    line, where, QString::fromStdString(f.Message)},
                        f.Mesh, QString::fromStdString(f.Code)});
    }
    // What the scene's conversion reported, after the model's own findings.
    for (const QString& warning : sceneWarnings)
        rows.push_back({QStringList{"warning", QString(), QString(), QString(), warning}, -1, {}});
    return rows;
}

TProblemsDock::TProblemsDock(QMainWindow* window) : QObject(window) {
    dock_ = new QDockWidget("Problems", window);
    dock_->setObjectName("ProblemsDock");
    list_ = new QTreeWidget(dock_);
    list_->setObjectName("ProblemsList");
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setHeaderLabels({"Level", "Mesh", "Line", "Where", "Finding"});
    list_->header()->setStretchLastSection(true);
    dock_->setWidget(list_);
    window->addDockWidget(Qt::BottomDockWidgetArea, dock_);
    dock_->hide();
    ToggleAction()->setObjectName("Problems1");
    connect(dock_, &QDockWidget::visibilityChanged, this, [this](bool visible) {
        if (visible && stale_) Refresh();
    });
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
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
    for (const ProblemRow& row : Rows ? Rows() : std::vector<ProblemRow>{}) {
        auto* item = new QTreeWidgetItem(row.Columns);
        item->setData(0, Qt::UserRole, row.Mesh);
        if (!row.Code.isEmpty()) item->setToolTip(4, row.Code);
        items.append(item);
    }
    list_->addTopLevelItems(items);
    for (int column = 0; column < 4; ++column)
        list_->resizeColumnToContents(column);
}
