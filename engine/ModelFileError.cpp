#include "ModelFileError.h"

#include <cstdio>

std::string ModelFileError::Describe() const {
    std::string text = File;
    const auto add = [&](const std::string& part) { text += (text.empty() ? "" : ", ") + part; };
    if (Line > 0) add("line " + std::to_string(Line));
    if (Offset >= 0) add("byte " + std::to_string(Offset));
    if (!text.empty()) text += ": ";
    return text + Reason;
}

namespace {

std::string Escaped(const std::string& text, bool blanksAsDots) {
    std::string out;
    for (const unsigned char c : text) {
        if (c == ' ' && blanksAsDots) {
            out += "\xC2\xB7"; // middle dot
        } else if (c < 32 || c >= 127) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

} // namespace

std::string VisibleName(const std::string& name) {
    return "'" + Escaped(name, true) + "'";
}

std::string VisibleText(const std::string& text) {
    return Escaped(text, false);
}

std::string FrameCountTooLargeReason(int64_t frameCount, int64_t maxFrameCount) {
    return "frame count " + std::to_string(frameCount) + " is too large (at most " +
           std::to_string(maxFrameCount) + ")";
}

std::string CornerOutOfRangeReason(const char* faceKind, int64_t face, const std::string& meshName,
                                   const char* targetKind, int64_t corner, int64_t count) {
    return std::string(faceKind) + " " + std::to_string(face) + " of mesh " +
           VisibleName(meshName) + " uses " + targetKind + " " + std::to_string(corner) + " of " +
           std::to_string(count);
}
