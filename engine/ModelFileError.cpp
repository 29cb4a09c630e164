/*
 * Builds the readable text of file failures and escapes file bytes for display. Describe joins
 * path, line and byte offset before the reason. Escaped turns every byte outside printable ASCII
 * into \xNN for VisibleName and VisibleText. VisibleMessage first asks PrintableSequenceAt whether
 * a non-ASCII byte starts a printable UTF-8 character, keeps such characters whole and escapes the
 * rest byte by byte.
 */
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

void AppendHex(std::string& out, unsigned char c) {
    char hex[8];
    // Five characters plus the terminator fit in the buffer; byte 0x1B becomes \x1B.
    std::snprintf(hex, sizeof hex, "\\x%02X", c);
    out += hex;
}

std::string Escaped(const std::string& text, bool blanksAsDots) {
    std::string out;
    for (const unsigned char c : text) {
        if (c == ' ' && blanksAsDots)
            out += "\xC2\xB7"; // middle dot
        else if (c < 32 || c >= 127)
            AppendHex(out, c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

// The length of the valid UTF-8 sequence of a printable character at text[at] (no overlong
// form, no surrogate, nothing past U+10FFFF, no C1 control), 0 when there is none.
size_t PrintableSequenceAt(const std::string& text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    // Leads 0xC2–0xDF mean two bytes, 0xE0–0xEF three and 0xF0–0xF4 four. Continuation bytes and
    // the overlong leads 0xC0 and 0xC1 give 0.
    const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || at + length > text.size()) return 0;
    uint32_t code = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        code = code << 6 | (byte(at + i) & 0x3F);
    }
    // These are the smallest code points each length may encode: E0 80 80 decodes to 0, below
    // 0x800, and is refused. The test code <= 0x9F refuses C2 80 to C2 9F, the C1 controls.
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) ||
        code <= 0x9F)
        return 0;
    return length;
}

} // namespace

std::string VisibleName(const std::string& name) {
    return "'" + Escaped(name, true) + "'";
}

std::string VisibleText(const std::string& text) {
    return Escaped(text, false);
}

std::string VisibleMessage(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c >= 32 && c < 127) {
            out += text[at++];
        } else if (const size_t length = c >= 0x80 ? PrintableSequenceAt(text, at) : 0) {
            out.append(text, at, length);
            at += length;
        } else {
            AppendHex(out, c);
            ++at;
        }
    }
    return out;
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
