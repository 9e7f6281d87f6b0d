// libFuzzer target: the script bundle's scan of boot.lua over arbitrary
// text.
//
// The text is handed over in an exact-size heap block without a
// terminator, so that the address sanitizer catches any read past its end.
// Every path found must lie inside the text, start (ignoring case and
// separators) with "data/" and end with ".lua", and paths come in text
// order without overlapping.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "app/script/script_bundle.h"

namespace {

struct ScanCheck {
  const char* begin;
  const char* end;
  const char* lastEnd;
};

char Folded(char c) {
  if (c == '\\') return '/';
  if (c >= 'A' && c <= 'Z') return char(c - 'A' + 'a');
  return c;
}

void CheckPath(void* context, const char* path, size_t length) {
  auto* check = static_cast<ScanCheck*>(context);
  if (path < check->begin || path + length > check->end || path < check->lastEnd) __builtin_trap();
  if (length < 9) __builtin_trap();
  const char* head = "data/";
  for (size_t i = 0; i < 5; ++i)
    if (Folded(path[i]) != head[i]) __builtin_trap();
  const char* tail = ".lua";
  for (size_t i = 0; i < 4; ++i)
    if (Folded(path[length - 4 + i]) != tail[i]) __builtin_trap();
  check->lastEnd = path + length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<char[]> text(new char[size == 0 ? 1 : size]);
  if (size != 0) std::memcpy(text.get(), data, size);
  ScanCheck check{text.get(), text.get() + size, text.get()};
  ScanScriptBundlePaths(text.get(), size, &CheckPath, &check);
  return 0;
}
