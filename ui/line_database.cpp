/*
 * Parses the tab-separated line table into entries keyed by line code and a map from character
 * names to line codes. Load walks the text row by row, with the helpers splitting, checking and
 * unescaping fields, and builds both tables as locals that replace the members only after the last
 * row has passed. Constructing the database also registers DatabaseText as the text source, so
 * lookups made through LineCode reach the entries once Get has been called.
 */
#include "ui/line_database.h"

#include <cstdlib>
#include <cstring>

#include "core/memory/memory.h"

namespace {

// LineCode::GetText asks the database for the current texts.
const char* DatabaseText(LineCode code) {
  const LineDatabaseEntry* entry = LineDatabase::Get()->Find(code);
  return entry != nullptr ? entry->GetText() : nullptr;
}

// A half-open range inside the table's text. It is not null-terminated and is valid only while
// that text is.
struct Field {
  const char* begin;
  const char* end;
  bool Empty() const { return begin == end; }
};

// Splits one row at tabs into at most `maximum` fields; the last field
// takes the rest of the row.
u32 SplitRow(const char* begin, const char* end, Field* fields, u32 maximum) {
  u32 n = 0;
  const char* p = begin;
  while (n + 1 < maximum) {
    const char* tab = static_cast<const char*>(std::memchr(p, '\t', size_t(end - p)));
    if (tab == nullptr) break;
    fields[n++] = Field{p, tab};
    p = tab + 1;
  }
  fields[n++] = Field{p, end};
  return n;
}

// Accepts digits only, with no sign, space or prefix, and leaves `out` alone on failure. "3C00" in
// base 16 runs through 3, 60 and 960 to 15360.
bool ParseUnsigned(const Field& field, u32 base, u32 limit, u32& out) {
  if (field.Empty() || field.end - field.begin > 10) return false;
  u64 value = 0;
  for (const char* p = field.begin; p < field.end; ++p) {
    u32 digit;
    if (*p >= '0' && *p <= '9')
      digit = u32(*p - '0');
    else if (base == 16 && *p >= 'a' && *p <= 'f')
      digit = u32(*p - 'a' + 10);
    else if (base == 16 && *p >= 'A' && *p <= 'F')
      digit = u32(*p - 'A' + 10);
    else
      return false;
    if (digit >= base) return false;
    value = value * base + digit;
    // Testing after each digit keeps the value within a u32 limit, so the next multiplication
    // cannot overflow the u64.
    if (value > limit) return false;
  }
  out = u32(value);
  return true;
}

// Copies a field into a terminated text, undoing the three escapes.
void Unescape(const Field& field, String& out) {
  out.SetText(nullptr);
  for (const char* p = field.begin; p < field.end; ++p) {
    char c = *p;
    // Pairs are consumed from left to right, so two backslashes and an "n" give a backslash and an
    // "n", not a new line. An unknown escape or a backslash at the end is kept as written.
    if (c == '\\' && p + 1 < field.end) {
      const char next = p[1];
      if (next == 'n' || next == 't' || next == '\\') {
        c = next == 'n' ? '\n' : next == 't' ? '\t' : '\\';
        ++p;
      }
    }
    out.AppendText(&c, 1);
  }
}

Name FieldName(const Field& field) {
  return field.Empty() ? Name() : Name::Intern(field.begin, u32(field.end - field.begin), kNAME_Copy);
}

LineCode FieldCode(const Field& field) {
  // Intern takes a terminated string and the field has no terminator, hence the copy.
  String text;
  text.SetText(field.begin, s32(field.end - field.begin));
  return LineCode::Intern(text.CStr());
}

}  // namespace

f32 HalfBitsToFloat(u16 bits) {
  const u32 sign = u32(bits & 0x8000u) << 16;
  u32 exponent = (bits >> 10) & 0x1Fu;
  u32 mantissa = bits & 0x3FFu;
  u32 out;
  if (exponent == 0x1F) {
    out = sign | 0x7F800000u | (mantissa << 13);  // infinity or NaN
  } else if (exponent != 0) {
    // Moves the exponent from the half's bias of 15 to the float's 127, a difference of 112:
    // 0x3C00 has exponent 15, which becomes 127, and so gives 1.0.
    out = sign | ((exponent + 112) << 23) | (mantissa << 13);
  } else if (mantissa == 0) {
    out = sign;  // signed zero
  } else {
    // A subnormal half: shift the mantissa up until its leading one is the
    // implicit bit, lowering the exponent as it goes.
    exponent = 113;
    // For bits 0x0001 the mantissa shifts ten times and the exponent drops from 113 to 103, giving
    // 2 to the power -24.
    while ((mantissa & 0x400u) == 0) {
      mantissa <<= 1;
      --exponent;
    }
    out = sign | (exponent << 23) | ((mantissa & 0x3FFu) << 13);
  }
  f32 value;
  std::memcpy(&value, &out, 4);
  return value;
}

