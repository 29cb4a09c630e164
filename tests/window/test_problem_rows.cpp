// The Problems dock's rows as made from a validation report and a scene's
// warnings: no dock, no display.
#include "ProblemsDock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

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
        EXPECT_EQ(rows[i].Columns.join('|').toStdString(),
                  expected[i].Columns.join('|').toStdString());
        EXPECT_EQ(rows[i].Mesh, expected[i].Mesh);
        EXPECT_EQ(rows[i].Code.toStdString(), expected[i].Code.toStdString());
    }
    EXPECT_TRUE(ProblemRowsOf(FileReport{}, {}).empty());
}

} // namespace
