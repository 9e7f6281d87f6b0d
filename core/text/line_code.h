// LineCode: the compact handle of a localised line's code text (such as
// "HUDD056TEXT"): a 32-bit index into one process-wide table that gives
// every distinct code text a dense number the first time it is seen. -1 is
// no line, the default of every LineCode.
//
// The table keeps owned copies of the texts (tag 48 "Localization") in
// order of first interning, and a sorted index of {text, index} pairs
// compared byte for byte (so case matters), searched by binary search.
// Indices never change while the table lives; only ClearTable empties it,
// after which interning starts again at 0 and old values name "".
//
// Text form: the code text as one string value (-1 as the empty text);
// compiled form: the 4-byte index, meaningful only in the running process.
//
// Threads: every operation may run on any thread; each holds the table's
// lock for its whole work. A text returned by GetName stays valid until
// the table is cleared.
//
// Failures: a text that cannot be copied leaves no entry and gives -1.
#pragma once

#include "core/types.h"

class InputDataStream;
class OutputDataStream;
class String;

struct LineCode {
  s32 Index = -1;

  constexpr LineCode() = default;
  constexpr explicit LineCode(s32 index) : Index(index) {}
  constexpr bool operator==(const LineCode& o) const { return Index == o.Index; }
  constexpr bool operator!=(const LineCode& o) const { return Index != o.Index; }
  constexpr bool IsValid() const { return Index >= 0; }

  // Null or "" gives -1 and changes nothing; otherwise the text's index,
  // added when new.
  static LineCode Intern(const char* text);
  // "" for -1 and for an index outside the table; otherwise the code text.
  static const char* GetName(LineCode code);
  // The localised text of the line in the current language: "" for a line
  // without text, "<unknown linecode>" for a code the line database does
  // not hold (or while no database answers); never null. The database
  // lives above the base: it installs the source this reads.
  static const char* GetText(LineCode code);
  using TextSource = const char* (*)(LineCode code);
  // Installs the source GetText asks (null: every code is unknown).
  static void SetTextSource(TextSource source);
  // One string value from the stream, interned.
  static void Read(InputDataStream& stream, LineCode& code);
  // GetName of the value as one string value.
  static void Write(OutputDataStream& stream, LineCode code);
  // Room for 36,500 entries in both arrays.
  static void ReserveTable();
  // Empties the table and frees every text copy and both arrays' storage.
  static void ClearTable();
  // The number of texts in the table.
  static u32 TableCount();
  // The text at a position of the sorted index (for inspection), or null.
  static const char* SortedText(u32 position);

  static constexpr s32 kNone = -1;
  static constexpr u32 kReserve = 36500;
};

// Replaces every "BUTTON_A" in a display text by `button` (the battle
// prompts name "BUTTON_B", "BUTTON_X" or "BUTTON_Y" this way), within the
// string's present capacity: a longer result is cut there. An empty string,
// or one without room, is left alone.
void ReplaceButtonName(String& text, const char* button);
