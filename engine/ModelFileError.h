// ModelFileError: why a file could not be read or written, and where: the one
// shape of every failure of file work (model files, textures, the atomic
// write), handed back to the command that started the work.
#pragma once

#include <cstdint>
#include <string>

struct ModelFileError {
    std::string File;    // the file's path (empty for data held in memory)
    int64_t Line = 0;    // 1-based line of a text file; 0 when not tied to a line
    std::string Reason;  // e.g. "'1,5' is not a number"
    int64_t Offset = -1; // byte offset in a binary file; -1 when not tied to one
    // "FILE, line N: REASON" or "FILE, byte N: REASON" (parts left out when unknown).
    std::string Describe() const;
};

// How a name or value taken from a file appears in every message for a
// person: quoted, blanks shown as a middle dot, other control and non-ASCII
// bytes as \xNN: "Lid     " shows as 'Lid·····', "a<ESC>]0" as 'a\x1B]0'. No
// byte of a file reaches a terminal raw.
std::string VisibleName(const std::string& name);

// The same escaping for a longer text that quotes a file (another library's
// reason, say): control and non-ASCII bytes as \xNN, blanks kept, no quotes.
std::string VisibleText(const std::string& text);

// The same escaping for a whole message on its way to a terminal, where
// file paths are printed as they are (a downloaded archive's names may hold
// ESC, BEL or a line end): control bytes (C0, DEL, and the C1 controls
// encoded in UTF-8) and bytes that are no part of valid UTF-8 as \xNN; valid
// UTF-8 text, and what VisibleName made (its middle dots), kept, so that a
// message is escaped once however many names it quotes. No message byte can
// retitle or clear a terminal, or break one line into two.
std::string VisibleMessage(const std::string& text);

// Reasons both readers give, in one wording.
// "frame count N is too large (at most M)".
std::string FrameCountTooLargeReason(int64_t frameCount, int64_t maxFrameCount);
// "face 3 of mesh 'hull····' uses vertex 9 of 5" (faceKind "face" or
// "texture face", targetKind "vertex" or "texture coordinate").
std::string CornerOutOfRangeReason(const char* faceKind, int64_t face, const std::string& meshName,
                                   const char* targetKind, int64_t corner, int64_t count);
