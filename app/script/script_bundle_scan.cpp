// The bundle's text scan, apart from the resource code so that the fuzz
// target can build it alone.
#include <cstring>
#include <string>

#include "app/script/script_bundle.h"

namespace {

// Works on offsets into the copy, so a hit can be turned back into a position in the original
// text.
const char* FindInScanCopy(const std::string& copy, size_t from, const char* what) {
  const size_t at = copy.find(what, from);
  return at == std::string::npos ? nullptr : copy.data() + at;
}

}  // namespace

void ScanScriptBundlePaths(const char* text, size_t length,
                           void (*found)(void* context, const char* path, size_t pathLength), void* context) {
  if (text == nullptr) return;
  const void* nul = std::memchr(text, '\0', length);
  if (nul != nullptr) length = size_t(static_cast<const char*>(nul) - text);
  // Each replacement swaps one byte for one byte, so an offset found in the copy is also right in
  // `text`.
  std::string copy(text, length);
  for (char& c : copy) {
    if (c == '\\')
      c = '/';
    else if (c == '\'')
      c = '"';
    else if (c >= 'A' && c <= 'Z')
      c = char(c - 'A' + 'a');
  }
  size_t from = 0;
  while (const char* open = FindInScanCopy(copy, from, "\"data/")) {
    const size_t start = size_t(open - copy.data()) + 1;
    const char* lua = FindInScanCopy(copy, start, ".lua\"");
    if (lua == nullptr) return;
    // For "data/a.lua" with its quotes at 0 and 11, start is 1, ".lua" is found at 7, close is 11,
    // and 10 bytes are reported.
    const size_t close = size_t(lua - copy.data()) + 4;
    if (copy.find('"', start) == close) found(context, text + start, close - start);
    from = close + 1;
  }
}
