// LineDatabase: what the game knows of each spoken or shown line, by line
// code: its localised text (a line may have none), the name of the
// character who says it, whether its wave is worth caching early, the
// audio project whose cue plays it and its volume (a half-precision float,
// decoded bit by bit). Beside it, the character-name map: a speaker's name
// ("Penhallow") to the line code whose text is that name in the current
// language. LineCode::GetText reads the texts through it.
//
// The table is a tab-separated text per language ("Data/Text/Lines.txt" in
// each language pack), one row a line:
//   code <TAB> character <TAB> preload (0/1) <TAB> project <TAB>
//   volume (the half's four hex digits, "3C00" is 1.0) <TAB> text
// and one row per character name: "@" name <TAB> code. "#" starts a comment
// row; empty rows are skipped. In texts "\n", "\t" and "\\" stand for a new
// line, a tab and a backslash.
//
// Ownership: one process-wide database (Get), filled by Load and emptied
// by Clear. Threads: the main and simulation thread, one at a time.
// Failures: Load refuses a malformed table whole (the database keeps what
// it had) with a reason naming the row.
#pragma once

#include "core/containers/hash_table.h"
#include "core/text/line_code.h"
#include "core/text/name.h"
#include "core/text/string.h"
#include "core/types.h"

// The float of a half-precision bit pattern (subnormals, infinities and
// NaNs included, the sign of zero kept), computed on the bits.
f32 HalfBitsToFloat(u16 bits);

struct LineDatabaseEntry {
  LineDatabaseEntry();

  String Text;
  bool HasText = false;
  Name CharacterName;
  bool PreloadToCache = false;
  s32 Project = 0;
  u16 Volume = 0x3C00;  // half 1.0

  const char* GetText() const { return HasText ? Text.CStr() : nullptr; }
  f32 GetVolume() const { return HalfBitsToFloat(Volume); }
};

template <class T>
struct IsRelocatable;
template <>
struct IsRelocatable<LineDatabaseEntry> : std::true_type {};

class LineDatabase {
public:
  // The process-wide database (never null).
  static LineDatabase* Get();

  LineDatabase();

  // The entry of a line, or null.
  LineDatabaseEntry* Find(LineCode code);
  const LineDatabaseEntry* Find(LineCode code) const;
  bool Contains(LineCode code) const { return Find(code) != nullptr; }
  // Adds or replaces a line's entry; the stored entry (null: no room).
  LineDatabaseEntry* Set(LineCode code, const LineDatabaseEntry& entry);
  // The line code of a character's localised name, or -1.
  LineCode FindCharacterName(const Name& name) const;
  void MapCharacterName(const Name& name, LineCode code);

  // Replaces the whole database with the table in `text` (`size` bytes);
  // false, with the reason in *error and nothing changed, for a malformed
  // table.
  bool Load(const char* text, u32 size, String* error = nullptr);
  void Clear();
  u32 Count() const { return m_entries.Count(); }
  u32 CharacterNameCount() const { return m_names.Count(); }

private:
  HashTable<s32, LineDatabaseEntry> m_entries;
  HashTable<Name, LineCode> m_names;
};
