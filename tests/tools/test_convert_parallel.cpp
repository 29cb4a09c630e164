// ostrel convert -j: a batch converted several files at a time prints and writes what one file
// at a time gives, run as a separate process on real files.
#include "BinaryModelReader.h"
#include "SDK_Shared.h"
#include "TextModelImport.h"

#include "file_test.h"
#include "scratch_dir.h"
#include "tool_run.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Runs ostrel with the given argument string (already quoted for the shell).
ToolRun Ostrel(const std::string& args) {
    return RunTool(OSTREL_EXE, args);
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    // Replaces every occurrence of from, and resumes the search just past the inserted text, so a
    // to that contains from is not replaced again. For example, "aa" with "a" to "ab" becomes
    // "aba", then the search resumes at index 2 and gives "abab". The tests use it to swap one
    // output folder's path for another's before comparing two runs' output.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Splits on '\n' with getline, so a trailing newline adds no empty last line, a last line without
// one is still kept, and any '\r' stays in its line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The shape of a generated text model.
struct Shape {
    // Vertices, Faces and TexCoords are per mesh and the same for every mesh. Frames is per model.
    // Every mesh gets that many frame records.
    int Meshes, Vertices, Faces, TexCoords, Frames;
};

// A well-formed text model of the given shape; the seed varies the values and the names
// (mixed case, some shorter than 8 characters, some longer).
std::string ModelText(const Shape& shape, uint32_t seed) {
    // The seed is mixed into the starting state, so the same seed always gives the same text. A
    // seed of 0 starts from 12345.
    uint32_t state = seed * 2654435761u + 12345u;
    // Each call takes a linear congruential step and returns the state without its lowest 8 bits,
    // modulo below, which is a value in [0, below). below must not be zero, so a model with faces
    // needs positive vertex and texture coordinate counts.
    const auto next = [&](uint32_t below) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % below;
    };
    const auto real = [&] {
        // A value in thousandths from -100000 to 100000, so each real lies between -100.000 and
        // 100.000.
        const int thousandths = static_cast<int>(next(200001)) - 100000;
        std::string text = thousandths < 0 ? "-" : "";
        const int magnitude = thousandths < 0 ? -thousandths : thousandths;
        // Adding 1000 and dropping the first digit pads the fraction to three digits. A magnitude
        // of 5 gives "1005", so "005" and "0.005". A magnitude of 1234 with a minus sign gives
        // "-1.234". Zero prints as "0.000" with no sign.
        const std::string fraction = std::to_string(1000 + magnitude % 1000).substr(1);
        return text + std::to_string(magnitude / 1000) + "." + fraction;
    };
    // next(8) picks among these eight entries, so several meshes may share a name.
    static const char* const Names[] = {"Hull",         "LeftWingTip", "Gun",     "TAIL",
                                        "CockpitGlass", "rotor",       "Wheel_3", "x"};
    // The text is the mesh count and the frame count. Then, for each mesh, come its name, its
    // three counts, the vertex triples, the face index triples, the texture coordinate pairs and
    // the texture face triples. Each frame adds a line of three reals and a line of four.
    std::string text = std::to_string(shape.Meshes) + "\n" + std::to_string(shape.Frames) + "\n";
    for (int m = 0; m < shape.Meshes; ++m) {
        text += std::string(Names[next(8)]) + "\n";
        text += std::to_string(shape.Vertices) + "\n" + std::to_string(shape.Faces) + "\n" +
                std::to_string(shape.TexCoords) + "\n";
        for (int i = 0; i < shape.Vertices; ++i)
            text += real() + " " + real() + " " + real() + "\n";
        for (int i = 0; i < shape.Faces; ++i)
            text += std::to_string(next(shape.Vertices)) + " " +
                    std::to_string(next(shape.Vertices)) + " " +
                    std::to_string(next(shape.Vertices)) + "\n";
        for (int i = 0; i < shape.TexCoords; ++i)
            text += real() + " " + real() + "\n";
        for (int i = 0; i < shape.Faces; ++i)
            text += std::to_string(next(shape.TexCoords)) + " " +
                    std::to_string(next(shape.TexCoords)) + " " +
                    std::to_string(next(shape.TexCoords)) + "\n";
        for (int f = 0; f < shape.Frames; ++f)
            text += real() + " " + real() + " " + real() + "\n" + real() + " " + real() + " " +
                    real() + " " + real() + "\n";
    }
    return text;
}

