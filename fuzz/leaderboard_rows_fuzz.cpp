// libFuzzer target: leaderboard row lists read from arbitrary bytes, as the
// lobby receives them inside player setup records.
//
//
// A list that reads is written back; the written bytes must read again to
// the same rows. Columns travel in the column table's slot order, which
// depends on the order they were entered in, so the bytes of a second
// write may order the columns differently: rows are compared by content.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/containers/array.h"
#include "net/session/leaderboard_view.h"
#include "net/session/net_blob.h"
#include "object/stream/byte_stream.h"

namespace {

void WriteFuzzedRows(LeaderboardRowList& list, Array<u8>& out) {
  ArrayWriter writer(out);
  if (!list.Write(writer)) __builtin_trap();
}

bool SameFuzzedRow(const LeaderboardRow& a, const LeaderboardRow& b) {
  if ((a.key != nullptr) != (b.key != nullptr) || a.rank != b.rank || a.score != b.score) return false;
  if (a.name.Length() != b.name.Length() || std::strcmp(a.name.CStr(), b.name.CStr()) != 0) return false;
  if (a.GetColumnCount() != b.GetColumnCount()) return false;
  for (u32 id : a.GetColumnOrder()) {
    const NetBlob* x = a.FindColumn(id);
    const NetBlob* y = b.FindColumn(id);
    if (x == nullptr || y == nullptr || x->kind != y->kind || x->extra != y->extra) return false;
    if (x->GetLength() != y->GetLength()) return false;
    if (x->GetLength() != 0 && std::memcmp(x->GetBytes(), y->GetBytes(), x->GetLength()) != 0) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[size]);
  if (size) std::memcpy(bytes.get(), data, size);
  MemReader reader(bytes.get(), s32(size));
  LeaderboardRowList list;
  if (!list.Read(reader)) return 0;
  Array<u8> written;
  WriteFuzzedRows(list, written);
  MemReader again(written.Data(), s32(written.Count()));
  LeaderboardRowList copy;
  if (!copy.Read(again) || again.Remaining() != 0) __builtin_trap();
  if (copy.Count() != list.Count() || copy.reserved != list.reserved) __builtin_trap();
  for (u32 i = 0; i < list.Count(); ++i)
    if (!SameFuzzedRow(*list.At(i), *copy.At(i))) __builtin_trap();
  return 0;
}
