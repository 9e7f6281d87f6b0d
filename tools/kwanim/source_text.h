// What kwanim's source readers share: the statement form of their lines
// ("#" starts a comment, blanks separate words), numbers, the one-line
// failure, reading a source below the data folder, and the compiled loose
// file ("kwcf" header, then the extra and main parts, stored) they write.
// Threads: the caller's. Failures: false and the reason in `error`.
#pragma once

#include <string>
#include <vector>

#include "core/types.h"

namespace kwanim {

bool Fail(std::string* error, const std::string& text);
// The whole word as a number.
bool ParseFloat(const std::string& word, f32* out);
// The words of a line before its comment.
std::vector<std::string> StatementWords(std::string line);
// The text of `source` below the data folder, and its full path.
bool ReadSource(const std::string& dataFolder, const std::string& source, std::string* text, std::string* path,
                std::string* error);

}  // namespace kwanim
