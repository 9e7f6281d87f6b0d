/*
 * Collects log records in memory and writes them to a file in blocks. The Add functions append to
 * the front lists, Swap turns those into the back lists, and Flush writes and empties the back
 * lists. Separate locks for the two sides let threads add records while another thread is inside
 * Flush. All functions share the one LogState that State returns, and code that needs both locks
 * takes logLock before flushLock.
 */
#include "resource/files/rs_log.h"

#include <atomic>
#include <cstring>
#include <type_traits>

#include "core/containers/array.h"
#include "core/memory/memory.h"
#include "core/text/string.h"
#include "platform/sync.h"
#include "resource/files/file.h"
#include "resource/files/file_roots.h"

namespace {

struct Event {
  u8 kind;
  u32 value;
  u8 secondKind;
};

struct Text {
  u32 key;
  String text;
};

struct LogPair {
  u32 first;
  u32 second;
};

}  // namespace

// The specialization has to stand at global scope and come before the first use of Array<Text>,
// which is why the unnamed namespace is closed and opened again around it.
template <>
struct IsRelocatable<Text> : std::true_type {};

namespace {

constexpr u32 kReserveEvents = 8192;
constexpr u32 kReserveTexts = 32;
constexpr u32 kReserveRows = 1024;
constexpr u32 kReservePairs = 1024;

struct Lists {
  Array<u32> rows{kMEMTAG_RsrcSystem};
  Array<Event> events{kMEMTAG_RsrcSystem};
  Array<Text> texts{kMEMTAG_RsrcSystem};
  Array<LogPair> pairs{kMEMTAG_RsrcSystem};

  bool IsEmpty() const { return rows.IsEmpty() && events.IsEmpty() && texts.IsEmpty() && pairs.IsEmpty(); }
  void Clear() {
    rows.SetCount(0);
    events.SetCount(0);
    texts.SetCount(0);
    pairs.SetCount(0);
  }
  void ReserveFront() {
    events.Reserve(kReserveEvents);
    texts.Reserve(kReserveTexts);
    rows.Reserve(kReserveRows);
    pairs.Reserve(kReservePairs);
  }
};

struct LogState {
  plat::CriticalSection logLock;
  plat::CriticalSection flushLock;
  Lists lists[2];
  // Index of the front lists, 0 or 1; the back lists are at front ^ 1.
  u32 front = 0;
  bool active = false;
  File* file = nullptr;
  u32 totalEvents = 0;

  LogState() {
    plat::InitializeCriticalSection(&logLock, 0);
    plat::InitializeCriticalSection(&flushLock, 0);
  }
  ~LogState() {
    // Stop takes both locks, so it has to run before they are deleted.
    RsLog::Stop();
    plat::DeleteCriticalSection(&flushLock);
    plat::DeleteCriticalSection(&logLock);
  }
  Lists& Front() { return lists[front]; }
  Lists& Back() { return lists[front ^ 1]; }
};

LogState& State() {
  static LogState state;
  return state;
}

// Atomic because SetRowDescriber stores it without taking a lock.
std::atomic<RsLog::RowDescriber> g_describer{nullptr};

void WriteU32(File* file, u32 value) { file->Write(&value, 4); }

void WriteU8(File* file, u8 value) { file->Write(&value, 1); }

// A u32 length including the terminator, then the bytes; null is the
// length 0 alone.
void WriteText(File* file, const char* text) {
  if (!text) {
    WriteU32(file, 0);
    return;
  }
  // The terminator is counted and written: "abc" gives the length 4 and then 4 bytes.
  u32 length = u32(std::strlen(text)) + 1;
  WriteU32(file, length);
  file->Write(text, length);
}

void WriteLists(File* file, const Lists& back) {
  // Loaded once, so the rows of one block go through the same describer even if it is replaced
  // meanwhile.
  RsLog::RowDescriber describe = g_describer.load();
  WriteU32(file, back.rows.Count());
  for (u32 row : back.rows) {
    const char* typeName = nullptr;
    const char* resourceName = nullptr;
    const char* extension = nullptr;
    if (describe) describe(row, &typeName, &resourceName, &extension);
    WriteText(file, typeName);
    WriteText(file, resourceName ? resourceName : "(Anonymous)");
    WriteText(file, extension ? extension : "");
  }
  WriteU32(file, back.events.Count());
  // Events are written field by field in three passes, which also keeps the padding bytes of Event
  // out of the file. A reader needs the count to find where each column starts.
  for (const Event& event : back.events) WriteU8(file, event.kind);
  for (const Event& event : back.events) WriteU32(file, event.value);
  for (const Event& event : back.events) WriteU8(file, event.secondKind);
  WriteU32(file, back.texts.Count());
  for (const Text& text : back.texts) {
    WriteU32(file, text.key);
    WriteText(file, text.text.CStr());
  }
  WriteU32(file, back.pairs.Count());
  for (const LogPair& pair : back.pairs) {
    WriteU32(file, pair.first);
    WriteU32(file, pair.second);
  }
}

}  // namespace

