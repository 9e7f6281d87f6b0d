// libFuzzer target: the Wang tile set loader over arbitrary bytes, handed
// to it as the resource system does (a segment MemFile). Nothing may
// crash, read past the bytes or allocate more than they announce; a set
// that loads must write back, load again and write the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/containers/array.h"
#include "resource/files/mem_file.h"
#include "world/wang/wang_tileset.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 20) return 0;
  WangRsManager manager;
  MemFile segment("fuzz.wang", const_cast<uint8_t*>(data), u32(size), u32(size), false, false);
  auto* set = static_cast<WangTileset*>(manager.Load(nullptr, nullptr, segment));
  if (set == nullptr) return 0;
  manager.GetMemorySize(set);
  Array<u8> first;
  EncodeWangTileset(*set, first, false);
  WangTileset again;
  if (!DecodeWangTileset(first.Data(), first.Count(), again)) std::abort();
  Array<u8> second;
  EncodeWangTileset(again, second, false);
  if (first.Count() != second.Count() || std::memcmp(first.Data(), second.Data(), first.Count()) != 0)
    std::abort();
  manager.DestroyObject(nullptr, set);
  return 0;
}
