/*
 * Turns code texts into small numbers and back, sharing one table behind a mutex. Intern does a
 * binary search, and on a miss appends an owned copy to one array and places a pointer to it in a
 * second, sorted one. GetName goes from number to text, and Read and Write carry values through
 * streams as text by way of these two. GetText does not touch the table but asks a function
 * installed through an atomic pointer. ReplaceButtonName stands apart and edits one display
 * string.
 */
#include "core/text/line_code.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "core/containers/array.h"
#include "core/memory/memory.h"
#include "core/text/data_stream.h"
#include "core/text/string.h"

namespace {

// The text pointer is borrowed from the table's `texts` array, so an entry must not outlive the
// copy it names.
struct SortedEntry {
  const char* text;
  s32 index;
};

struct LineCodeTable {
  std::mutex lock;
  Array<char*> texts{kMEMTAG_Localization};
  Array<SortedEntry> sorted{kMEMTAG_Localization};

  ~LineCodeTable() { ClearLocked(); }

  void ClearLocked() {
    for (char* text : texts) MemDelete(text);
    texts.Free();
    sorted.Free();
  }

  // The first position whose text compares greater than `text`.
  u32 UpperBound(const char* text) const {
    // Among "A", "C", "E", a search for "C" goes from lo 0, hi 3 to lo 2, then hi 2, and returns
    // 2. An equal text therefore sits just before the result, and otherwise the result is the
    // place to insert.
    u32 lo = 0;
    u32 hi = sorted.Count();
    while (lo < hi) {
      const u32 mid = (lo + hi) / 2;
      if (std::strcmp(text, sorted[mid].text) < 0)
        hi = mid;
      else
        lo = mid + 1;
    }
    return lo;
  }
};

LineCodeTable& Table() {
  static LineCodeTable table;
  return table;
}

}  // namespace

LineCode LineCode::Intern(const char* text) {
  if (text == nullptr || text[0] == '\0') return LineCode();
  LineCodeTable& table = Table();
  std::lock_guard<std::mutex> hold(table.lock);
  const u32 at = table.UpperBound(text);
  if (at > 0 && std::strcmp(table.sorted[at - 1].text, text) == 0)
    return LineCode(table.sorted[at - 1].index);

  const s32 index = static_cast<s32>(table.texts.Count());
  // Make room in both arrays first, so that a failure leaves no entry.
  auto room = [](auto& array) {
    const u32 n = array.Count() + 1;
    if (n > array.Capacity()) array.SetCapacity(ArrayGrowthCapacity(n));
    return n <= array.Capacity();
  };
  if (!room(table.texts) || !room(table.sorted)) return LineCode();
  char* copy = MemStrDup(text, kMEMTAG_Localization);
  if (copy == nullptr) return LineCode();
  table.texts.PushBack(copy);
  const u32 count = table.sorted.Count();
  table.sorted.AddCount(1);
  SortedEntry* entries = table.sorted.Data();
  // Opens a gap at `at`: with 3 entries and `at` 1, entries 1 and 2 move to 2 and 3. Data() is
  // read after AddCount.
  std::memmove(entries + at + 1, entries + at, (count - at) * sizeof(SortedEntry));
  entries[at] = SortedEntry{copy, index};
  return LineCode(index);
}

const char* LineCode::GetName(LineCode code) {
  if (code.Index == kNone) return "";
  LineCodeTable& table = Table();
  std::lock_guard<std::mutex> hold(table.lock);
  if (code.Index < 0 || static_cast<u32>(code.Index) >= table.texts.Count()) return "";
  // Growth of the array moves only the pointers, not the texts, so the result stays usable once
  // the lock is released.
  return table.texts[static_cast<u32>(code.Index)];
}

namespace {
std::atomic<LineCode::TextSource> g_textSource{nullptr};
}  // namespace

const char* LineCode::GetText(LineCode code) {
  // Loaded once, so that a source removed by another thread cannot turn null between the test and
  // the call.
  const TextSource source = g_textSource.load(std::memory_order_acquire);
  return source != nullptr ? source(code) : "<unknown linecode>";
}

void LineCode::SetTextSource(TextSource source) { g_textSource.store(source, std::memory_order_release); }

void LineCode::Read(InputDataStream& stream, LineCode& code) {
  InlineString<64> text;
  stream.ReadString(text);
  code = Intern(text.CStr());
}

void LineCode::Write(OutputDataStream& stream, LineCode code) { stream.WriteText(GetName(code)); }

void LineCode::ReserveTable() {
  LineCodeTable& table = Table();
  std::lock_guard<std::mutex> hold(table.lock);
  table.texts.Reserve(kReserve);
  table.sorted.Reserve(kReserve);
}

void LineCode::ClearTable() {
  LineCodeTable& table = Table();
  std::lock_guard<std::mutex> hold(table.lock);
  table.ClearLocked();
}

u32 LineCode::TableCount() {
  LineCodeTable& table = Table();
  std::lock_guard<std::mutex> hold(table.lock);
  return table.texts.Count();
}

const char* LineCode::SortedText(u32 position) {
  LineCodeTable& table = Table();
  std::lock_guard<std::mutex> hold(table.lock);
  return position < table.sorted.Count() ? table.sorted[position].text : nullptr;
}

void ReplaceButtonName(String& text, const char* button) {
  const u32 length = text.Length();
  const u32 capacity = text.Capacity();
  // A capacity of 0 would make `room` below wrap round to a huge number.
  if (length == 0 || capacity == 0) return;
  static constexpr char kButton[] = "BUTTON_A";
  constexpr u32 kButtonLength = sizeof kButton - 1;
  const char* replacement = button != nullptr ? button : "";
  const size_t replacementLength = std::strlen(replacement);
  // Room for capacity - 1 characters and the terminator.
  const u32 room = capacity - 1;
  // Built apart from `text`, so `button` may be longer than the pattern or even point into `text`.
  // Inserted text is not scanned again.
  std::string result;
  const char* from = text.CStr();
  for (u32 i = 0; i < length && result.size() < room;) {
    if (length - i >= kButtonLength && std::memcmp(from + i, kButton, kButtonLength) == 0) {
      result.append(replacement, replacementLength);
      i += kButtonLength;
    } else {
      result.push_back(from[i]);
      ++i;
    }
  }
  // The last replacement can overshoot: at capacity 15, "Press BUTTON_A" with "BUTTON_START" gives
  // 18 characters, cut to the 14 of "Press BUTTON_S".
  if (result.size() > room) result.resize(room);
  text.SetText(result.c_str(), s32(result.size()));
}