// Compares sizes and then the raw bytes, so floats match only bit for bit. The memcmp is skipped
// for empty vectors, whose data() need not point anywhere.
template <typename T> bool SameBytes(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// Everything a binary file holds, names included, is the same in both models.
void ExpectSameModel(const TModel& a, const TModel& b, const std::string& label) {
    // ASSERT here returns only from this helper, not from the test. It stops the per-mesh
    // comparison, while the EXPECT checks report every difference.
    ASSERT_EQ(a.MeshCount, b.MeshCount) << label;
    EXPECT_EQ(a.FrameCount, b.FrameCount) << label;
    EXPECT_TRUE(SameBytes(a.Anims, b.Anims)) << label;
    // Checked before the loop, which indexes b.Meshes by a's indices.
    ASSERT_EQ(a.Meshes.size(), b.Meshes.size()) << label;
    for (size_t i = 0; i < a.Meshes.size(); ++i) {
        const TMesh &x = a.Meshes[i], &y = b.Meshes[i];
        const std::string where = label + ", mesh " + std::to_string(i);
        EXPECT_EQ(x.Name, y.Name) << where;
        EXPECT_EQ(x.VertexCount, y.VertexCount) << where;
        EXPECT_EQ(x.FaceCount, y.FaceCount) << where;
        EXPECT_EQ(x.TexCoordCount, y.TexCoordCount) << where;
        EXPECT_TRUE(SameBytes(x.Vertices, y.Vertices)) << where;
        EXPECT_TRUE(SameBytes(x.Faces, y.Faces)) << where;
        EXPECT_TRUE(SameBytes(x.TexCoords, y.TexCoords)) << where;
        EXPECT_TRUE(SameBytes(x.TexFaces, y.TexFaces)) << where;
        EXPECT_TRUE(SameBytes(x.Frames, y.Frames)) << where;
    }
}

// The file's bytes with the key byte and every mesh's scrambled name blanked out.
std::string WithoutKeyAndNames(std::string bytes, const TModel& model) {
    // Input too short to hold byte 4 and the first name offset is returned unchanged.
    if (bytes.size() < 17) return bytes;
    bytes[4] = 0;
    // Mesh records are walked from offset 17, blanking the first 8 bytes of each. A step is 20
    // bytes plus 12 per vertex, 12 per face, 8 per texture coordinate and 28 per model frame. A
    // mesh of 3 vertices, 1 face, 3 coordinates and 1 frame advances 20+36+12+24+28 = 120.
    size_t at = 17;
    for (const TMesh& mesh : model.Meshes) {
        // The walk stops where a name would run past the end of the bytes.
        if (at + 8 > bytes.size()) break;
        std::memset(bytes.data() + at, 0, 8);
        at += 20 + 12 * size_t(mesh.VertexCount) + 12 * size_t(mesh.FaceCount) +
              8 * size_t(mesh.TexCoordCount) + 28 * size_t(model.FrameCount);
    }
    return bytes;
}

class ParallelConvert : public TFileTest {
  protected:
    ParallelConvert() : TFileTest("convert-parallel") {}

    // Creates the folder, and any parents, under the scratch folder, doing nothing if it is there,
    // and returns its path as the tool is given it.
    std::string Folder(const std::string& name) const {
        fs::create_directories(dir_ / name);
        return Path(name);
    }
};

// How a batch input is made, and what its line says.
enum class Kind { Good, NotANumber, NegativeCount, FaceOutOfRange, Missing, SaveBlocked };

struct Input {
    std::string Name; // in the scratch folder, without ".oxm"
    Kind What;
};

// Each result line starts with an 8-character status. Every kind but Good expects the failure one.
const char* ExpectedStart(Kind kind) {
    switch (kind) {
    case Kind::Good:
        return "ok      ";
    default:
        return "FAILED  ";
    }
}

// A piece each line must contain. Good falls to the default, which matches the "(N meshes, M
// triangles)" of a converted file. The numbers -3, 7 and 3 match the texts written for those kinds
// below.
const char* ExpectedReason(Kind kind) {
    switch (kind) {
    case Kind::NotANumber:
        return ": Can't import this model: ";
    case Kind::NegativeCount:
        return "vertex count -3 is negative";
    case Kind::FaceOutOfRange:
        return "uses vertex 7 of 3";
    case Kind::Missing:
        return "cannot open the file";
    case Kind::SaveBlocked:
        return ": Can't save model: ";
    default:
        return " meshes, ";
    }
}

} // namespace

