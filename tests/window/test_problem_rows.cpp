// The Problems dock's rows as made from a validation report and a scene's
// warnings: no dock, no display.
#include "ProblemsDock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Sets every field of a Finding. Code is "code-" plus the message, so each row's expected Code can
// be read off its message.
Finding Make(FindingLevel level, int32_t mesh, const std::string& meshName, ElementKind element,
             int64_t index, int64_t line, int64_t offset, const std::string& message) {
    Finding f;
    f.Level = level;
    f.Code = "code-" + message;
    f.Message = message;
    f.Mesh = mesh;
    f.MeshName = meshName;
    f.Element = element;
    f.Index = index;
    f.Line = line;
    f.Offset = offset;
    return f;
}

TEST(ProblemRows, EachFindingIsARowThenEachSceneWarning) {
    FileReport report;
    report.Findings = {
        Make(FindingLevel::Error, -1, "", ElementKind::None, -1, 0, 40, "ends early"),
        Make(FindingLevel::Warning, 1, "wheel   ", ElementKind::Face, 3, 12, -1, "degenerate"),
        Make(FindingLevel::Warning, 0, "b\xE9 lid  ", ElementKind::Vertex, 7, 0, -1, "unused"),
    };
    // One scene warning after three findings, so four rows are expected.
    const std::vector<ProblemRow> rows = ProblemRowsOf(report, {"renamed 'Wheel' to 'wheel'"});
    struct Expected {
        QStringList Columns;
        int32_t Mesh;
        QString Code;
    };
    const std::vector<Expected> expected = {
        {{"error", "", "byte 40", "", "ends early"}, -1, "code-ends early"},
        // The mesh's name without the blanks that pad it; its line.
        {{"warning", "1 wheel", "12", "face 3", "degenerate"}, 1, "code-degenerate"},
        // Names are bytes, shown as Latin-1; inner blanks stay.
        {{"warning", QString::fromUtf8("0 b\xC3\xA9 lid"), "", "vertex 7", "unused"},
         0,
         "code-unused"},
        {{"warning", "", "", "", "renamed 'Wheel' to 'wheel'"}, -1, ""},
    };
    ASSERT_EQ(rows.size(), expected.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        // Joining the columns with '|' compares the whole row at once, so a failure prints every
        // column side by side.
        EXPECT_EQ(rows[i].Columns.join('|').toStdString(),
                  expected[i].Columns.join('|').toStdString());
        EXPECT_EQ(rows[i].Mesh, expected[i].Mesh);
        EXPECT_EQ(rows[i].Code.toStdString(), expected[i].Code.toStdString());
    }
    // An empty report with no warnings gives no rows at all.
    EXPECT_TRUE(ProblemRowsOf(FileReport{}, {}).empty());
}

// A leading file name is dropped only when it names a scene file such as .glb or .gltf. A
// following "mesh N ..." part moves to the mesh column without the word "mesh", and the rest
// becomes the message.
TEST(ProblemRows, SceneWarningsNameTheFileOnceAndTheirMeshInItsColumn) {
    struct TCase {
        const char* Warning;
        const char* Mesh;
        const char* Message;
    };
    const TCase cases[] = {
        {"/home/a/scene.glb: mesh 2 'Cube' (node 'Box'): skinned; kept at its rest shape",
         "2 'Cube' (node 'Box')", "skinned; kept at its rest shape"},
        {"scene.gltf: texture wood.png not found beside scene.gltf; the model has none", "",
         "texture wood.png not found beside scene.gltf; the model has none"},
        {"mesh 0: no triangles; left out", "0", "no triangles; left out"},
        // Not a scene's file before the colon: kept as it is.
        {"notes.txt: something", "", "notes.txt: something"},
        {"renamed 'Wheel' to 'wheel'", "", "renamed 'Wheel' to 'wheel'"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Warning);
        const SceneWarningParts parts = SplitSceneWarning(c.Warning);
        EXPECT_EQ(parts.Mesh.toStdString(), c.Mesh);
        EXPECT_EQ(parts.Message.toStdString(), c.Message);
        const std::vector<ProblemRow> rows = ProblemRowsOf(FileReport{}, {c.Warning});
        ASSERT_EQ(rows.size(), 1u);
        // value() gives an empty string for a missing column, so a short row fails the check
        // instead of indexing past the end.
        EXPECT_EQ(rows[0].Columns.value(1).toStdString(), c.Mesh);
        EXPECT_EQ(rows[0].Columns.value(4).toStdString(), c.Message);
        EXPECT_EQ(rows[0].Mesh, -1) << "a scene's mesh is not the model's";
    }
}

TEST(ProblemRows, TheSummaryNamesTheFileAndCounts) {
    // Only the level column varies, because the summary counts rows by that text.
    const auto row = [](const char* level) { return ProblemRow{{level, "", "", "", "m"}, -1, {}}; };
    // An empty file name gives "No model loaded" before any counting. With no rows, the named file
    // shows "No problems found".
    EXPECT_EQ(ProblemsSummary("", {}).toStdString(), "No model loaded");
    EXPECT_EQ(ProblemsSummary("crate.oxm", {}).toStdString(), "crate.oxm: No problems found");
    EXPECT_EQ(ProblemsSummary("a.oxm", {row("warning")}).toStdString(), "a.oxm: 1 warning");
    // Counts use the singular for one and the plural otherwise, errors before warnings.
    EXPECT_EQ(
        ProblemsSummary("a.oxm", {row("error"), row("warning"), row("warning")}).toStdString(),
        "a.oxm: 1 error, 2 warnings");
    EXPECT_EQ(ProblemsSummary("a.oxm", {row("error"), row("error")}).toStdString(),
              "a.oxm: 2 errors");
}

} // namespace
