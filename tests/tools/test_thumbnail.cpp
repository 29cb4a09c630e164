// ostrel thumbnail, run as a file manager's thumbnailer runs it, on real files.
#include "scratch_dir.h"
#include "tool_run.h"

#include <QColor>
#include <QCryptographicHash>
#include <QImage>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

std::string Quote(const std::string& text) {
    return "'" + text + "'";
}

ToolRun Ostrel(const std::string& args) {
    return RunTool(OSTREL_EXE, args);
}

class Thumbnail : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(scratch_.Path().empty()) << "no scratch folder"; }

    std::string Path(const std::string& name) const { return scratch_.File(name); }
    // The sample crate and its texture in a folder of the scratch folder.
    std::string CopySample(const std::string& folder) {
        fs::create_directories(Path(folder));
        for (const char* name : {"crate.oxm", "crate.jpg"})
            fs::copy_file(std::string(OSTREL_SAMPLES) + "/" + name, Path(folder + "/" + name));
        return Path(folder + "/crate.oxm");
    }

    TScratchDir scratch_{::testing::TempDir(), "thumbnail"};
};

// The share of pixels that are fully opaque, and how many colours they have.
struct Coverage {
    double Opaque = 0;
    size_t Colours = 0;
};

Coverage CoverageOf(const QImage& image) {
    size_t opaque = 0;
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (qAlpha(pixel) == 255) {
                ++opaque;
                colours.insert(pixel);
            }
        }
    return {double(opaque) / (double(image.width()) * image.height()), colours.size()};
}

} // namespace

TEST_F(Thumbnail, DrawsTheModelSquareOnAClearBackground) {
    const std::string model = CopySample("sample");
    for (int size : {16, 128, 256}) {
        SCOPED_TRACE(size);
        const std::string out = Path("crate-" + std::to_string(size) + ".png");
        const ToolRun run =
            Ostrel("thumbnail -s " + std::to_string(size) + " " + Quote(model) + " " + Quote(out));
        ASSERT_EQ(run.Exit, 0) << run.Err;
        EXPECT_EQ(run.Err, "");
        EXPECT_EQ(run.Out, "");
        const QImage image(QString::fromStdString(out));
        ASSERT_EQ(image.size(), QSize(size, size));
        ASSERT_TRUE(image.hasAlphaChannel());
        // The corners are background, the middle is the crate, textured.
        for (const QPoint corner :
             {QPoint(0, 0), QPoint(size - 1, 0), QPoint(0, size - 1), QPoint(size - 1, size - 1)})
            EXPECT_EQ(qAlpha(image.pixel(corner)), 0) << corner.x() << "," << corner.y();
        EXPECT_EQ(qAlpha(image.pixel(size / 2, size / 2)), 255);
        const Coverage coverage = CoverageOf(image);
        EXPECT_GT(coverage.Opaque, 0.2);
        EXPECT_LT(coverage.Opaque, 0.85);
        EXPECT_GT(coverage.Colours, size_t(size) / 2);
        // Framed: the crate reaches near the picture's sides on some row.
        int left = size, right = -1;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                if (qAlpha(image.pixel(x, y)) > 0) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        EXPECT_LT(left, size / 5);
        EXPECT_GT(right, size - 1 - size / 5);
    }
    // Without -s, the large freedesktop size.
    ASSERT_EQ(Ostrel("thumbnail " + Quote(model) + " " + Quote(Path("default.png"))).Exit, 0);
    EXPECT_EQ(QImage(QString::fromStdString(Path("default.png"))).size(), QSize(256, 256));
}

