#include "NameFolding.h"

#include <cstdint>

namespace {

// U+00C0 to U+017F: a code point's base letter, or '*' for the letters
// written with two (Multiple), '_' for the two signs among them.
constexpr std::string_view LatinLetters = "AAAAAA*CEEEEIIII"  // U+00C0
                                          "DNOOOOO_OUUUUY**"  // U+00D0
                                          "aaaaaa*ceeeeiiii"  // U+00E0
                                          "dnooooo_ouuuuy*y"  // U+00F0
                                          "AaAaAaCcCcCcCcDd"  // U+0100
                                          "DdEeEeEeEeEeGgGg"  // U+0110
                                          "GgGgHhHhIiIiIiIi"  // U+0120
                                          "Ii**JjKkkLlLlLlL"  // U+0130
                                          "lLlNnNnNnnNnOoOo"  // U+0140
                                          "Oo**RrRrRrSsSsSs"  // U+0150
                                          "SsTtTtTtUuUuUuUu"  // U+0160
                                          "UuUuWwYyYZzZzZzs"; // U+0170

const char* Multiple(uint32_t code) {
    switch (code) {
    case 0xC6:
        return "AE";
    case 0xDE:
        return "TH";
    case 0xDF:
        return "ss";
    case 0xE6:
        return "ae";
    case 0xFE:
        return "th";
    case 0x132:
        return "IJ";
    case 0x133:
        return "ij";
    case 0x152:
        return "OE";
    case 0x153:
        return "oe";
    default:
        return "_";
    }
}

bool Continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

} // namespace

std::string PrintableAsciiName(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        const unsigned char lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            out += lead >= 32 && lead < 127 ? char(lead) : '_';
            ++i;
            continue;
        }
        // The sequence's length and the range its second byte must lie in
        // (which excludes overlong forms, surrogates and code points past
        // U+10FFFF), as the well-formed UTF-8 table has them.
        size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        }
        if (length == 0) { // a continuation byte alone, C0, C1, F5 to FF
            out += '_';
            ++i;
            continue;
        }
        uint32_t code = lead & (0xFF >> (length + 1));
        size_t k = 1;
        for (; k < length && i + k < bytes.size(); ++k) {
            const unsigned char c = static_cast<unsigned char>(bytes[i + k]);
            if (k == 1 ? c < low || c > high : !Continuation(c)) break;
            code = code << 6 | (c & 0x3F);
        }
        i += k; // a maximal ill-formed part is one '_', as a whole code point is
        if (k < length) {
            out += '_';
            continue;
        }
        if (code >= 0xC0 && code < 0xC0 + LatinLetters.size()) {
            const char letter = LatinLetters[code - 0xC0];
            if (letter == '*')
                out += Multiple(code);
            else
                out += letter;
        } else {
            out += '_';
        }
    }
    return out;
}

bool IsPrintableAscii(std::string_view bytes) {
    for (const char c : bytes)
        if (c < 32 || c > 126) return false;
    return true;
}
