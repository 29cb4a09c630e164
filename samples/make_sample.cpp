// make_sample: writes the bundled sample model, a wooden crate with a hinged lid
// (crate.oxm), and its planks texture (crate.jpg).
//
// Build and run from the repository root:
//   g++ -std=c++20 -O2 -Wall -Wextra samples/make_sample.cpp -ljpeg -o /tmp/make_sample
//   /tmp/make_sample samples
// The argument is the output folder (default: the current folder). The output depends on
// nothing but this file (and the JPEG encoder's version), so rerunning it reproduces both
// files.
//
// The model: four meshes, "Body" (bottom, four walls, corner posts, rails and cross braces),
// "Lid" (a planked lid with battens and an inner lip, hinged at the back top edge),
// "Handle_L" and "Handle_R" (one handle shape, the right one placed with a half turn about
// the vertical axis). Y is up and the crate stands on the ground plane y = 0, its front
// towards +Z. Twenty frames: the lid opens to 105 degrees and closes again; frame 0 shows
// it closed. Everything else keeps its pose.
//
// Two conventions of the model format shape the output:
//  - A triangle faces the viewer when its corners are listed counter-clockwise as seen from
//    outside; every face here is written that way.
//  - The import swaps the first two vertex indices of a face but not the first two texture
//    indices, so the first texture index goes with the second vertex and the other way
//    round. The texture faces are written crossed the same way, so that each vertex ends up
//    with its own texture coordinate.
// Texture space: the 256 x 256 tile stands for 96 x 48 units of wood (four horizontal planks
// of 12 units); the grain runs along U. Every texture coordinate lies within 0..1.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

namespace {

constexpr double Pi = 3.14159265358979323846;

struct Vec3 {
    double X, Y, Z;
};
Vec3 operator+(Vec3 a, Vec3 b) {
    return {a.X + b.X, a.Y + b.Y, a.Z + b.Z};
}
Vec3 operator-(Vec3 a, Vec3 b) {
    return {a.X - b.X, a.Y - b.Y, a.Z - b.Z};
}
Vec3 operator*(Vec3 a, double s) {
    return {a.X * s, a.Y * s, a.Z * s};
}
double Dot(Vec3 a, Vec3 b) {
    return a.X * b.X + a.Y * b.Y + a.Z * b.Z;
}
Vec3 Cross(Vec3 a, Vec3 b) {
    return {a.Y * b.Z - a.Z * b.Y, a.Z * b.X - a.X * b.Z, a.X * b.Y - a.Y * b.X};
}
double Length(Vec3 a) {
    return std::sqrt(Dot(a, a));
}

struct Quat {
    double X, Y, Z, W;
};
constexpr Quat Identity{0, 0, 0, 1};

struct Frame {
    Vec3 Pos;
    Quat Rot;
};

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "make_sample: %s\n", what.c_str());
    std::exit(1);
}

// Wood tile in world units along U and V; planks across V.
constexpr double TileU = 96.0;
constexpr double TileV = 48.0;
constexpr int PlanksPerTile = 4;
constexpr double PlankWidth = TileV / PlanksPerTile;

// Small deterministic variation, so neighbouring parts do not show the same piece of wood.
double Variation(uint32_t seed) {
    seed = seed * 747796405u + 2891336453u;
    seed = ((seed >> ((seed >> 28) + 4)) ^ seed) * 277803737u;
    seed = (seed >> 22) ^ seed;
    return (seed & 0xFFFFFF) / double(0x1000000);
}

class TMeshBuilder {
  public:
    explicit TMeshBuilder(std::string name) : Name(std::move(name)) {}

    std::string Name;
    std::vector<Vec3> Vertices;
    std::vector<std::array<int, 3>> Faces;
    std::vector<std::array<double, 2>> TexCoords;
    std::vector<std::array<int, 3>> TexFaces; // texture index of each listed corner
    std::vector<Frame> Frames;

