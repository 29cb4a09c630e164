/*
 * Draws one frame of a model off-screen and encodes it as a picture file. DrawModelPicture makes a
 * headless GL surface and points the global WindowHandle at it for the length of the call. It
 * opens the model, sets the global camera and view switches, and draws the requested frames. It
 * then reads the last frame back through PictureOf before the GL context is freed. SavePicturePng
 * passes straight to SavePictureAs, which encodes the whole picture in memory first and then
 * writes those bytes to standard output or atomically to a file.
 */
#include "model_picture.h"

#include "AtomicFileWrite.h"
#include "ModelFiles.h"
#include "ModelValidation.h"
#include "commands.h"
#include "headless_gl.h"
#include "l_gl.h"

#include <GL/gl.h>
#include <QBuffer>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace {

// The surface's pixels as a picture, top row first; GL rows run bottom-up.
QImage PictureOf(const HeadlessGL& surface, bool transparentBackground) {
    const int width = surface.Width(), height = surface.Height();
    const std::vector<uint8_t> rgb = surface.ReadPixelsRGB();
    // The copies below rely on the RGB rows being packed tightly at width * 3 bytes each; for a
    // 632-wide surface that is 1896 bytes a row.
    const size_t row = size_t(width) * 3;
    if (!transparentBackground) {
        QImage image(width, height, QImage::Format_RGB888);
        // Picture row y takes GL row height - 1 - y: with a height of 344, row 0 comes from GL row
        // 343, the top of the frame.
        for (int y = 0; y < height; ++y)
            std::memcpy(image.scanLine(y), rgb.data() + row * size_t(height - 1 - y), row);
        return image;
    }
    // The depth buffer tells drawn pixels from the background: the frame
    // clears it to 1, the far plane, which nothing drawn reaches.
    std::vector<float> depth(size_t(width) * size_t(height));
    // Float rows are always a multiple of 4 bytes, so with alignment 4 each depth row is exactly
    // width floats, matching the indexing below.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, width, height, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        const size_t glRow = size_t(height - 1 - y);
        const uint8_t* from = rgb.data() + row * glRow;
        const float* z = depth.data() + size_t(width) * glRow;
        QRgb* to = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x, from += 3)
            to[x] = z[x] < 1.0f ? qRgba(from[0], from[1], from[2], 255) : qRgba(0, 0, 0, 0);
    }
    return image;
}

} // namespace

// WindowHandle points at the local surface only during this call, and each return path clears it.
// On failure, picture is left untouched.
bool DrawModelPicture(const TModelPictureRequest& request, QImage& picture) {
    HeadlessGL surface(request.Width, request.Height);
    WindowHandle = &surface;
    if (!InitGL()) {
        std::fprintf(stderr, "Can't initialize OpenGL context\n%s\n", surface.Error().c_str());
        WindowHandle = nullptr;
        return false;
    }

    bool drawn = false;
    {
        TModel model;
        if (std::optional<ModelFileError> error =
                OpenModelFile(model, request.Model, TextureCacheLoader())) {
            std::fprintf(stderr, "Can't import this model\n%s\n",
                         VisibleMessage(error->Describe()).c_str());
        } else {
            // The global Model points at the local model only while it is drawn, and it is cleared
            // again before the block ends and the model is destroyed.
            Model = &model;
            CamPos = Vector(request.Cam[0], request.Cam[1], request.Cam[2]);
            CamRotX = request.Rot[0];
            CamRotY = request.Rot[1];
            ViewSwitches = request.Switches;
            // The warning needs all three: textures switched on, no texture id on the model (0),
            // and a request that asks for the warning.
            if (ViewSwitches.Textures && model.Texture == 0 && request.WarnNoTexture) {
                const std::string problem =
                    TextureProblem(request.Model, InspectTexture(request.Model));
                std::fprintf(stderr, "warning: No texture: %s\n",
                             problem.empty() ? "the texture could not be loaded"
                                             : VisibleMessage(problem).c_str());
            }
            if (request.FrameModel) {
                model.UpdateAnimation(0); // the pose the frame shows
                if (!FitCameraToModel(&model, request.Area, request.Rot[0], request.Rot[1]))
                    std::fprintf(stderr, "warning: %s\n", BeyondReachMessage);
            }
            RenderBusy = false;
            std::vector<double> times;
            // At least one frame is drawn, even when Frames is 0 or negative; only the last frame
            // survives in the surface to be read back.
            for (int frame = 0; frame < std::max(1, request.Frames); ++frame) {
                const auto start = std::chrono::steady_clock::now();
                RenderScene(request.Area); // ends with the frame finished
                times.push_back(std::chrono::duration<double, std::milli>(
                                    std::chrono::steady_clock::now() - start)
                                    .count());
            }
            if (request.Frames > 1) {
                std::sort(times.begin(), times.end());
                // For 4 sorted times 10, 12, 14 and 20 ms, the median averages the middle two: (12
                // + 14) / 2 = 13; for 5 times it takes the third.
                const double median =
                    times.size() % 2 ? times[times.size() / 2]
                                     : (times[times.size() / 2 - 1] + times[times.size() / 2]) / 2;
                // Triangles per millisecond / 1000 gives millions per second: 2,000,000 triangles
                // at a median of 150 ms gives 2e6 / 150 / 1000 = 13.3 M/s.
                std::fprintf(stderr,
                             "frames: %zu, median %.1f ms, minimum %.1f ms, %.1f M triangles/s\n",
                             times.size(), median, times.front(),
                             median > 0 ? model.PolyCount() / median / 1000.0 : 0.0);
            }
            Model = nullptr;
            // The depth range, which FitCameraToModel may have fitted to this model, goes back to
            // its default so that a later call starts from it.
            ViewDepth = TViewDepthRange();
            // The read-back happens here, while the GL context still exists, before FreeGL below.
            picture = PictureOf(surface, request.TransparentBackground);
            drawn = true;
        }
        // The model gives its texture back while the context still exists.
    }
    FreeGL();
    WindowHandle = nullptr;
    return drawn;
}

bool SavePicturePng(const QImage& picture, const std::string& path) {
    return SavePictureAs(picture, path, false);
}

// Both formats are encoded into the in-memory buffer first, so an encoding failure writes nothing
// at path.
bool SavePictureAs(const QImage& picture, const std::string& path, bool jpeg) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImage flat;
    // JPEG has no alpha, so the picture is painted over a white RGB888 canvas; its transparent
    // pixels come out white.
    if (jpeg) {
        flat = QImage(picture.size(), QImage::Format_RGB888);
        flat.fill(Qt::white);
        QPainter painter(&flat);
        painter.drawImage(0, 0, picture);
    }
    if (!(jpeg ? flat.save(&buffer, "JPEG", 90) : picture.save(&buffer, "PNG"))) {
        std::fprintf(stderr, "Can't save the picture\ncannot encode %s\n", jpeg ? "JPEG" : "PNG");
        return false;
    }
    const std::vector<TFilePiece> pieces = {
        {reinterpret_cast<const uint8_t*>(png.constData()), size_t(png.size())}};
    std::optional<ModelFileError> error;
    // The name that stands for standard output writes the bytes there in place, with no temporary
    // file.
    if (path == StandardOutputName) {
        std::fflush(stdout); // whatever was printed before goes out first
        error = WriteOpenFile(STDOUT_FILENO, "standard output", pieces);
    } else {
        error = WriteFileAtomically(path, pieces);
    }
    if (error) {
        std::fprintf(stderr, "Can't save the picture\n%s\n",
                     VisibleMessage(error->Describe()).c_str());
        return false;
    }
    return true;
}