TEST_F(ParallelConvert, ManyAtOnceGiveWhatOneAtATimeGives) {
    // The first file is much larger than the rest, so that the others finish before it
    // when two run at once; its line must still come first.
    std::vector<Input> inputs;
    // Failures at indices 3, 7, 11, 15 and 18 leave 15 good inputs, which gives the summary
    // checked below.
    for (int i = 0; i < 20; ++i) {
        const Kind kind = i == 3    ? Kind::NotANumber
                          : i == 7  ? Kind::NegativeCount
                          : i == 11 ? Kind::FaceOutOfRange
                          : i == 15 ? Kind::Missing
                          : i == 18 ? Kind::SaveBlocked
                                    : Kind::Good;
        // The zero-padded names m00 to m09 sort in the same order as m10 to m19 do.
        inputs.push_back({(i < 10 ? "m0" : "m") + std::to_string(i), kind});
    }
    const std::string out1 = Folder("one-at-a-time"), out2 = Folder("two-at-a-time");
    std::string list;
    for (size_t i = 0; i < inputs.size(); ++i) {
        const Input& in = inputs[i];
        const std::string file = in.Name + ".oxm";
        // Input 0 is the large one. The others grow with i: i = 5 gives {2, 38, 46, 28, 2}, and
        // every third input has no frames.
        const Shape shape = i == 0 ? Shape{2, 12000, 15000, 9000, 3}
                                   : Shape{1 + int(i % 4), 3 + int(i) * 7, 1 + int(i) * 9,
                                           3 + int(i) * 5, int(i % 3)};
        switch (in.What) {
        case Kind::Good:
            Write(file, ModelText(shape, uint32_t(i)));
            break;
        case Kind::NotANumber:
            // The first line is not a number.
            Write(file, "1,5\n");
            break;
        case Kind::NegativeCount:
            // One mesh, no frames, named m, with a vertex count of -3.
            Write(file, "1\n0\nm\n-3\n");
            break;
        case Kind::FaceOutOfRange:
            // Three vertices, but the one face uses vertex 7.
            Write(file, "1\n0\nBad\n3\n1\n3\n0 0 0\n1 0 0\n0 1 0\n0 1 7\n");
            break;
        // No file is written, yet the name is still listed, so the tool must report it.
        case Kind::Missing:
            break;
        // A good model, but a folder already stands at its output name in both output folders, so
        // only the save fails.
        case Kind::SaveBlocked:
            Write(file, ModelText(shape, uint32_t(i)));
            fs::create_directories(fs::path(out1) / (in.Name + ".pmf"));
            fs::create_directories(fs::path(out2) / (in.Name + ".pmf"));
            break;
        }
        list += Quoted(file) + " ";
    }

    // The -j option is placed after the output folder in one run and before it in the other, so
    // option order is exercised as well.
    const ToolRun one = Ostrel("convert " + list + "--out-dir '" + out1 + "' -j 1");
    const ToolRun two = Ostrel("convert " + list + "-j 2 --out-dir '" + out2 + "'");
    // Any failed file makes the exit 1, yet stderr stays empty: per-file failures go to stdout.
    EXPECT_EQ(one.Exit, 1) << one.Err;
    EXPECT_EQ(two.Exit, 1) << two.Err;
    EXPECT_EQ(one.Err, "");
    EXPECT_EQ(two.Err, "");
    // After the folder swap, the parallel run's output must equal the serial run's, order
    // included.
    EXPECT_EQ(ReplaceAll(one.Out, out1, out2), two.Out);

    // One line per file, in input order, then the summary.
    const std::vector<std::string> lines = Lines(two.Out);
    // Twenty file lines plus one summary line.
    ASSERT_EQ(lines.size(), inputs.size() + 1) << two.Out;
    for (size_t i = 0; i < inputs.size(); ++i) {
        const Input& in = inputs[i];
        const std::string start = ExpectedStart(in.What) + Path(in.Name + ".oxm");
        // rfind at position 0 is a starts-with check.
        EXPECT_EQ(lines[i].rfind(start, 0), 0u) << i << ": " << lines[i];
        EXPECT_TRUE(Contains(lines[i], ExpectedReason(in.What))) << i << ": " << lines[i];
        if (in.What == Kind::Good) {
            EXPECT_TRUE(Contains(lines[i], " -> " + out2 + "/" + in.Name + ".pmf (")) << lines[i];
        }
    }
    EXPECT_EQ(lines.back(), "15 converted, 5 failed");

    for (const Input& in : inputs) {
        const fs::path a = fs::path(out1) / (in.Name + ".pmf"),
                       b = fs::path(out2) / (in.Name + ".pmf");
        // Failed inputs leave no regular file in either folder. For SaveBlocked, the blocking
        // folder stays and is not a regular file.
        if (in.What != Kind::Good) {
            EXPECT_EQ(fs::is_regular_file(a), false) << a;
            EXPECT_EQ(fs::is_regular_file(b), false) << b;
            continue;
        }
        ASSERT_TRUE(fs::is_regular_file(a)) << a;
        ASSERT_TRUE(fs::is_regular_file(b)) << b;
        EXPECT_EQ(fs::file_size(a), fs::file_size(b)) << in.Name;

        TModel source, first, second;
        // The source is imported again and its names lowered, so the decoded binaries are expected
        // to hold lower-case names.
        ASSERT_EQ(ImportModelFile(source, Path(in.Name + ".oxm"), nullptr), std::nullopt);
        for (TMesh& mesh : source.Meshes)
            mesh.Name = LowerCaseAscii(mesh.Name);
        const auto error1 = ReadBinaryModelFile(first, a.string(), nullptr);
        const auto error2 = ReadBinaryModelFile(second, b.string(), nullptr);
        // The streamed message is only built when the assertion fails, that is, when error1 holds
        // a value to describe.
        ASSERT_EQ(error1, std::nullopt) << error1->Describe();
        ASSERT_EQ(error2, std::nullopt) << error2->Describe();
        ExpectSameModel(first, second, in.Name);
        ExpectSameModel(source, first, in.Name + " against its source");
        // ExpectSameModel has already compared the decoded names. The raw bytes may differ between
        // the two runs only in the key byte and the scrambled names.
        EXPECT_EQ(WithoutKeyAndNames(ReadAll(a), first), WithoutKeyAndNames(ReadAll(b), second))
            << in.Name;
    }
}