LineDatabaseEntry::LineDatabaseEntry() : Text(kMEMTAG_Localization) {}

LineDatabase* LineDatabase::Get() {
  // Built on the first call, which is also when the text source gets installed.
  static LineDatabase s_database;
  return &s_database;
}

LineDatabase::LineDatabase() : m_entries(kMEMTAG_Localization), m_names(kMEMTAG_Localization) {
  LineCode::SetTextSource(&DatabaseText);
}

// The pointer refers to an entry in the table, so do not keep it across Load or Clear.
LineDatabaseEntry* LineDatabase::Find(LineCode code) {
  return code.IsValid() ? m_entries.Find(code.Index) : nullptr;
}

const LineDatabaseEntry* LineDatabase::Find(LineCode code) const {
  return code.IsValid() ? m_entries.Find(code.Index) : nullptr;
}

LineDatabaseEntry* LineDatabase::Set(LineCode code, const LineDatabaseEntry& entry) {
  if (!code.IsValid() || !m_entries.Set(code.Index, entry)) return nullptr;
  // The table's Set reports only success, so the stored entry is looked up again.
  return m_entries.Find(code.Index);
}

LineCode LineDatabase::FindCharacterName(const Name& name) const {
  const LineCode* code = m_names.Find(name);
  return code != nullptr ? *code : LineCode();
}

void LineDatabase::MapCharacterName(const Name& name, LineCode code) {
  if (name.IsEmpty()) return;
  m_names.Set(name, code);
}

void LineDatabase::Clear() {
  m_entries.Clear();
  m_names.Clear();
}

// Reads exactly `size` bytes and needs no terminator. A null or empty text counts as a valid table
// without rows, so it empties the database and returns true.
bool LineDatabase::Load(const char* text, u32 size, String* error) {
  HashTable<s32, LineDatabaseEntry> entries(kMEMTAG_Localization);
  HashTable<Name, LineCode> names(kMEMTAG_Localization);
  const char* p = text;
  const char* end = text != nullptr ? text + size : text;
  u32 row = 0;
  while (p != nullptr && p < end) {
    // Counts comment and empty rows too, so the number in an error matches the row in the text.
    ++row;
    const char* newline = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
    const char* rowEnd = newline != nullptr ? newline : end;
    const char* next = newline != nullptr ? newline + 1 : end;
    // Drops the carriage return of a CRLF ending, which would otherwise end up in the last field.
    if (rowEnd > p && rowEnd[-1] == '\r') --rowEnd;
    if (rowEnd == p || *p == '#') {
      p = next;
      continue;
    }
    Field fields[6];
    if (*p == '@') {
      const u32 n = SplitRow(p + 1, rowEnd, fields, 2);
      if (n != 2 || fields[0].Empty() || fields[1].Empty()) {
        if (error != nullptr) error->Printf("line table row %u: a character name needs a name and a line code", row);
        return false;
      }
      names.Set(FieldName(fields[0]), FieldCode(fields[1]));
      p = next;
      continue;
    }
    const u32 n = SplitRow(p, rowEnd, fields, 6);
    u32 preload = 0, project = 0, volume = 0;
    // The character and the text may be empty, but their tabs must be there. Preload, project and
    // volume must be filled, as ParseUnsigned refuses an empty field.
    if (n != 6 || fields[0].Empty() || !ParseUnsigned(fields[2], 10, 1, preload) ||
        !ParseUnsigned(fields[3], 10, 0x7FFFFFFF, project) || !ParseUnsigned(fields[4], 16, 0xFFFF, volume)) {
      if (error != nullptr)
        error->Printf("line table row %u: expected code, character, preload 0/1, project, volume (hex) and text",
                      row);
      return false;
    }
    LineDatabaseEntry entry;
    entry.CharacterName = FieldName(fields[1]);
    entry.PreloadToCache = preload != 0;
    entry.Project = s32(project);
    entry.Volume = u16(volume);
    // An empty last field marks a line without text, for which GetText returns null and not "".
    entry.HasText = !fields[5].Empty();
    if (entry.HasText) Unescape(fields[5], entry.Text);
    const LineCode code = FieldCode(fields[0]);
    if (!code.IsValid() || !entries.Set(code.Index, entry)) {
      if (error != nullptr) error->Printf("line table row %u: no room for the line", row);
      return false;
    }
    p = next;
  }
  // Reached only when no row failed; the earlier returns leave both members as they were.
  m_entries = entries;
  m_names = names;
  return true;
}
