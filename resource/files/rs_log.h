// RsLog: the optional resource log behind the script functions
// "StartRsLog" and "StopRsLog".
//
// While active, records gathered in four front lists (instance-table rows,
// events, texts and pairs) are exchanged into back lists by Swap and
// written by Flush to a file under the write root, in the machine's byte
// order:
//   u32 row count; per row the type name, the resource name ("(Anonymous)"
//     when it has none) and the type's extension, each as a u32 length
//     including the terminator and the bytes (a missing type name is the
//     length 0 alone, a missing extension the empty text);
//   u32 event count; every event's first kind byte; every event's value as
//     u32; every event's second kind byte;
//   u32 text count; per text its key (u32) and the text, length-prefixed;
//   u32 pair count; the pairs as two u32 each.
// Nothing is written while every back list is empty.
//
// Rows are described by a hook that the resource instance table installs;
// without it a row has no type, no name and no extension.
//
// Threads: any thread. The log lock guards Start, Stop, Swap and the front
// lists; the flush lock guards Flush and the back lists (Swap takes the log
// lock first). Failures: a file that cannot be opened leaves the log active
// without a file, and nothing is written.
#pragma once

#include "core/types.h"

class RsLog {
public:
  // Fills in a row's texts; any may be left null.
  typedef void (*RowDescriber)(u32 row, const char** typeName, const char** resourceName,
                               const char** extension);

  // Opens `name` under the write root as a sequential writer (created or
  // truncated) and makes the log active. A log that is already active is
  // stopped first.
  static void Start(const char* name);
  // Only while active: flush, swap, flush, close the file, inactive.
  static void Stop();
  // Only while active: writes the back lists (when any holds a record),
  // empties them and flushes the file.
  static void Flush();
  // Flushes, then exchanges front and back lists; the fronts get their room
  // again (8192 events, 32 texts, 1024 rows, 1024 pairs).
  static void Swap();

  static bool IsActive();
  // Events swapped out since the program started.
  static u32 GetTotalEvents();

  // Records for the front lists; ignored while inactive.
  static void AddRow(u32 row);
  static void AddEvent(u8 kind, u32 value, u8 secondKind);
  static void AddText(u32 key, const char* text);
  static void AddPair(u32 first, u32 second);

  static void SetRowDescriber(RowDescriber describer);
};