TEST_F(ParallelConvert, AcceptsEveryFormOfTheJobCount) {
    std::string list;
    for (int i = 0; i < 5; ++i) {
        const std::string name = "f" + std::to_string(i) + ".oxm";
        // f2 has a vertex count of -1, so every form must give 4 converted and 1 failed.
        Write(name, i == 2 ? "1\n1\nm\n-1\n" : ModelText({2, 9, 12, 7, 2}, uint32_t(100 + i)));
        list += Quoted(name) + " ";
    }
    // The forms cover no -j, a value given apart or joined, the option before or after the files,
    // a repeated -j, a leading zero, and more jobs than files.
    const struct {
        const char* before; // before the files
        const char* after;  // after them
    } forms[] = {{"", ""},       {"-j 1 ", ""}, {"", " -j 2"},      {"-j2 ", ""},
                 {"", " -j 64"}, {"-j3 ", ""},  {"-j 1 -j 2 ", ""}, {"", " -j02"}};
    std::string reference, referenceDir;
    for (size_t k = 0; k < std::size(forms); ++k) {
        const std::string out = Folder("out" + std::to_string(k));
        const std::string args = std::string("convert ") + forms[k].before + list + "--out-dir '" +
                                 out + "'" + forms[k].after;
        const ToolRun run = Ostrel(args);
        EXPECT_EQ(run.Exit, 1) << args << "\n" << run.Err;
        EXPECT_TRUE(Contains(run.Out, "4 converted, 1 failed")) << args << "\n" << run.Out;
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(fs::exists(fs::path(out) / ("f" + std::to_string(i) + ".pmf")), i != 2)
                << args << ": f" << i;
        // The first form, with no -j, is the reference. Every other form's output must equal it
        // once its output folder is swapped in.
        if (k == 0) {
            reference = run.Out;
            referenceDir = out;
        } else {
            EXPECT_EQ(run.Out, ReplaceAll(reference, referenceDir, out)) << args;
        }
    }

    // One file: the line of a single conversion, whatever -j says.
    Write("single.oxm", ModelText({1, 4, 2, 4, 1}, 7));
    // With one input, the line has no status or summary, and the output lands beside the input
    // whatever -j asks.
    const ToolRun beside = Ostrel("convert " + Quoted("single.oxm") + " -j 4");
    EXPECT_EQ(beside.Exit, 0) << beside.Err;
    EXPECT_EQ(beside.Out, Path("single.oxm") + " -> " + Path("single.pmf") + "\n");
    // A second operand names the output file.
    const ToolRun named = Ostrel("convert -j2 " + Quoted("single.oxm") + " " + Quoted("named.pmf"));
    EXPECT_EQ(named.Exit, 0) << named.Err;
    EXPECT_EQ(named.Out, Path("single.oxm") + " -> " + Path("named.pmf") + "\n");
}