    // A quad p0, p0+e1, p0+e1+e2, p0+e2 (counter-clockwise seen from where e1 x e2 points)
    // as two triangles with four vertices of its own, so the box edges stay sharp.
    void AddQuad(Vec3 p0, Vec3 e1, Vec3 e2, uint32_t seed) {
        const double l1 = Length(e1), l2 = Length(e2);
        // U along the longer edge; V along the shorter one, turned so that the texture is
        // not mirrored (U x V points out of the face, like e1 x e2).
        const bool uAlongE1 = l1 >= l2;
        const double along = uAlongE1 ? l1 : l2;
        const double across = uAlongE1 ? l2 : l1;

        const double uSpan = std::min(along / TileU, 1.0);
        const double u0 = Variation(seed) * (1.0 - uSpan);
        double v0, vSpan;
        if (across >= 0.75 * PlankWidth) {
            // Whole planks, stretched a little to fit.
            const int planks = std::clamp(int(std::lround(across / PlankWidth)), 1, PlanksPerTile);
            vSpan = planks / double(PlanksPerTile);
            const int first = int(Variation(seed + 1) * (PlanksPerTile - planks + 1));
            v0 = first / double(PlanksPerTile);
        } else {
            // A batten or an edge: a strip in the middle of one plank.
            vSpan = across / TileV;
            const int plank = int(Variation(seed + 1) * PlanksPerTile);
            v0 = (plank + 0.5) / PlanksPerTile - vSpan / 2;
        }

        // Texture coordinates of p0, p0+e1, p0+e1+e2, p0+e2.
        std::array<std::array<double, 2>, 4> uv;
        if (uAlongE1) {
            uv = {{{u0, v0}, {u0 + uSpan, v0}, {u0 + uSpan, v0 + vSpan}, {u0, v0 + vSpan}}};
        } else {
            uv = {{{u0, v0 + vSpan}, {u0, v0}, {u0 + uSpan, v0}, {u0 + uSpan, v0 + vSpan}}};
        }

        const int v = int(Vertices.size());
        const int t = int(TexCoords.size());
        Vertices.insert(Vertices.end(), {p0, p0 + e1, p0 + e1 + e2, p0 + e2});
        TexCoords.insert(TexCoords.end(), uv.begin(), uv.end());
        Faces.push_back({v, v + 1, v + 2});
        Faces.push_back({v, v + 2, v + 3});
        TexFaces.push_back({t, t + 1, t + 2});
        TexFaces.push_back({t, t + 2, t + 3});
    }

    // The box spanned by edges a, b, c from corner o; (a x b) . c must be positive.
    void AddBox(Vec3 o, Vec3 a, Vec3 b, Vec3 c) {
        if (Dot(Cross(a, b), c) <= 0) Fail("box edges of " + Name + " are left-handed");
        const uint32_t seed = uint32_t(Faces.size()) * 7919u + uint32_t(Name.size()) * 104729u;
        const size_t firstFace = Faces.size();
        AddQuad(o + c, a, b, seed + 0); // +c
        AddQuad(o, b, a, seed + 2);     // -c
        AddQuad(o + a, b, c, seed + 4); // +a
        AddQuad(o, c, b, seed + 6);     // -a
        AddQuad(o + b, c, a, seed + 8); // +b
        AddQuad(o, a, c, seed + 10);    // -b

        // Every triangle must face away from the box's centre.
        const Vec3 centre = o + (a + b + c) * 0.5;
        for (size_t i = firstFace; i < Faces.size(); ++i) {
            const Vec3 p1 = Vertices[Faces[i][0]], p2 = Vertices[Faces[i][1]],
                       p3 = Vertices[Faces[i][2]];
            const Vec3 n = Cross(p2 - p1, p3 - p2);
            if (Dot(n, (p1 + p2 + p3) * (1.0 / 3) - centre) <= 0) Fail("inward face in " + Name);
        }
    }

    void AddBoxMinMax(Vec3 lo, Vec3 hi) {
        AddBox(lo, {hi.X - lo.X, 0, 0}, {0, hi.Y - lo.Y, 0}, {0, 0, hi.Z - lo.Z});
    }

