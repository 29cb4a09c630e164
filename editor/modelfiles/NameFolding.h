// NameFolding: a name of any bytes (a scene's node or mesh name, UTF-8 as
// most formats write it) made printable ASCII, the characters the game's
// 8-byte names and a text model's name line hold.
//
// The bytes are decoded as UTF-8. A printable ASCII character (32 to 126)
// stays; a letter of Latin-1 Supplement or Latin Extended-A (U+00C0 to
// U+017F) becomes its base letter without its accent ("é" "e", "Ł" "L"),
// the ligatures and letters without one their usual spelling ("Æ" "AE",
// "ß" "ss", "Þ" "TH", "Œ" "OE", "Ĳ" "IJ"); every other code point (a control
// byte, "×", Cyrillic, CJK, an emoji) is one '_', and so is each maximal
// part of an ill-formed sequence (a stray continuation byte, an overlong
// form, a surrogate, a sequence cut short), as Unicode's recommended
// practice replaces them.
//
// Pure functions of their argument; nothing fails.
#pragma once

#include <string>
#include <string_view>

// The name as printable ASCII by the rule above.
std::string PrintableAsciiName(std::string_view bytes);

// Whether every byte is printable ASCII (32 to 126).
bool IsPrintableAscii(std::string_view bytes);
