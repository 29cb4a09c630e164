/*
 * Builds one message of the form "file, line N, byte M: reason", leaving out a line of 0 or less
 * and a negative offset.
 */
#include "ModelFileError.h"

std::string ModelFileError::Describe() const {
    std::string text = File;
    const auto add = [&](const std::string& part) { text += (text.empty() ? "" : ", ") + part; };
    if (Line > 0) add("line " + std::to_string(Line));
    if (Offset >= 0) add("byte " + std::to_string(Offset));
    if (!text.empty()) text += ": ";
    return text + Reason;
}