    // A flat bar in a plane of constant Z from p to q (in X and Y), width across, depth from
    // z0 to z1.
    void AddBrace(double px, double py, double qx, double qy, double width, double z0, double z1) {
        const Vec3 along{qx - px, qy - py, 0};
        const double len = Length(along);
        const Vec3 side = Vec3{-along.Y, along.X, 0} * (width / len);
        AddBox(Vec3{px, py, z0} - side * 0.5, along, side, {0, 0, z1 - z0});
    }
};

// ---- the crate

// Body: outer walls 80 x 46 x 52, posts and rails standing 2 units proud of the walls.
constexpr double HalfW = 40, HalfD = 26, Height = 46;
constexpr double Wall = 2, Batten = 2, BattenWidth = 6;
constexpr double HingeY = Height, HingeZ = -(HalfD + Batten);
constexpr int FrameCount = 20;
constexpr double LidOpenDegrees = 105;

TMeshBuilder MakeBody() {
    TMeshBuilder m("Body");
    const double outW = HalfW + Batten, outD = HalfD + Batten;
    const double postInW = HalfW - (BattenWidth - Batten), postInD = HalfD - (BattenWidth - Batten);

    m.AddBoxMinMax({-HalfW, 0, -HalfD}, {HalfW, Wall, HalfD});                            // floor
    m.AddBoxMinMax({-HalfW, Wall, HalfD - Wall}, {HalfW, Height, HalfD});                 // front
    m.AddBoxMinMax({-HalfW, Wall, -HalfD}, {HalfW, Height, -HalfD + Wall});               // back
    m.AddBoxMinMax({-HalfW, Wall, -HalfD + Wall}, {-HalfW + Wall, Height, HalfD - Wall}); // left
    m.AddBoxMinMax({HalfW - Wall, Wall, -HalfD + Wall}, {HalfW, Height, HalfD - Wall});   // right

    // Corner posts.
    for (double sx : {-1.0, 1.0})
        for (double sz : {-1.0, 1.0}) {
            const double x0 = sx < 0 ? -outW : postInW, z0 = sz < 0 ? -outD : postInD;
            m.AddBoxMinMax({x0, 0, z0}, {x0 + BattenWidth, Height, z0 + BattenWidth});
        }

    // Rails along the bottom and top of every side, between the posts.
    for (double y0 : {0.0, Height - BattenWidth}) {
        const double y1 = y0 + BattenWidth;
        m.AddBoxMinMax({-postInW, y0, HalfD}, {postInW, y1, outD});
        m.AddBoxMinMax({-postInW, y0, -outD}, {postInW, y1, -HalfD});
        m.AddBoxMinMax({-outW, y0, -postInD}, {-HalfW, y1, postInD});
        m.AddBoxMinMax({HalfW, y0, -postInD}, {outW, y1, postInD});
    }

    // Cross braces on front and back, a little less proud than the rails; their ends run
    // into the posts and rails.
    const double b0 = BattenWidth, b1 = Height - BattenWidth;
    m.AddBrace(-postInW, b0, postInW, b1, BattenWidth, HalfD, HalfD + Batten * 0.75);
    m.AddBrace(-postInW, b1, postInW, b0, BattenWidth, -HalfD - Batten * 0.75, -HalfD);
    return m;
}

// Built around the hinge: the local origin is the lid's back lower edge, the lid reaches
// towards +Z.
TMeshBuilder MakeLid() {
    TMeshBuilder m("Lid");
    const double outW = HalfW + Batten, depth = 2 * (HalfD + Batten);
    const double top = 2, battenTop = top + Batten;

    m.AddBoxMinMax({-outW, 0, 0}, {outW, top, depth}); // planks
    m.AddBoxMinMax({-outW, top, 0}, {outW, battenTop, BattenWidth});
    m.AddBoxMinMax({-outW, top, depth - BattenWidth}, {outW, battenTop, depth});
    m.AddBoxMinMax({-outW, top, BattenWidth},
                   {-outW + BattenWidth, battenTop, depth - BattenWidth});
    m.AddBoxMinMax({outW - BattenWidth, top, BattenWidth}, {outW, battenTop, depth - BattenWidth});
    m.AddBoxMinMax({-BattenWidth / 2, top, BattenWidth},
                   {BattenWidth / 2, battenTop, depth - BattenWidth});

    // Lip that drops inside the walls when the lid is shut.
    const double inW = HalfW - Wall - 0.5, inZ0 = Batten + Wall + 0.5;
    m.AddBoxMinMax({-inW, -2, inZ0}, {inW, 0, depth - inZ0});

    for (int f = 0; f < FrameCount; ++f) {
        const double t = 0.5 * (1 - std::cos(2 * Pi * f / FrameCount));
        const double angle = LidOpenDegrees * t * Pi / 180;
        // Opening lifts the front edge: a negative turn about X.
        m.Frames.push_back(
            {{0, HingeY, HingeZ}, {-std::sin(angle / 2), 0, 0, std::cos(angle / 2)}});
    }
    return m;
}