TEST_F(ParallelConvert, AJobCountThatIsNotAPositiveNumberIsAUsageError) {
    Write("a.oxm", ModelText({1, 3, 1, 3, 1}, 1));
    Write("b.oxm", ModelText({1, 3, 1, 3, 1}, 2));
    const std::string files = Quoted("a.oxm") + " " + Quoted("b.oxm");
    // Each case must be refused: zero, a non-number, a missing value, a sign, trailing letters, an
    // empty value, a plus sign, a -j whose next word is a file, and a value above 4096.
    const std::string cases[] = {
        files + " -j 0",
        files + " -j x",
        files + " -j",
        files + " -j0",
        files + " -jx",
        files + " -j -2",
        files + " -j 2x",
        files + " -j ''",
        files + " -j +2",
        "-j " + files,
        files + " -j 99999999999",
    };
    for (const std::string& args : cases) {
        const ToolRun run = Ostrel("convert " + args);
        EXPECT_EQ(run.Exit, 2) << args;
        // Only the message up to the quote is checked, since the quoted value differs per case.
        EXPECT_TRUE(Contains(run.Err, "ostrel convert: -j takes N, a whole number from 1 to 4096, "
                                      "not '"))
            << args << ": " << run.Err;
        EXPECT_TRUE(Contains(run.Err, "\nsee 'ostrel help convert'\n")) << args << ": " << run.Err;
        EXPECT_EQ(run.Out, "") << args;
        // Neither input may have been converted, so the usage error comes before any work.
        EXPECT_FALSE(fs::exists(dir_ / "a.pmf")) << args;
        EXPECT_FALSE(fs::exists(dir_ / "b.pmf")) << args;
    }
}

