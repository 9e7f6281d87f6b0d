/*
 * Reads the program's switches, in two forms. ApplyCommandLine takes one text, such as
 * JoinCommandLine builds, cuts it at blanks and sets the window size and display flags;
 * ApplyCountSwitch and WarnUnknownSwitches walk argv itself. An argument with a blank inside is
 * therefore one item to the argv functions but several tokens in the joined text. A bad value is
 * logged and leaves the caller's variable as it was.
 */
#include "app/command_line.h"

#include <cctype>
#include <cstring>
#include <strings.h>

#include "core/log/log.h"
#include "core/text/string.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool Is(const char* token, const char* name) { return strcasecmp(token, name) == 0; }

// "-width" N and "-height" N: the value when it is a size, else a warning.
void ApplySize(const char* token, const char* next, s32 least, s32* size) {
  if (!next) {
    Log::Print(kLOGCHAN_Game, kLOG_Warning, "\"%s\" ignored: no value follows it", token);
    return;
  }
  s32 value;
  if (ParseSizeArgument(next, least, kCOMMANDLINE_MaxSize, &value))
    *size = value;
  else
    Log::Print(kLOGCHAN_Game, kLOG_Warning, "\"%s\" ignored: \"%s\" is not a whole number from %u to %u", token,
               next, u32(least), u32(kCOMMANDLINE_MaxSize));
}

// The count of a count switch, as strtoul reads it: blanks, an optional
// '+', then decimal digits to the end, within 32 bits.
bool ParseCountArgument(const char* token, u32* value) {
  const char* p = token;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  if (*p == '+') ++p;
  // At least one digit must follow, so an empty text, a lone "+" and any "-" are refused.
  if (*p < '0' || *p > '9') return false;
  u64 n = 0;
  for (; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    n = n * 10 + u64(*p - '0');
    // Testing after every digit keeps n far below the 64-bit limit: 4294967295 passes, 4294967296
    // is refused before another digit can be added.
    if (n > 0xFFFFFFFFull) return false;
  }
  *value = u32(n);
  return true;
}

}  // namespace

void JoinCommandLine(int argc, char** argv, String& out) {
  out.SetText("");
  for (int i = 0; i < argc; ++i) {
    // A null entry ends the join, even when argc promises more.
    if (!argv || !argv[i]) break;
    if (i) out.AppendText(" ");
    out.AppendText(argv[i]);
  }
}

bool ParseSizeArgument(const char* token, s32 lo, s32 hi, s32* value) {
  if (!token) return false;
  const char* p = token;
  bool negative = false;
  // Steps past either sign but remembers only the minus; a sign with nothing after it fails the
  // next test.
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (!*p) return false;
  s64 n = 0;
  for (; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    n = n * 10 + (*p - '0');
    // Bounds the magnitude before the sign is applied, so neither the sum nor the negation can
    // overflow, however long the digits run.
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
  // Longer text is cut here, so a token that crosses the limit is shortened and later ones are
  // lost.
  if (length > kCOMMANDLINE_MaxChars) length = kCOMMANDLINE_MaxChars;
  if (length) std::memcpy(buffer, commandLine, length);
  buffer[length] = '\0';

  // Tokens need a blank between them, so this is always enough room: five characters hold at most
  // three tokens ("a b c"), and 5 / 2 + 1 is 3.
  const char* tokens[kCOMMANDLINE_MaxChars / 2 + 1];
  u32 count = 0;
  char* p = buffer;
  // Blanks become terminators, which turns each token into a string of its own inside buffer; the
  // tokens array only points there.
  while (*p) {
    while (IsBlank(*p)) *p++ = '\0';
    if (!*p) break;
    tokens[count++] = p;
    while (*p && !IsBlank(*p)) ++p;
  }

  // Token 0 is the program's name.
  for (u32 i = 1; i < count; ++i) {
    const char* token = tokens[i];
    // The value is looked at but not skipped. In "-width -window" the size is refused with a
    // warning, and the next round still applies "-window". Switches act in order, so the later of
    // two opposites wins.
    const char* next = i + 1 < count ? tokens[i + 1] : nullptr;
    if (Is(token, "-width")) {
      ApplySize(token, next, kCOMMANDLINE_MinWidth, width);
    } else if (Is(token, "-height")) {
      ApplySize(token, next, kCOMMANDLINE_MinHeight, height);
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

// Every occurrence is tried, and the last valid one wins: with "5" and then "abc" as values, the
// result is 5 and true, plus one warning.
bool ApplyCountSwitch(int argc, char** argv, const char* name, u32* value) {
  bool set = false;
  for (int i = 1; i < argc; ++i) {
    if (!argv || !argv[i]) break;
    if (!Is(argv[i], name)) continue;
    const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
    u32 count;
    if (!next) {
      Log::Print(kLOGCHAN_Game, kLOG_Warning, "\"%s\" ignored: no value follows it", argv[i]);
    } else if (!ParseCountArgument(next, &count)) {
      Log::Print(kLOGCHAN_Game, kLOG_Warning, "\"%s\" ignored: \"%s\" is not a whole number from 0 to %u", argv[i],
                 next, 0xFFFFFFFFu);
    } else {
      *value = count;
      set = true;
    }
  }
  return set;
}

u32 WarnUnknownSwitches(int argc, char** argv, const CommandSwitch* extra, u32 extraCount) {
  static const CommandSwitch kEngineSwitches[] = {
      {"-width", true},          {"-height", true},   {"-fullscreen", false}, {"-window", false},
      {"-syncframerate", false}, {"-novsync", false}, {"-ssaa2x", false},     {"-ssaa4x", false},
  };
  // Engine switches are searched first, so for a name in both lists the engine's entry decides
  // whether a value follows.
  auto find = [&](const char* token) -> const CommandSwitch* {
    for (const CommandSwitch& known : kEngineSwitches)
      if (Is(token, known.name)) return &known;
    for (u32 i = 0; i < extraCount; ++i)
      if (extra[i].name != nullptr && Is(token, extra[i].name)) return &extra[i];
    return nullptr;
  };
  // The warning lists what the program does take: there is no help switch,
  // and "-help" or a typo is how a newcomer asks.
  String switches;
  auto list = [&switches](const CommandSwitch& entry) {
    if (entry.name == nullptr) return;
    if (switches.Length() != 0) switches.AppendText(", ");
    switches.AppendText(entry.name);
    if (entry.takesValue) switches.AppendText(" N");
  };
  for (const CommandSwitch& entry : kEngineSwitches) list(entry);
  for (u32 i = 0; i < extraCount; ++i) list(extra[i]);
  u32 warnings = 0;
  bool valueNext = false;
  for (int i = 1; i < argc; ++i) {
    if (!argv || !argv[i]) break;
    const CommandSwitch* known = find(argv[i]);
    // A switch's value was judged by the switch itself; a known switch in
    // its place is still that switch.
    const bool isValue = valueNext && known == nullptr;
    // Updated only after isValue has used the old state. In "-width 800 600" the 800 passes as the
    // value and clears the flag, so 600 draws a warning.
    valueNext = known != nullptr && known->takesValue;
    if (known != nullptr || isValue) continue;
    Log::Print(kLOGCHAN_Game, kLOG_Warning, "\"%s\" ignored: not a switch of this program (its switches: %s)", argv[i],
               switches.CStr());
    ++warnings;
  }
  return warnings;
}