// A grip bar on two blocks; the local origin is on the wall, the handle points towards -X.
TMeshBuilder MakeHandle(std::string name) {
    TMeshBuilder m(std::move(name));
    m.AddBoxMinMax({-3, -1.5, -9}, {0, 1.5, -6});
    m.AddBoxMinMax({-3, -1.5, 6}, {0, 1.5, 9});
    m.AddBoxMinMax({-5.5, -1.5, -10}, {-3, 1.5, 10});
    return m;
}

// ---- writing the model

void AppendFixed(std::string& out, double v) {
    if (std::fabs(v) < 5e-7) v = 0; // no "-0.000000"
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.6f", v);
    out += buf;
}

void AppendLine(std::string& out, std::initializer_list<double> values) {
    bool first = true;
    for (double v : values) {
        if (!first) out += ' ';
        first = false;
        AppendFixed(out, v);
    }
    out += '\n';
}

std::string ModelText(const std::vector<TMeshBuilder>& meshes) {
    std::string out;
    out += std::to_string(meshes.size()) + "\n" + std::to_string(FrameCount) + "\n";
    for (const TMeshBuilder& m : meshes) {
        if (m.Name.size() > 8) Fail("mesh name " + m.Name + " is longer than 8 characters");
        if (m.Frames.size() != FrameCount) Fail("wrong frame count in " + m.Name);
        if (m.Vertices.size() > 65536 || m.TexCoords.size() > 65536)
            Fail("too many vertices in " + m.Name);
        out += m.Name + "\n";
        out += std::to_string(m.Vertices.size()) + "\n";
        out += std::to_string(m.Faces.size()) + "\n";
        out += std::to_string(m.TexCoords.size()) + "\n";
        for (const Vec3& v : m.Vertices)
            AppendLine(out, {v.X, v.Y, v.Z});
        for (const auto& f : m.Faces)
            out += std::to_string(f[0]) + " " + std::to_string(f[1]) + " " + std::to_string(f[2]) +
                   "\n";
        for (const auto& t : m.TexCoords) {
            if (t[0] < 0 || t[0] > 1 || t[1] < 0 || t[1] > 1)
                Fail("texture coordinate outside 0..1 in " + m.Name);
            AppendLine(out, {t[0], t[1]});
        }
        // Crossed like the vertex indices are on import (see the top of this file).
        for (const auto& t : m.TexFaces)
            out += std::to_string(t[1]) + " " + std::to_string(t[0]) + " " + std::to_string(t[2]) +
                   "\n";
        for (const Frame& fr : m.Frames) {
            AppendLine(out, {fr.Pos.X, fr.Pos.Y, fr.Pos.Z});
            AppendLine(out, {fr.Rot.X, fr.Rot.Y, fr.Rot.Z, fr.Rot.W});
        }
    }
    return out;
}

void WriteFile(const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) Fail("cannot create " + path);
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (std::fclose(f) != 0 || !ok) Fail("cannot write " + path);
}

// ---- the texture

constexpr int TexSize = 256;
constexpr int PlankPixels = TexSize / PlanksPerTile;

uint32_t Hash(int x, int y, int salt) {
    uint32_t h = uint32_t(x) * 374761393u + uint32_t(y) * 668265263u + uint32_t(salt) * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return h ^ (h >> 16);
}

