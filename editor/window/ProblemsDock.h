// ProblemsDock: View > Problems, the dock that lists what `ostrel validate`
// finds in the loaded model (errors and warnings with their mesh, the line
// or byte of the file and the element), then what a scene's conversion
// reported. Hidden at start; while it is hidden nothing is checked, and a
// refresh asked for meanwhile is done when it shows.
//
// Above the list a line names the file once and sums up what was found
// ("crate.oxm: 2 warnings", "crate.oxm: No problems found"); without
// findings the list itself is hidden. The first time the dock shows it is a
// few lines high, so that the view keeps most of the window.
//
// The dock and its list belong to the main window (their parent); the rows
// come from ProblemRowsOf, which needs no widget.
#pragma once

#include "ModelValidation.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

class QAction;
class QDockWidget;
class QLabel;
class QMainWindow;
class QTreeWidget;

// One line of the list: the level, mesh ("1 wheel_fr", its padding left
// out), line ("12", or "byte 40" for a binary file), element ("vertex 3")
// and message columns; the finding's mesh (-1: none) and its code.
struct ProblemRow {
    QStringList Columns;
    int32_t Mesh = -1;
    QString Code;
};

// The rows for report's findings, then a warning row for each of the
// scene's warnings (SplitSceneWarning: the scene's mesh in the mesh column).
std::vector<ProblemRow> ProblemRowsOf(const FileReport& report, const QStringList& sceneWarnings);

// A scene's warning as the tool says it ("x.glb: mesh 2 'Cube' (node
// 'Box'): skinned; ...") without the scene's file, which the dock names
// once, and with the scene's mesh apart ("2 'Cube' (node 'Box')"); Mesh is
// empty for a warning about no mesh.
struct SceneWarningParts {
    QString Mesh;
    QString Message;
};
SceneWarningParts SplitSceneWarning(const QString& warning);

// The line above the list: "No model loaded" without a file, else the file
// and the counts ("crate.oxm: 1 error, 2 warnings") or "No problems found".
QString ProblemsSummary(const QString& file, const std::vector<ProblemRow>& rows);

class TProblemsDock : public QObject {
  public:
    // Makes the dock ("ProblemsDock") with its list ("ProblemsList") at the
    // bottom of window, hidden.
    explicit TProblemsDock(QMainWindow* window);

    QDockWidget* Dock() const { return dock_; }
    QTreeWidget* List() const { return list_; }
    QLabel* Summary() const { return summary_; }
    // The height the dock asks for, in logical pixels.
    static constexpr int StartHeight = 110;
    // View > Problems: the dock's own action, checked while it shows.
    QAction* ToggleAction() const;

    // What the rows are made of, asked for when the dock shows.
    std::function<std::vector<ProblemRow>()> Rows;
    // The name of the file the rows are about (empty: nothing loaded).
    std::function<QString()> File;
    // A double click on a finding, with its mesh (-1: none).
    std::function<void(int32_t mesh)> MeshChosen;

    // The model changed: the rows are made again now, or when it shows.
    void Refresh();

  private:
    QDockWidget* dock_ = nullptr;
    QTreeWidget* list_ = nullptr;
    QLabel* summary_ = nullptr;
    bool stale_ = true; // the dock was hidden when the model changed
};
