#include "app/command_line.h"

#include <cstring>
#include <strings.h>

#include "core/text/string.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool Is(const char* token, const char* name) { return strcasecmp(token, name) == 0; }

}  // namespace

void JoinCommandLine(int argc, char** argv, String& out) {
  out.SetText("");
  for (int i = 0; i < argc; ++i) {
    if (!argv || !argv[i]) break;
    if (i) out.AppendText(" ");
    out.AppendText(argv[i]);
  }
}

bool ParseSizeArgument(const char* token, s32 lo, s32 hi, s32* value) {
  if (!token) return false;
  const char* p = token;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (!*p) return false;
  s64 n = 0;
  for (; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    n = n * 10 + (*p - '0');
    if (n > 0x7FFFFFFF) return false;  // far outside any size
  }
  if (negative) n = -n;
  if (n < lo || n > hi) return false;
  *value = s32(n);
  return true;
}

void ApplyCommandLine(const char* commandLine, s32* width, s32* height, u32* displayFlags) {
  char buffer[kCOMMANDLINE_MaxChars + 1];
  std::size_t length = commandLine ? std::strlen(commandLine) : 0;
  if (length > kCOMMANDLINE_MaxChars) length = kCOMMANDLINE_MaxChars;
  if (length) std::memcpy(buffer, commandLine, length);
  buffer[length] = '\0';

  const char* tokens[kCOMMANDLINE_MaxChars / 2 + 1];
  u32 count = 0;
  char* p = buffer;
  while (*p) {
    while (IsBlank(*p)) *p++ = '\0';
    if (!*p) break;
    tokens[count++] = p;
    while (*p && !IsBlank(*p)) ++p;
  }

  // Token 0 is the program's name.
  for (u32 i = 1; i < count; ++i) {
    const char* token = tokens[i];
    const char* next = i + 1 < count ? tokens[i + 1] : nullptr;
    if (Is(token, "-width")) {
      s32 value;
      if (next && ParseSizeArgument(next, kCOMMANDLINE_MinSize, kCOMMANDLINE_MaxSize, &value))
        *width = value;
    } else if (Is(token, "-height")) {
      s32 value;
      if (next && ParseSizeArgument(next, kCOMMANDLINE_MinSize, kCOMMANDLINE_MaxSize, &value))
        *height = value;
    } else if (Is(token, "-fullscreen")) {
      *displayFlags |= 0x4;
    } else if (Is(token, "-window")) {
      *displayFlags &= ~0x4u;
    } else if (Is(token, "-syncframerate")) {
      *displayFlags |= 0x1;
    } else if (Is(token, "-novsync")) {
      *displayFlags &= ~0x1u;
    } else if (Is(token, "-ssaa2x")) {
      *displayFlags |= 0x80;
    } else if (Is(token, "-ssaa4x")) {
      *displayFlags |= 0x100;
    }
  }
}