// Smooth value noise on a lattice of cells that wraps after periodX by periodY cells, so
// the texture tiles.
double Noise(double x, double y, int periodX, int periodY, int salt) {
    const double fx = std::floor(x), fy = std::floor(y);
    const int ix = int(fx), iy = int(fy);
    const double tx = x - fx, ty = y - fy;
    const double sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
    auto at = [&](int cx, int cy) {
        cx = ((cx % periodX) + periodX) % periodX;
        cy = ((cy % periodY) + periodY) % periodY;
        return (Hash(cx, cy, salt) & 0xFFFF) / 65535.0;
    };
    const double a = at(ix, iy) + (at(ix + 1, iy) - at(ix, iy)) * sx;
    const double b = at(ix, iy + 1) + (at(ix + 1, iy + 1) - at(ix, iy + 1)) * sx;
    return a + (b - a) * sy;
}

// Noise of a few octaves, within 0..1; pixel coordinates in, cells of 'cell' pixels.
double Fractal(double px, double py, double cellX, double cellY, int salt) {
    double sum = 0, weight = 0, amp = 1;
    for (int o = 0; o < 4; ++o) {
        const int pX = std::max(1, int(TexSize / cellX)), pY = std::max(1, int(TexSize / cellY));
        sum += amp * Noise(px / cellX, py / cellY, pX, pY, salt + o);
        weight += amp;
        amp *= 0.5;
        cellX /= 2;
        cellY /= 2;
    }
    return sum / weight;
}

