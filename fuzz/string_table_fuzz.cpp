// libFuzzer target: the localisation resources' text readers (string
// table, story, character-name map, system line codes) over arbitrary
// text, and their compiled form. The first byte picks the type (its value
// mod 4). What loads is used as the game would: a string table's lines are
// copied into the line database and read back through LineCode::GetText,
// and must be sorted by code with no code twice; a volume must read as a
// gain within 0..1. What loads must write; its text must read back, and
// from the second round on writing and reading change nothing.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/log/log.h"
#include "core/memory/memory.h"
#include "core/text/language.h"
#include "core/text/string.h"
#include "core/text/text_output_data_stream.h"
#include "fuzz/fuzz_kind_text.h"
#include "fuzz/fuzz_text.h"
#include "ui/localisation/line_database.h"
#include "ui/localisation/string_table.h"
#include "ui/localisation/system_line_codes.h"

namespace {

void StringTableFuzzQuiet(void*, int, int, const char*) {}

template <class T>
struct LocKind;
template <>
struct LocKind<StringTable> {
  static constexpr auto Write = &WriteStringTableText;
  static constexpr auto Read = &ReadStringTableText;
};
template <>
struct LocKind<Story> {
  static constexpr auto Write = &WriteStoryText;
  static constexpr auto Read = &ReadStoryText;
};
template <>
struct LocKind<CharacterNames> {
  static constexpr auto Write = &WriteCharacterNamesText;
  static constexpr auto Read = &ReadCharacterNamesText;
};
template <>
struct LocKind<SystemLineCodes> {
  static constexpr auto Write = &WriteSystemLineCodesText;
  static constexpr auto Read = &ReadSystemLineCodesText;
};

template <class T>
std::string Write(const T* object) {
  return WriteKindText<LocKind>(object);
}

void CheckLine(const LineCodeData& line) {
  const f32 gain = line.GetGain();
  if (!(gain >= 0.0f && gain <= 1.0f)) std::abort();
  const f32 decibels = line.GetVolumeDB();
  if (!(decibels >= -60.0f && decibels <= 0.0f)) std::abort();
  if (line.SoundCue >= LineCueTable::kSlots) std::abort();
}

void Use(const StringTable& table) {
  const u32 count = table.Lines.Count();
  for (u32 i = 0; i < count; ++i) {
    CheckLine(table.Lines[i].b);
    if (i > 0 && !(table.Lines[i - 1].a.Index < table.Lines[i].a.Index)) std::abort();
  }
  // Copied into the lines as a language load does, then read back.
  LineDatabase* lines = LineDatabase::Get();
  for (u32 i = 0; i < count; ++i) lines->Set(table.Lines[i].a, table.Lines[i].b);
  for (u32 i = 0; i < count; ++i) {
    const char* text = LineCode::GetText(table.Lines[i].a);
    const char* own = table.Lines[i].b.GetText();
    if (text == nullptr) std::abort();
    if (table.Lines[i].a.IsValid() && std::strcmp(text, own != nullptr ? own : "") != 0) std::abort();
  }
  lines->Clear();
}
void Use(const Story&) {}
void Use(const CharacterNames&) {}
void Use(const SystemLineCodes& codes) {
  for (const LineCode& code : codes.IDMapping)
    if (LineCode::GetName(code) == nullptr) std::abort();
}

template <class T>
void Run(const std::string& text) {
  CompileKindText<T>(text, [](const T& target) { Write(&target); });
  RoundTripKindText<LocKind, T>(text, [](const T& object) { Use(object); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = [] {
    Log::AddListener(&StringTableFuzzQuiet, nullptr);
    RegisterStringTableTypes();
    RegisterSystemLineCodesType();
    return true;
  }();
  (void)started;
  if (size < 1 || size > (1u << 16)) return 0;
  const std::string text = FuzzTextAfterFirstByte(data, size);
  if (FuzzTextNesting(text) > kMaxFuzzTextNesting) return 0;
  switch (data[0] % 4) {
    case 0: Run<StringTable>(text); break;
    case 1: Run<Story>(text); break;
    case 2: Run<CharacterNames>(text); break;
    default: Run<SystemLineCodes>(text); break;
  }
  // Codes interned by the inputs would pile up over a long run.
  if (LineCode::TableCount() > 100000) LineCode::ClearTable();
  return 0;
}
