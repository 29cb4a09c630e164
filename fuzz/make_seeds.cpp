// Writes the fuzzers' seed corpora: small valid files of every kind and the
// awkward cases each reader must refuse or read exactly. Run from the
// repository root after a build: build/asan/tests/make_fuzz_seeds fuzz/corpus
#include "BinaryModelWriter.h"
#include "TextModelImport.h"
#include "jpeg_writer.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

void Write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

void Write(const fs::path& path, const std::vector<uint8_t>& bytes) {
    Write(path, std::string(bytes.begin(), bytes.end()));
}

const char* const Box = "1\n2\nbox\n3\n1\n3\n0 0 0\n1 0 0\n0 1 0\n0 1 2\n0 0\n1 0\n0 1\n0 1 2\n"
                        "0 0 0\n0 0 0 1\n5 0 0\n0 0 0.7071068 0.7071068\n";

std::string WithCrLf(const std::string& text) {
    std::string out;
    for (char c : text)
        out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_seeds CORPUS_DIR\n");
        return 2;
    }
    const fs::path root = argv[1];
    const fs::path text = root / "text_import", binary = root / "binary_reader",
                   jpeg = root / "jpeg_decoder";

    // Text models.
    Write(text / "box.oxm", Box);
    Write(text / "box-crlf.oxm", WithCrLf(Box));
    Write(text / "two-meshes.oxm",
          "2\n1\nShip_Hull_01\n4\n2\n4\n-1.5 0 2.25e1\n1.5 0 22.5\n1.5 3 22.5\n-1.5 3\n22.5\n"
          "0 1 2\n$0 x2 0X3\n0.0 0.0\n1 0\n1 1\n0 1\n0 1 2\n0 2 3\n+1 -2 3\n0 0 0 1\n"
          "lid\r\n3\n1\n3\n0 0 0\n1 0 0\n0 1 0\n65536 1 2\n0 0\n1 0\n0 1\n0 1 2\n0 0 0\n"
          "0 0 1 0\n");
    Write(text / "end-of-file-byte.oxm", std::string("1\n0\nab\x1a"
                                                     "cd\n3\n"));
    static const char controls[] = "1\0\t0\n\0name\n\x01"
                                   "3 0\x7f 0\n";
    Write(text / "controls.oxm", std::string(controls, sizeof controls - 1));
    Write(text / "truncated.oxm", "2\n3\nm\n4\n2\n1\n0.5 0.25");
    Write(text / "long-runs.oxm",
          "1\n0\nm\n1\n0\n0\n1." + std::string(70, '1') + " " + std::string(40, '0') + "7 8\n");
    Write(text / "bad-number.oxm", "1\n0\nm\n1\n0\n0\n1,5 0 0\n");
    Write(text / "negative-count.oxm", "1\n0\nm\n-3\n");
    Write(text / "huge-counts.oxm", "1000000\n40000000\n");
    Write(text / "bad-index.oxm", "1\n0\nm\n3\n1\n3\n0 0 0\n1 0 0\n0 1 0\n0 1 3\n");
    Write(text / "empty.oxm", "");

    // Binary models.
    TModel model;
    if (ParseTextModel(model, Box)) return 1;
    Write(binary / "box.pmf", EncodeBinaryModel(model, 10));
    TModelAnim anim{};
    anim.StartFrame = 0;
    anim.EndFrame = 1;
    model.Anims = {anim};
    Write(binary / "box-anim.pmf", EncodeBinaryModel(model, 254));
    model.Clear();
    model.Anims.clear();
    Write(binary / "empty.pmf", EncodeBinaryModel(model, 77));
    TModel two;
    if (ParseTextModel(two, "2\n0\nA\n3\n1\n3\n0 0 0\n1 0 0\n0 1 0\n0 1 2\n0 0\n1 0\n0 1\n0 1 2\n"
                            "B\n0\n0\n0\n"))
        return 1;
    Write(binary / "two-meshes.pmf", EncodeBinaryModel(two, 200));

    // JPEGs.
    TTestImage colour(16, 8, 3);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            colour.Set(x, y, uint8_t(x * 16), uint8_t(y * 32), 128);
    std::vector<uint8_t> bytes;
    TJpegWriteOptions options;
    options.Quality = 90;
    if (!WriteJpegToMemory(colour, options, bytes)) return 1;
    Write(jpeg / "colour.jpg", bytes);
    options.Progressive = true;
    if (!WriteJpegToMemory(colour, options, bytes)) return 1;
    Write(jpeg / "progressive.jpg", bytes);
    options = TJpegWriteOptions{};
    options.Colour = TJpegColour::Grayscale;
    if (!WriteJpegToMemory(colour, options, bytes)) return 1;
    Write(jpeg / "gray.jpg", bytes);
    options.Colour = TJpegColour::CmykAdobe;
    if (!WriteJpegToMemory(colour, options, bytes)) return 1;
    Write(jpeg / "cmyk.jpg", bytes);
    options.Colour = TJpegColour::YcckAdobe;
    if (!WriteJpegToMemory(colour, options, bytes)) return 1;
    Write(jpeg / "ycck.jpg", bytes);
    TTestImage odd(3, 2, 3);
    odd.Set(0, 0, 255, 0, 0);
    options = TJpegWriteOptions{};
    options.FullResolutionChroma = false;
    if (!WriteJpegToMemory(odd, options, bytes)) return 1;
    Write(jpeg / "three-by-two.jpg", bytes);
    static const char png[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR";
    Write(jpeg / "png-signature.jpg", std::string(png, sizeof png - 1));
    return 0;
}
