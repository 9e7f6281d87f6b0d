// The battle's encounter tables: CSV text read into a script table.
//
// ParseCSVLine reads one line of comma-separated fields (double quotes
// group a field that may hold commas, line feeds and "" for one quote;
// carriage returns outside quotes are dropped). LoadCSVTable reads the
// header line as the column names, then every data line into a row table
// until a line holding only "<END>": from the second field on, field j is
// stored under j and under column name j (when it has one); it is a number
// when the whole text reads as a decimal number, the number / 100 when
// that is followed by "%" alone, else the text. Each row is stored in the
// result under its first field's text (when not empty) and under its line
// number counted from 1 over the data lines.
//
// Ownership: the resource stays the caller's; the text is copied while the
// instance table is locked. Threads: the thread that owns the script state.
// Failures: false and nothing pushed when there is no header line (or the
// resource does not load); a Lua memory error inside is raised as the
// state's own error, so callers run these under protection.
#pragma once

#include <cstddef>

#include "core/containers/array.h"
#include "core/containers/rs_ref.h"
#include "core/text/string.h"
#include "core/types.h"

struct Blob;
struct lua_State;

// Reads one line from `cursor` (moved past it) into `fields` (emptied
// first). False at the end of the text. `end` bounds the text, so that
// bytes of zero are read like any other.
bool ParseCSVLine(const char*& cursor, const char* end, Array<String>& fields);

// The parse of a text already in memory; LoadCSVTable's work.
bool LoadCSVText(lua_State* state, const char* text, size_t length);

// The parse of a Blob resource's text.
bool LoadCSVTable(lua_State* state, RsRef<Blob> table);
