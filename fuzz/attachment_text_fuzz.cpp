// libFuzzer target: the attachment-point table and animation map readers
// over arbitrary text. The first byte picks the reader (even: an
// AttachmentPointTable block, odd: an AnimMap block), the rest is the text.
// Nothing may crash or read past the text. What loads is then used as the
// game would: every listed point index is checked against the points
// before a point is read, and the map is asked for a few animations. What
// loads must write, its text must read back, and from then on writing and
// reading change nothing but the order in which a table lists its entries
// and the last bits of a number.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "anim/attach/attachment_point_table.h"
#include "anim/resource/anim_map.h"
#include "core/log/log.h"
#include "core/memory/memory.h"
#include "core/text/string.h"
#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "fuzz/fuzz_text.h"

namespace {

void AttachmentFuzzQuiet(void*, int, int, const char*) {}

using AttachmentFuzzWriter = void (*)(const void*, OutputDataStream&);
using AttachmentFuzzReader = void (*)(void**, InputDataStream&);

std::string AttachmentFuzzWrite(AttachmentFuzzWriter write, const void* object) {
  TextOutputDataStream out;
  write(object, out);
  const String& text = out.CopyText();
  return std::string(text.CStr(), text.Length());
}

void* AttachmentFuzzRead(AttachmentFuzzReader read, const std::string& text) {
  TextInputDataStream in(text.c_str(), text.size());
  void* object = nullptr;
  read(&object, in);
  return object;
}

void AttachmentFuzzFree(bool table, void* object) {
  if (object == nullptr) return;
  if (table)
    static_cast<AttachmentPointTable*>(object)->~AttachmentPointTable();
  else
    static_cast<AnimMap*>(object)->~AnimMap();
  MemFree(object);
}

// What a reservation does with the table: every name's indices, checked,
// then the point read.
void AttachmentFuzzUse(bool table, void* object) {
  if (table) {
    auto* points = static_cast<AttachmentPointTable*>(object);
    for (u32 slot = 0; slot < points->IndexHashTable.Capacity(); ++slot) {
      if (!points->IndexHashTable.IsUsed(slot)) continue;
      const Array<int>* indices = points->FindIndices(points->IndexHashTable.KeyAt(slot));
      if (indices == nullptr) std::abort();
      for (const int index : *indices) {
        if (!points->ValidIndex(index)) continue;
        volatile f32 x = points->AttachmentPoints[u32(index)].b.x;
        (void)x;
      }
    }
    return;
  }
  auto* map = static_cast<AnimMap*>(object);
  RsRef<AnimResource> to;
  for (u32 row = 0; row < 4; ++row) map->Find(RsRef<AnimResource>::FromRow(row), to);
  map->Find(RsRef<AnimResource>(), to);
}

// The hash tables hold the same keys with equal values. Their texts list
// the slots in order, and keys sharing a bucket are chained: reading the
// entries back in written order rebuilds the chains in another order, so
// two texts of one table may list its entries differently.
template <class Table, class Same>
bool AttachmentFuzzSameEntries(const Table& a, const Table& b, Same same) {
  if (a.Count() != b.Count()) return false;
  for (u32 slot = 0; slot < a.Capacity(); ++slot) {
    if (!a.IsUsed(slot)) continue;
    const s32 at = b.FindIndex(a.KeyAt(slot));
    if (at < 0 || !same(a.ValueAt(slot), b.ValueAt(u32(at)))) return false;
  }
  return true;
}

// The text reader's float parse keeps ten digits and scales by powers of
// ten, so a number written and read again may move in its last bits.
bool AttachmentFuzzNear(f32 p, f32 q) {
  if (p == q || (std::isnan(p) && std::isnan(q))) return true;
  return std::fabs(p - q) <= 1e-5f * std::max(std::fabs(p), std::fabs(q));
}

// From the second reading on, writing and reading change nothing but the
// last bits of a number: the points read back as the same names and
// values, the tables as the same entries.
bool AttachmentFuzzSame(bool table, const void* x, const void* y) {
  if (table) {
    const auto* a = static_cast<const AttachmentPointTable*>(x);
    const auto* b = static_cast<const AttachmentPointTable*>(y);
    if (a->AttachmentPoints.Count() != b->AttachmentPoints.Count()) return false;
    for (u32 i = 0; i < a->AttachmentPoints.Count(); ++i) {
      const AttachmentPoint& p = a->AttachmentPoints[i];
      const AttachmentPoint& q = b->AttachmentPoints[i];
      if (!(p.a == q.a) || !AttachmentFuzzNear(p.b.x, q.b.x) || !AttachmentFuzzNear(p.b.y, q.b.y) ||
          !AttachmentFuzzNear(p.b.z, q.b.z) || !AttachmentFuzzNear(p.c.x, q.c.x) ||
          !AttachmentFuzzNear(p.c.y, q.c.y) || !AttachmentFuzzNear(p.c.z, q.c.z))
        return false;
    }
    return AttachmentFuzzSameEntries(a->IndexHashTable, b->IndexHashTable,
                                     [](const Array<int>& p, const Array<int>& q) {
                                       if (p.Count() != q.Count()) return false;
                                       for (u32 i = 0; i < p.Count(); ++i)
                                         if (p[i] != q[i]) return false;
                                       return true;
                                     });
  }
  const auto* a = static_cast<const AnimMap*>(x);
  const auto* b = static_cast<const AnimMap*>(y);
  return AttachmentFuzzSameEntries(a->Map, b->Map, [](const RsRef<AnimResource>& p, const RsRef<AnimResource>& q) {
    return p.Row() == q.Row();
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = [] {
    Log::AddListener(&AttachmentFuzzQuiet, nullptr);
    RegisterAttachmentPointTableType();
    RegisterAnimMapType();
    return true;
  }();
  (void)started;
  if (size < 1 || size > (1u << 16)) return 0;
  const bool table = (data[0] & 1) == 0;
  const AttachmentFuzzReader read = table ? &ReadAttachmentPointTableText : &ReadAnimMapText;
  const AttachmentFuzzWriter write = table ? &WriteAttachmentPointTableText : &WriteAnimMapText;
  const std::string text = FuzzTextAfterFirstByte(data, size);
  void* loaded = AttachmentFuzzRead(read, text);
  if (loaded == nullptr) return 0;
  AttachmentFuzzUse(table, loaded);
  const std::string first = AttachmentFuzzWrite(write, loaded);
  void* again = AttachmentFuzzRead(read, first);
  if (again == nullptr) std::abort();
  AttachmentFuzzUse(table, again);
  const std::string second = AttachmentFuzzWrite(write, again);
  void* third = AttachmentFuzzRead(read, second);
  if (third == nullptr) std::abort();
  if (!AttachmentFuzzSame(table, again, third)) std::abort();
  AttachmentFuzzFree(table, third);
  AttachmentFuzzFree(table, again);
  AttachmentFuzzFree(table, loaded);
  return 0;
}
