#include "ui/system_line_codes.h"

namespace {

constexpr const char kMissingSystemLineCode[] = "<missing system linecode>";
// What the line database answers for any code while it holds no text.
constexpr const char kUnknownLineCode[] = "<unknown linecode>";

}  // namespace

// No string tables are loaded yet, so there is never a table to return.
SystemLineCodes* SystemLineCodes::Get() { return nullptr; }

const char* SystemLineCodeText(s32 code) {
  const SystemLineCodes* table = SystemLineCodes::Get();
  if (table == nullptr || code < 0 || u32(code) >= SystemLineCodes::kCount) return kMissingSystemLineCode;
  return kUnknownLineCode;
}