// The view is turned: the thumbnail is not the straight front view that
// render --frame-model gives, whose picture is symmetric about its middle for
// the crate, while the three-quarter view is not.
TEST_F(Thumbnail, ShowsAThreeQuarterView) {
    const std::string model = CopySample("sample");
    ASSERT_EQ(Ostrel("thumbnail -s 64 " + Quote(model) + " " + Quote(Path("t.png"))).Exit, 0);
    const QImage image(QString::fromStdString(Path("t.png")));
    ASSERT_EQ(image.size(), QSize(64, 64));
    int differing = 0, covered = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 32; ++x) {
            const bool here = qAlpha(image.pixel(x, y)) > 127;
            const bool mirrored = qAlpha(image.pixel(63 - x, y)) > 127;
            differing += here != mirrored;
            covered += here;
        }
    EXPECT_GT(covered, 0);
    EXPECT_GT(differing, 64) << "the outline is symmetric: a straight view";
}

TEST_F(Thumbnail, TakesPathsAndFileUris) {
    const std::string spaced = CopySample("with space");
    const std::string accented = CopySample("caf\xC3\xA9 100%");
    const std::string root = scratch_.Path();
    struct Case {
        std::string Input;
    } cases[] = {
        {spaced},
        {accented},
        {"file://" + root + "/with%20space/crate.oxm"},
        {"file://localhost" + root + "/with%20space/crate.oxm"},
        {"FILE://" + root + "/caf%C3%A9%20100%25/crate.oxm"},
        {"file://" + root + "/caf%c3%a9%20100%25/crate.oxm"},
        // Without an authority: one slash after the scheme.
        {"file:" + root + "/with%20space/crate.oxm"},
        {"File:" + root + "/caf%C3%A9%20100%25/crate.oxm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Input);
        const std::string out = Path("uri.png");
        fs::remove(out);
        const ToolRun run = Ostrel("thumbnail -s 32 " + Quote(c.Input) + " " + Quote(out));
        EXPECT_EQ(run.Exit, 0) << run.Err;
        EXPECT_EQ(run.Err, ""); // the texture was found beside the decoded path
        EXPECT_EQ(QImage(QString::fromStdString(out)).size(), QSize(32, 32));
    }
}

// A file that does not read gives exit 1 and no output file (an existing one
// is left as it was); a usage error gives 2.
TEST_F(Thumbnail, ExitCodesAndNoOutputOnFailure) {
    const std::string model = CopySample("sample");
    std::ofstream(Path("broken.oxm")) << "1\n1\nBox\n3\nthree\n";
    std::ofstream(Path("short.pmf"), std::ios::binary) << "PMF1\x0a";
    fs::create_directories(Path("folder.oxm"));
    const std::string root = scratch_.Path();
    struct Case {
        std::string Args; // before the output
        int Exit;
        const char* Said; // the start of standard error
    } cases[] = {
        {Quote(Path("broken.oxm")), 1, "Can't import this model\n"},
        {Quote(Path("short.pmf")), 1, "Can't import this model\n"},
        {Quote(Path("missing.oxm")), 1, "Can't import this model\n"},
        {Quote(Path("folder.oxm")), 1, "Can't import this model\n"},
        {Quote("file://" + root + "/missing.oxm"), 1, "Can't import this model\n"},
        {Quote("file://otherhost" + root + "/sample/crate.oxm"), 1, "Can't import this model\n"},
        {Quote("http://localhost/crate.oxm"), 1, "Can't import this model\n"},
        {Quote("file://" + root + "/sample/crate%2.oxm"), 1, "Can't import this model\n"},
        {"-s 0 " + Quote(model), 2,
         "ostrel thumbnail: -s takes SIZE, a whole number from 1 to 2048"},
        {"-s 2049 " + Quote(model), 2, "ostrel thumbnail: -s takes SIZE"},
        {"-s 12px " + Quote(model), 2, "ostrel thumbnail: -s takes SIZE"},
        {"-s12px " + Quote(model), 2, "ostrel thumbnail: -s takes SIZE"},
        {"--size=0 " + Quote(model), 2, "ostrel thumbnail: --size takes SIZE"},
        {"--shiny " + Quote(model), 2, "ostrel thumbnail: unknown option"},
        {"", 2, "ostrel thumbnail: expects a model file"},
        {Quote(model) + " " + Quote(model), 2, "ostrel thumbnail: expects a model file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Args);
        const std::string out = Path("out.png");
        fs::remove(out);
        const ToolRun run = Ostrel("thumbnail " + c.Args + " " + Quote(out));
        EXPECT_EQ(run.Exit, c.Exit);
        EXPECT_EQ(run.Err.rfind(c.Said, 0), 0u) << run.Err;
        EXPECT_FALSE(fs::exists(out));
    }
    // A missing texture is said, and the model is drawn all the same.
    std::ofstream(Path("plain.oxm")) << "1\n1\nBox\n3\n1\n3\n0 0 0\n1 0 0\n0 1 0\n0 1 2\n0 0\n1 0\n"
                                        "0 1\n0 1 2\n0 0 0\n0 0 0 1\n";
    const ToolRun plain =
        Ostrel("thumbnail -s 32 " + Quote(Path("plain.oxm")) + " " + Quote(Path("plain.png")));
    EXPECT_EQ(plain.Exit, 0);
    EXPECT_EQ(plain.Err, "warning: No texture: plain.jpg not found\n");
    EXPECT_TRUE(fs::exists(Path("plain.png")));
    // An earlier picture survives a failed one.
    const std::string before = ReadAll(Path("plain.png"));
    EXPECT_EQ(
        Ostrel("thumbnail -s 32 " + Quote(Path("broken.oxm")) + " " + Quote(Path("plain.png")))
            .Exit,
        1);
    EXPECT_EQ(ReadAll(Path("plain.png")), before);
}

// A file manager runs the thumbnailer on whatever it shows: a few bytes that declare a
// model too large to draw cheaply get no picture, refused from their counts, whether
// they are past the editor's budget too or only past the thumbnail's own.
TEST_F(Thumbnail, AModelPastItsBudgetGetsNoPicture) {
    struct Case {
        const char* Text;
        const char* Reason;
    } cases[] = {
        // 19 bytes, a count a line: 85 million faces of vertex 0 (the text runs out, so
        // every value reads as 0).
        {"1\n1\nm\n1\n85000000\n1\n",
         "face count 85000000 makes the model larger than the 256 MiB limit"},
        // A million faces: within the editor's budget, past the thumbnail's.
        {"1\n1\nm\n1\n1000000\n1\n",
         "face count 1000000 makes the model larger than the 256 MiB limit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        std::ofstream(Path("counts.oxm")) << c.Text;
        fs::remove(Path("c.png"));
        const ToolRun run =
            Ostrel("thumbnail -s 256 " + Quote(Path("counts.oxm")) + " " + Quote(Path("c.png")));
        EXPECT_EQ(run.Exit, 1);
        EXPECT_NE(run.Err.find(c.Reason), std::string::npos) << run.Err;
        EXPECT_FALSE(fs::exists(Path("c.png")));
    }
    // The editor's budget still takes the million faces.
    EXPECT_EQ(Ostrel("info " + Quote(Path("counts.oxm"))).Exit, 0);
}

// A binary model is drawn as its text model is, with the texture of its base name.
TEST_F(Thumbnail, DrawsBinaryModelsAsTheirTextModels) {
    const std::string model = CopySample("sample");
    ASSERT_EQ(Ostrel("convert " + Quote(model) + " " + Quote(Path("sample/crate.pmf"))).Exit, 0);
    ASSERT_EQ(Ostrel("thumbnail -s 64 " + Quote(model) + " " + Quote(Path("text.png"))).Exit, 0);
    const ToolRun binary = Ostrel("thumbnail -s 64 " + Quote(Path("sample/crate.pmf")) + " " +
                                  Quote(Path("binary.png")));
    ASSERT_EQ(binary.Exit, 0) << binary.Err;
    EXPECT_EQ(binary.Err, "");
    const QImage text(QString::fromStdString(Path("text.png")));
    const QImage fromBinary(QString::fromStdString(Path("binary.png")));
    ASSERT_EQ(text.size(), QSize(64, 64));
    EXPECT_TRUE(text == fromBinary);
}

// A model of any size fills the picture: the thumbnail and render --frame-model fit their
// own projection to it, depth range included (a 2-unit cube used to be a speck, a
// 20 000-unit one a few fragments cut by the far plane).
TEST_F(Thumbnail, ModelsOfAnySizeFillThePicture) {
    const auto cube = [](double side, double x) {
        std::string text = "1\n1\nCube\n8\n12\n1\n";
        for (int i = 0; i < 8; ++i)
            text += std::to_string(x + side * ((i & 1) - 0.5)) + " " +
                    std::to_string(side * (((i >> 1) & 1) - 0.5)) + " " +
                    std::to_string(side * (((i >> 2) & 1) - 0.5)) + "\n";
        for (const char* face : {"0 2 1", "1 2 3", "4 5 6", "5 7 6", "0 1 4", "1 5 4", "2 6 3",
                                 "3 6 7", "0 4 2", "2 4 6", "1 3 5", "3 7 5"})
            text += std::string(face) + "\n";
        text += "0 0\n";
        for (int i = 0; i < 12; ++i)
            text += "0 0 0\n";
        return text + "0 0 0\n0 0 0 1\n";
    };
    // The drawn part's larger side, as a share of the picture's.
    const auto span = [](const QImage& image, const auto& drawn) {
        int left = image.width(), right = -1, top = image.height(), bottom = -1;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (drawn(image.pixel(x, y))) {
                    left = std::min(left, x), right = std::max(right, x);
                    top = std::min(top, y), bottom = std::max(bottom, y);
                }
        return std::max(right - left + 1, bottom - top + 1) / double(image.width());
    };
    struct Case {
        double Side, X;
    } cases[] = {{2, 0}, {20000, 0}, {0.01, 0}, {20000, 1e6}, {2, 5000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.Side) + " at x " + std::to_string(c.X));
        std::ofstream(Path("cube.oxm")) << cube(c.Side, c.X);
        const ToolRun thumbnail =
            Ostrel("thumbnail -s 64 " + Quote(Path("cube.oxm")) + " " + Quote(Path("cube.png")));
        ASSERT_EQ(thumbnail.Exit, 0) << thumbnail.Err;
        EXPECT_EQ(thumbnail.Err.find("beyond"), std::string::npos) << thumbnail.Err;
        const QImage picture(QString::fromStdString(Path("cube.png")));
        const double covered = span(picture, [](QRgb p) { return qAlpha(p) > 0; });
        EXPECT_GT(covered, 0.6);
        EXPECT_LT(covered, 1.0) << "the whole cube shows, with a margin";

        const ToolRun render = Ostrel("render --frame-model --no-grid --no-axis --size 64x64 " +
                                      Quote(Path("cube.oxm")) + " " + Quote(Path("view.png")));
        ASSERT_EQ(render.Exit, 0) << render.Err;
        const QImage view(QString::fromStdString(Path("view.png")));
        const QRgb background = view.pixel(0, 0);
        EXPECT_GT(span(view, [&](QRgb p) { return p != background; }), 0.4);
    }
}

// The picture is in the format its name says, whatever the letter case; a
// name of another kind is a usage error and writes nothing. A name without an
// extension (a file manager's temporary file) takes PNG.
TEST_F(Thumbnail, WritesTheFormatItsNameSays) {
    const std::string model = CopySample("sample");
    const struct Case {
        const char* name;
        int exit;
        const char* magic; // the file's first bytes; nullptr: no file
    } cases[] = {
        {"t.png", 0, "\x89PNG"},       {"t.PNG", 0, "\x89PNG"}, {"t.jpg", 0, "\xFF\xD8\xFF"},
        {"t.JPEG", 0, "\xFF\xD8\xFF"}, {"plain", 0, "\x89PNG"}, {"t.bmp", 2, nullptr},
        {"t.gif", 2, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = Ostrel("thumbnail -s 32 " + Quote(model) + " " + Quote(Path(c.name)));
        EXPECT_EQ(run.Exit, c.exit) << run.Err;
        if (!c.magic) {
            EXPECT_FALSE(std::filesystem::exists(Path(c.name)));
            EXPECT_TRUE(Contains(run.Err, "must end in .png, .jpg or .jpeg")) << run.Err;
            continue;
        }
        const std::string bytes = ReadAll(Path(c.name));
        EXPECT_EQ(bytes.substr(0, std::string(c.magic).size()), c.magic);
        QImage image;
        ASSERT_TRUE(
            image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), int(bytes.size())));
        EXPECT_EQ(image.size(), QSize(32, 32));
    }
}

// ---- thumbnail --cache: the desktop's shared cache, read back by a reader of our own
// that follows the freedesktop rules (the desktop's own factory reads it in
// tests/packaging/test_desktop_thumbnails.py).

namespace {

// The entry's name by the rules: MD5 of the URI, lower-case hex, ".png".
std::string EntryName(const std::string& uri) {
    return QCryptographicHash::hash(QByteArray::fromStdString(uri), QCryptographicHash::Md5)
               .toHex()
               .toStdString() +
           ".png";
}

unsigned ModeOf(const std::string& path) {
    return static_cast<unsigned>(fs::status(path).permissions() & fs::perms::mask);
}

// The names in a folder.
std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

class CachedThumbnail : public Thumbnail {
  protected:
    void SetUp() override {
        Thumbnail::SetUp();
        const char* before = std::getenv("XDG_CACHE_HOME");
        if (before) savedCache_ = before;
        hadCache_ = before != nullptr;
        setenv("XDG_CACHE_HOME", Path("cache").c_str(), 1);
    }
    void TearDown() override {
        if (hadCache_)
            setenv("XDG_CACHE_HOME", savedCache_.c_str(), 1);
        else
            unsetenv("XDG_CACHE_HOME");
    }
    std::string Cache(const std::string& rest = "") const {
        return Path("cache/thumbnails") + (rest.empty() ? "" : "/" + rest);
    }

    std::string savedCache_;
    bool hadCache_ = false;
};

} // namespace

// Both default sizes, named and keyed as the rules say, private to the user, nothing else
// left in the folders; the key of a binary model says its type.
TEST_F(CachedThumbnail, EntriesFollowTheThumbnailStandard) {
    // Characters the URI escapes and ones it keeps (as GLib writes file URIs).
    const std::string model = CopySample("caf\xC3\xA9 & [x];y");
    ASSERT_EQ(Ostrel("convert " + Quote(model) + " " + Quote(Path("crate.pmf"))).Exit, 0);
    fs::copy_file(std::string(OSTREL_SAMPLES) + "/crate.jpg", Path("crate.jpg"));
    const std::string root = fs::canonical(scratch_.Path()).string();
    ASSERT_EQ(root.find_first_not_of(
                  "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/-_."),
              std::string::npos)
        << "the test spells the scratch folder's URI unescaped: " << root;
    struct Case {
        std::string Model, Uri, Type;
    } cases[] = {
        {model, "file://" + root + "/caf%C3%A9%20&%20%5Bx%5D%3By/crate.oxm",
         "application/x-ostrel-text-model"},
        {Path("crate.pmf"), "file://" + root + "/crate.pmf", "application/x-ostrel-model"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Model);
        const ToolRun run = Ostrel("thumbnail --cache " + Quote(c.Model));
        ASSERT_EQ(run.Exit, 0) << run.Err;
        EXPECT_EQ(run.Err, "");
        EXPECT_EQ(run.Out, "");
        struct stat status {};
        ASSERT_EQ(::stat(c.Model.c_str(), &status), 0);
        for (const auto& [folder, side] : {std::pair{"normal", 128}, std::pair{"large", 256}}) {
            SCOPED_TRACE(folder);
            const std::string entry = Cache(folder) + "/" + EntryName(c.Uri);
            ASSERT_TRUE(fs::exists(entry)) << entry;
            EXPECT_EQ(ModeOf(entry), 0600u);
            EXPECT_EQ(ModeOf(Cache(folder)), 0700u);
            const QImage image(QString::fromStdString(entry));
            ASSERT_EQ(image.size(), QSize(side, side));
            EXPECT_EQ(image.text("Thumb::URI").toStdString(), c.Uri);
            EXPECT_EQ(image.text("Thumb::MTime").toStdString(), std::to_string(status.st_mtime));
            EXPECT_EQ(image.text("Thumb::Size").toStdString(), std::to_string(status.st_size));
            EXPECT_EQ(image.text("Thumb::Mimetype").toStdString(), c.Type);
            EXPECT_EQ(image.text("Software").toStdString().rfind("ostrel ", 0), 0u);
            // Textured: many colours, as the plain thumbnail has.
            EXPECT_GT(CoverageOf(image).Colours, size_t(side) / 2);
        }
    }
    EXPECT_EQ(ModeOf(Cache()), 0700u);
    EXPECT_EQ(Names(Cache()), (std::set<std::string>{"large", "normal"}));
    for (const char* folder : {"normal", "large"})
        EXPECT_EQ(Names(Cache(folder)),
                  (std::set<std::string>{EntryName(cases[0].Uri), EntryName(cases[1].Uri)}));

    // One size alone.
    const ToolRun big = Ostrel("thumbnail --cache --cache-size x-large " + Quote(model));
    ASSERT_EQ(big.Exit, 0) << big.Err;
    EXPECT_EQ(QImage(QString::fromStdString(Cache("x-large/" + EntryName(cases[0].Uri)))).size(),
              QSize(512, 512));
    EXPECT_EQ(Names(Cache()), (std::set<std::string>{"large", "normal", "x-large"}));
}

// An entry is replaced by a new file renamed over it, never written in place: a reader
// holding the old one (here a second link to it) keeps the old picture whole. A model
// that does not read gets no entry and the others still get theirs; usage errors name
// the options that belong together.
TEST_F(CachedThumbnail, ReplacesEntriesWholeAndSkipsWhatDoesNotRead) {
    const std::string model = CopySample("sample");
    const std::string uri = "file://" + fs::canonical(model).string();
    ASSERT_EQ(Ostrel("thumbnail --cache --cache-size normal " + Quote(model)).Exit, 0);
    const std::string entry = Cache("normal/" + EntryName(uri));
    const std::string before = ReadAll(entry);
    fs::create_hard_link(entry, Path("held.png"));
    // The model changes: its entry with it.
    std::ofstream(model, std::ios::app) << "\n";
    struct stat status {};
    ASSERT_EQ(::stat(model.c_str(), &status), 0);
    std::ofstream(Path("broken.oxm")) << "1\n1\nBox\n3\nthree\n";
    const ToolRun run = Ostrel("thumbnail --cache --cache-size normal " +
                               Quote(Path("broken.oxm")) + " " + Quote(model));
    EXPECT_EQ(run.Exit, 1);
    EXPECT_EQ(run.Err.rfind("Can't import this model\n", 0), 0u) << run.Err;
    EXPECT_EQ(ReadAll(Path("held.png")), before);
    EXPECT_NE(ReadAll(entry), before);
    EXPECT_EQ(QImage(QString::fromStdString(entry)).text("Thumb::MTime").toStdString(),
              std::to_string(status.st_mtime));
    EXPECT_EQ(Names(Cache("normal")), std::set<std::string>{EntryName(uri)});

    struct Case {
        std::string Args;
        const char* Said;
    } cases[] = {
        {"--cache -s 64 " + Quote(model), "--cache writes the sizes of the cache"},
        {"--cache-size large " + Quote(model) + " " + Quote(Path("t.png")),
         "--cache-size is for --cache"},
        {"--cache --cache-size huge " + Quote(model), "--cache-size takes 'normal', 'large'"},
        {"--cache", "expects a model file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Args);
        const ToolRun usage = Ostrel("thumbnail " + c.Args);
        EXPECT_EQ(usage.Exit, 2);
        EXPECT_TRUE(Contains(usage.Err, c.Said)) << usage.Err;
    }
}

// Without its texture (as in a file manager's sandbox), the model still reads as a
// model: each mesh in a tint of its own, shaded by the light, not one flat grey.
TEST_F(Thumbnail, TintsEachMeshWhenTheTextureIsMissing) {
    fs::copy_file(std::string(OSTREL_SAMPLES) + "/crate.oxm", Path("crate.oxm"));
    const ToolRun run =
        Ostrel("thumbnail -s 128 " + Quote(Path("crate.oxm")) + " " + Quote(Path("tinted.png")));
    ASSERT_EQ(run.Exit, 0) << run.Err;
    EXPECT_TRUE(Contains(run.Err, "No texture")) << run.Err;
    const QImage image(QString::fromStdString(Path("tinted.png")));
    std::set<int> hues; // in steps of 10 degrees, of clearly coloured pixels
    size_t shades = 0;
    std::set<int> values;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor colour = QColor::fromRgba(image.pixel(x, y));
            if (colour.alpha() != 255) continue;
            values.insert(colour.value());
            if (colour.hsvSaturation() > 40) hues.insert(colour.hsvHue() / 10);
            ++shades;
        }
    EXPECT_GT(shades, 1000u);
    EXPECT_GE(hues.size(), 3u) << "the meshes are not told apart by tint";
    EXPECT_GT(values.size(), 10u) << "no shading";
}

// convert --thumbnail-cache gives its outputs their entries, one file or a batch; without
// it, or for an output left up to date by --newer, the cache is not touched.
TEST_F(CachedThumbnail, ConvertWritesItsOutputsEntriesWhenAsked) {
    const std::string model = CopySample("sample");
    fs::copy_file(model, Path("sample/second.oxm"));
    const auto entryOf = [&](const std::string& path) {
        return Cache("large/" + EntryName("file://" + fs::canonical(path).string()));
    };
    const ToolRun plain = Ostrel("convert " + Quote(model));
    ASSERT_EQ(plain.Exit, 0) << plain.Err;
    EXPECT_FALSE(fs::exists(Cache()));

    const ToolRun single = Ostrel("convert --thumbnail-cache " + Quote(model));
    ASSERT_EQ(single.Exit, 0) << single.Err;
    EXPECT_EQ(single.Err, "");
    const QImage image(QString::fromStdString(entryOf(Path("sample/crate.pmf"))));
    ASSERT_EQ(image.size(), QSize(256, 256));
    EXPECT_EQ(image.text("Thumb::Mimetype").toStdString(), "application/x-ostrel-model");
    EXPECT_GT(CoverageOf(image).Colours, 128u) << "drawn with the texture beside the output";
    EXPECT_TRUE(fs::exists(Cache(
        "normal/" + EntryName("file://" + fs::canonical(Path("sample/crate.pmf")).string()))));

    fs::remove_all(Cache());
    const ToolRun batch = Ostrel("convert --thumbnail-cache -j 2 " + Quote(Path("sample")));
    ASSERT_EQ(batch.Exit, 0) << batch.Err;
    EXPECT_TRUE(fs::exists(entryOf(Path("sample/crate.pmf"))));
    EXPECT_TRUE(fs::exists(entryOf(Path("sample/second.pmf"))));

    fs::remove_all(Cache());
    const ToolRun newer = Ostrel("convert --thumbnail-cache --newer " + Quote(Path("sample")));
    ASSERT_EQ(newer.Exit, 0) << newer.Err;
    EXPECT_TRUE(Contains(newer.Out, "0 converted, 2 up to date")) << newer.Out;
    EXPECT_FALSE(fs::exists(Cache()));
}