void RsLog::Start(const char* name) {
  LogState& s = State();
  plat::CriticalSectionLock lock(&s.logLock);
  // Stop takes logLock again while it is held here, so the lock must allow the same thread to
  // enter twice.
  if (s.active) Stop();
  s.file = File::Open(name ? name : "", kFileRoot_Write,
                      kFileOpen_CreateAlways | kFileOpen_Write | kFileOpen_SequentialWrite);
  s.Front().ReserveFront();
  s.active = true;
}

void RsLog::Stop() {
  LogState& s = State();
  plat::CriticalSectionLock lock(&s.logLock);
  if (!s.active) return;
  // Older records go first: with 5 events in the back lists and 3 in the front, the file gets a
  // block with 5 and then one with 3. s.active has to stay true until the last Flush, which does
  // nothing once the log is inactive.
  Flush();
  Swap();
  Flush();
  delete s.file;
  s.file = nullptr;
  s.active = false;
}

void RsLog::Flush() {
  LogState& s = State();
  plat::CriticalSectionLock lock(&s.flushLock);
  if (!s.active) return;
  Lists& back = s.Back();
  if (back.IsEmpty()) return;
  if (s.file) WriteLists(s.file, back);
  // Emptied even without a file, so that a log whose file did not open does not pile up records.
  back.Clear();
  if (s.file) s.file->Flush();
}

void RsLog::Swap() {
  LogState& s = State();
  plat::CriticalSectionLock logLock(&s.logLock);
  // The back lists must be empty before the exchange, or their old records would become part of
  // the new front. Holding logLock throughout keeps another Swap from filling them again before
  // flushLock is taken.
  Flush();
  plat::CriticalSectionLock flushLock(&s.flushLock);
  s.front ^= 1;
  s.Front().ReserveFront();
  // After the exchange Back() is the former front, so this adds the events just handed over. The
  // total counts them whether or not a file is open.
  s.totalEvents += s.Back().events.Count();
}

bool RsLog::IsActive() {
  LogState& s = State();
  plat::CriticalSectionLock lock(&s.logLock);
  return s.active;
}

u32 RsLog::GetTotalEvents() {
  LogState& s = State();
  plat::CriticalSectionLock lock(&s.logLock);
  return s.totalEvents;
}

void RsLog::AddRow(u32 row) {
  LogState& s = State();
  plat::CriticalSectionLock lock(&s.logLock);
  if (s.active) s.Front().rows.PushBack(row);
}

void RsLog::AddEvent(u8 kind, u32 value, u8 secondKind) {
  LogState& s = State();
  plat::CriticalSectionLock lock(&s.logLock);
  if (s.active) s.Front().events.PushBack(Event{kind, value, secondKind});
}

void RsLog::AddText(u32 key, const char* text) {
  LogState& s = State();
  plat::CriticalSectionLock lock(&s.logLock);
  if (!s.active) return;
  Text* slot = s.Front().texts.PushBackSlot();
  // Without a slot the record is dropped.
  if (!slot) return;
  // The slot is raw storage, so the Text must be constructed in place before its string can be
  // set.
  new (slot) Text{key, String(kMEMTAG_RsrcSystem)};
  slot->text.SetText(text ? text : "");
}

void RsLog::AddPair(u32 first, u32 second) {
  LogState& s = State();
  plat::CriticalSectionLock lock(&s.logLock);
  if (s.active) s.Front().pairs.PushBack(LogPair{first, second});
}

void RsLog::SetRowDescriber(RowDescriber describer) { g_describer.store(describer); }
