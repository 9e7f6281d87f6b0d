/*
 * Turns CSV text into a Lua table of row tables, left on top of the stack on success. LoadCSVTable
 * copies the blob's bytes into a string and hands them to LoadCSVText, which moves one cursor
 * through the text: ParseCSVLine is called once for the header, then once per row. PushField
 * decides cell by cell whether a number or a string goes in.
 */
#include "game/battle/battle_csv.h"

extern "C" {
#include <lua.h>
}

#include <cstdlib>
#include <cstring>
#include <string>

#include "resource/instances/rs_instance_mgr.h"
#include "resource/types/blob.h"

namespace {

// Optional sign, digits with at most one point (at least one digit), an
// optional exponent: the forms a spreadsheet writes. Hexadecimal, "inf"
// and "nan", which strtod would take, stay text.
bool IsDecimal(const char* text, size_t length) {
  size_t i = 0;
  if (i < length && (text[i] == '+' || text[i] == '-')) ++i;
  // Counts digits on both sides of the point, so "5." and ".5" pass while "." and "-" fail.
  size_t digits = 0;
  while (i < length && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  if (i < length && text[i] == '.') {
    ++i;
    while (i < length && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < length && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < length && (text[i] == '+' || text[i] == '-')) ++i;
    size_t exponent = 0;
    while (i < length && text[i] >= '0' && text[i] <= '9') ++i, ++exponent;
    if (exponent == 0) return false;
  }
  return i == length;
}

double ReadDecimal(const char* text, size_t length) {
  const std::string copy(text, length);
  return std::strtod(copy.c_str(), nullptr);
}

void PushField(lua_State* state, const String& field) {
  const char* text = field.CStr();
  const size_t length = field.Length();
  if (IsDecimal(text, length)) {
    lua_pushnumber(state, ReadDecimal(text, length));
  } else if (length > 1 && text[length - 1] == '%' && IsDecimal(text, length - 1)) {
    // "25%" gives 0.25; the length test before it leaves a lone "%" as text.
    lua_pushnumber(state, ReadDecimal(text, length - 1) / 100.0);
  } else {
    lua_pushlstring(state, text, length);
  }
}

void AppendChar(String& field, char c) { field.AppendText(&c, 1); }

}  // namespace

bool ParseCSVLine(const char*& cursor, const char* end, Array<String>& fields) {
  fields.SetCount(0);
  // A line feed that ends the text leaves the cursor at the end, so it adds no extra empty row.
  if (cursor >= end) return false;
  String field;
  bool quoted = false;
  while (cursor < end) {
    const char c = *cursor++;
    if (quoted) {
      if (c == '"') {
        if (cursor < end && *cursor == '"') {
          AppendChar(field, '"');
          ++cursor;
        } else {
          quoted = false;
        }
      } else {
        AppendChar(field, c);
      }
      continue;
    }
    if (c == '"') {
      quoted = true;
    } else if (c == '\r') {
      // dropped
    } else if (c == ',') {
      fields.PushBack(field);
      field.SetText("");
    } else if (c == '\n') {
      fields.PushBack(field);
      return true;
    } else {
      AppendChar(field, c);
    }
  }
  // Reached by a last line without a line feed, and by a quote still open when the text ends.
  fields.PushBack(field);
  return true;
}

bool LoadCSVText(lua_State* state, const char* text, size_t length) {
  const char* cursor = text;
  const char* end = text + length;
  Array<String> header;
  if (!ParseCSVLine(cursor, end, header)) return false;
  lua_newtable(state);
  Array<String> fields;
  lua_Integer line = 0;
  while (ParseCSVLine(cursor, end, fields)) {
    if (fields.Count() == 1 && fields[0].EqualsText("<END>")) break;
    ++line;
    lua_newtable(state);
    // Field 0 is the row's key and is not stored inside the row itself.
    for (u32 j = 1; j < fields.Count(); ++j) {
      if (j < header.Count() && header[j].Length() > 0) {
        lua_pushlstring(state, header[j].CStr(), header[j].Length());
        PushField(state, fields[j]);
        lua_rawset(state, -3);
      }
      PushField(state, fields[j]);
      lua_rawseti(state, -2, int(j));
    }
    if (fields.Count() > 0 && fields[0].Length() > 0) {
      lua_pushlstring(state, fields[0].CStr(), fields[0].Length());
      lua_pushvalue(state, -2);
      // The stack is result, row, key, row again, which puts the result at -4. A first field used
      // twice leaves the later row under that text, while both stay under their line numbers.
      lua_rawset(state, -4);
    }
    lua_rawseti(state, -2, int(line));
  }
  return true;
}

bool LoadCSVTable(lua_State* state, RsRef<Blob> table) {
  if (!table.IsValid()) return false;
  Rs_InstanceMgr* instances = Rs_InstanceMgr::Get();
  if (instances == nullptr || table.Row() >= instances->GetRowCount()) return false;
  const RsTypeDescriptor* descriptor = RsTypeOf<Blob>::Descriptor();
  std::string text;
  const Blob* blob = static_cast<const Blob*>(instances->Lock(table.Row(), descriptor));
  // The bytes must be copied before Unlock; afterwards the blob pointer is only compared with
  // null.
  if (blob != nullptr && blob->bytes != nullptr) text.assign(reinterpret_cast<const char*>(blob->bytes), blob->size);
  instances->Unlock(table.Row(), descriptor);
  if (blob == nullptr) return false;
  return LoadCSVText(state, text.data(), text.size());
}
