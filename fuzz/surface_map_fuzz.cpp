// libFuzzer target: the physical surface map loader over arbitrary bytes,
// handed to it as the resource system does (a segment MemFile). Nothing
// may crash, read past the bytes or allocate more than they announce; a
// map that loads must write back, load again and write the same bytes, and
// answer a few lookups.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/containers/array.h"
#include "resource/files/mem_file.h"
#include "world/surface/physical_surface_map.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 20) return 0;
  PhysicalSurfaceMap_RsManager manager;
  MemFile segment("fuzz.PhySf", const_cast<uint8_t*>(data), u32(size), u32(size), false, false);
  auto* map = static_cast<PhysicalSurfaceMap*>(manager.Load(nullptr, nullptr, segment));
  if (map == nullptr) return 0;
  for (u32 x : {0u, 1u, 7u, 0x80000000u, 0xFFFFFFFFu}) map->CoverageMap.Lookup(x, x ^ 3u);
  Array<u8> first;
  EncodeSurfaceMap(*map, first, false);
  PhysicalSurfaceMap again;
  if (!DecodeSurfaceMap(first.Data(), first.Count(), again)) std::abort();
  Array<u8> second;
  EncodeSurfaceMap(again, second, false);
  if (first.Count() != second.Count() || std::memcmp(first.Data(), second.Data(), first.Count()) != 0)
    std::abort();
  manager.DestroyObject(nullptr, map);
  return 0;
}