TEST_F(ParallelConvert, AFileNamedTwiceEndsAsTheLaterInputMadeIt) {
    // Both inputs go to out/m.pmf; the first takes far longer, yet the second must win, as it
    // does one file at a time.
    Write("big/m.oxm", ModelText({3, 9000, 12000, 9000, 2}, 1));
    Write("small/m.oxm", ModelText({1, 5, 3, 4, 1}, 2));
    const std::string out = Folder("out");
    // The runs use -j 2 and then -j 1 into the same folder, each overwriting m.pmf.
    for (const char* jobs : {"-j 2", "-j 1"}) {
        const ToolRun run = Ostrel("convert " + Quoted("big/m.oxm") + " " + Quoted("small/m.oxm") +
                                   " --out-dir '" + out + "' " + jobs);
        ASSERT_EQ(run.Exit, 0) << jobs << ": " << run.Out;
        TModel written;
        ASSERT_EQ(ReadBinaryModelFile(written, out + "/m.pmf", nullptr), std::nullopt) << jobs;
        // The small input has 1 mesh and 3 faces, while the big one has 3 meshes, so these counts
        // tell which input wrote last.
        EXPECT_EQ(written.MeshCount, 1) << jobs;
        EXPECT_EQ(written.PolyCount(), 3) << jobs;
    }
}

// Outputs are told apart by the file a save replaces, not by how its path is spelled: one
// output reached through a folder link ends as the later input made it, on every run. The
// earlier input takes far longer, so that without the wait for it the later one would finish
// first and be overwritten. A link at an output's own name is no second name of another
// output: a batch replaces the link itself (its outputs are named by the program, as side
// files are), so the link's target is the later input's alone.
TEST_F(ParallelConvert, OneOutputUnderTwoNamesEndsAsTheLaterInputMadeIt) {
    Folder("real");
    Folder("links");
    // The relative target "real" resolves inside the scratch folder, so alias/m.pmf is real/m.pmf.
    fs::create_directory_symlink("real", dir_ / "alias");
    const std::string big = ModelText({3, 9000, 12000, 9000, 2}, 1);
    // Both earlier inputs are the big model, so a run in which they finished last would show 3
    // meshes.
    Write("real/m.txt", big);
    Write("links/m.txt", big);
    // The later input, whose output is real/m.pmf.
    Write("real/m.oxm", ModelText({1, 5, 3, 4, 1}, 2));
    const struct Case {
        const char* what;
        const char* earlier; // its output is real/m.pmf under another name
    } cases[] = {
        {"a folder link", "alias/m.txt"},
        {"a link to the output", "links/m.txt"},
    };
    for (const Case& c : cases) {
        // -j 2 is repeated three times to give the race more chances to show, and -j 1 runs once.
        for (const char* jobs : {"-j 2", "-j 2", "-j 2", "-j 1"}) {
            SCOPED_TRACE(std::string(c.what) + ", " + jobs);
            // Each run starts alike: no outputs, and links/m.pmf recreated as a link. fs::remove
            // deletes a link, not its target.
            fs::remove(dir_ / "real" / "m.pmf");
            fs::remove(dir_ / "links" / "m.pmf");
            // The target is relative to the links folder, so it names real/m.pmf.
            fs::create_symlink("../real/m.pmf", dir_ / "links" / "m.pmf");
            const ToolRun run =
                Ostrel("convert " + Quoted(c.earlier) + " " + Quoted("real/m.oxm") + " " + jobs);
            ASSERT_EQ(run.Exit, 0) << run.Out << run.Err;
            TModel written;
            const auto error = ReadBinaryModelFile(written, Path("real/m.pmf"), nullptr);
            ASSERT_EQ(error, std::nullopt) << error->Describe();
            EXPECT_EQ(written.MeshCount, 1);
            EXPECT_EQ(written.PolyCount(), 3);
            // The link survives only in the folder-link case. When the earlier input's own output
            // is the link, the batch replaces the link with a file.
            EXPECT_EQ(fs::is_symlink(dir_ / "links" / "m.pmf"),
                      std::string(c.earlier) == "alias/m.txt");
        }
    }
}