double Smooth(double e0, double e1, double x) {
    const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

double Mix(double a, double b, double t) {
    return a + (b - a) * t;
}

// Horizontal distance on the wrapping tile.
double WrapDx(double dx) {
    while (dx > TexSize / 2.0)
        dx -= TexSize;
    while (dx < -TexSize / 2.0)
        dx += TexSize;
    return dx;
}

struct Knot {
    double X, Y, R;
};

std::vector<uint8_t> PlanksTexture() {
    // Per plank: tone, the column of its butt joint, and knots.
    const double tone[PlanksPerTile] = {1.00, 0.88, 1.07, 0.94};
    const int joint[PlanksPerTile] = {44, 172, 108, 236};
    const Knot knots[] = {
        {120, 30, 5}, {210, 100, 4}, {60, 150, 6}, {170, 220, 4.5}, {15, 200, 3.5}};

    // A nail is round on the wood; a texel covers twice as much wood across as up (96 x 48
    // units on 256 x 256 texels), so on the tile a nail is twice as tall as wide.
    const double nailRx = 2.2, nailRy = 4.4;

    std::vector<uint8_t> rgb(size_t(TexSize) * TexSize * 3);
    for (int y = 0; y < TexSize; ++y) {
        const int plank = y / PlankPixels;
        const int inPlank = y % PlankPixels;
        for (int x = 0; x < TexSize; ++x) {
            // Grain: lines along X, bent by noise and around the knots.
            double g = y + 9.0 * Fractal(x, y, 64, 32, 11 + plank);
            for (const Knot& k : knots) {
                const double dx = WrapDx(x - k.X) / (k.R * 3.0), dy = (y - k.Y) / k.R;
                g += 4.0 * k.R * std::exp(-(dx * dx + dy * dy)) * (y < k.Y ? -1 : 1);
            }
            const double ring =
                0.5 + 0.5 * std::sin(g * 2 * Pi / 5.5 + 3.0 * Fractal(x, y, 32, 8, 5));
            const double fine = Fractal(x, y, 8, 2, 23);
            double shade = Mix(0.82, 1.08, Smooth(0.15, 0.85, ring)) * Mix(0.93, 1.05, fine);

            // Knots: a dark core with a darker rim.
            for (const Knot& k : knots) {
                const double dx = WrapDx(x - k.X) / 2.0, dy = y - k.Y;
                const double d = std::sqrt(dx * dx + dy * dy) / k.R;
                if (d < 1.4)
                    shade *=
                        Mix(0.55, 1.0, Smooth(0.3, 1.4, d)) * (d > 0.8 && d < 1.0 ? 0.85 : 1.0);
            }

            double r = 188 * tone[plank], gr = 138 * tone[plank], b = 84 * tone[plank];
            r *= shade;
            gr *= shade;
            b *= shade * 0.97;

            // Seams between planks: a dark gap, lit on the upper lip, shadowed below.
            double seam = 1.0;
            if (inPlank == 0 || inPlank == PlankPixels - 1)
                seam = 0.30;
            else if (inPlank == 1)
                seam = 1.12;
            else if (inPlank == PlankPixels - 2)
                seam = 0.70;
            else if (inPlank == 2)
                seam = 1.05;
            else if (inPlank == PlankPixels - 3)
                seam = 0.85;

            // Butt joint across the plank.
            const double jd = std::fabs(WrapDx(x - joint[plank]));
            if (jd < 1.0)
                seam *= 0.30;
            else if (jd < 2.0)
                seam *= 0.70;
            r *= seam;
            gr *= seam;
            b *= seam;

            // Nails: two on each side of the joint, three units in from the plank edges.
            for (double side : {-7.0, 7.0})
                for (double ny : {16.0, PlankPixels - 17.0}) {
                    const double dx = WrapDx(x - (joint[plank] + side)) / nailRx;
                    const double dy = (inPlank - ny) / nailRy;
                    const double d = std::sqrt(dx * dx + dy * dy);
                    if (d < 1.0) {
                        // Iron head with a highlight towards the upper left.
                        const double lit = std::clamp(0.55 - 0.35 * (dx + dy), 0.2, 1.0);
                        r = 70 + 70 * lit;
                        gr = 68 + 68 * lit;
                        b = 72 + 72 * lit;
                    } else if (d < 1.6) {
                        // Rust stain and dent around the head.
                        const double k = Mix(0.55, 1.0, Smooth(1.0, 1.6, d));
                        r *= k;
                        gr *= k * 0.95;
                        b *= k * 0.9;
                    }
                }

            uint8_t* p = &rgb[(size_t(y) * TexSize + x) * 3];
            p[0] = uint8_t(std::clamp(r, 0.0, 255.0));
            p[1] = uint8_t(std::clamp(gr, 0.0, 255.0));
            p[2] = uint8_t(std::clamp(b, 0.0, 255.0));
        }
    }
    return rgb;
}

void WriteJpeg(const std::string& path, const std::vector<uint8_t>& rgb, int w, int h) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) Fail("cannot create " + path);
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr); // reports and exits on errors
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, f);
    cinfo.image_width = JDIMENSION(w);
    cinfo.image_height = JDIMENSION(h);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 92, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(&rgb[size_t(cinfo.next_scanline) * w * 3]);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    if (std::fclose(f) != 0) Fail("cannot write " + path);
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 2) {
        std::fprintf(stderr, "usage: make_sample [output folder]\n");
        return 2;
    }
    std::string dir = argc == 2 ? argv[1] : ".";
    if (!dir.empty() && dir.back() != '/') dir += '/';

    std::vector<TMeshBuilder> meshes;
    meshes.push_back(MakeBody());
    meshes.push_back(MakeLid());
    meshes.push_back(MakeHandle("Handle_L"));
    meshes.push_back(MakeHandle("Handle_R"));
    // The body and the handles keep one pose; the right handle is the left one turned half
    // about Y.
    for (int f = 0; f < FrameCount; ++f) {
        meshes[0].Frames.push_back({{0, 0, 0}, Identity});
        meshes[2].Frames.push_back({{-HalfW, 30, 0}, Identity});
        meshes[3].Frames.push_back({{HalfW, 30, 0}, {0, 1, 0, 0}});
    }

    WriteFile(dir + "crate.oxm", ModelText(meshes));
    WriteJpeg(dir + "crate.jpg", PlanksTexture(), TexSize, TexSize);

    size_t triangles = 0, vertices = 0;
    for (const TMeshBuilder& m : meshes) {
        triangles += m.Faces.size();
        vertices += m.Vertices.size();
    }
    std::printf("wrote %scrate.oxm (%zu meshes, %zu vertices, %zu triangles, %d frames) and "
                "%scrate.jpg (%dx%d)\n",
                dir.c_str(), meshes.size(), vertices, triangles, FrameCount, dir.c_str(), TexSize,
                TexSize);
    return 0;
}
