// libFuzzer target: the animation resource loader over arbitrary bytes.
// The input is a 32-bit control-part length, the control part, then the
// data part, handed to the loader as the manager hands it the two parts of
// a loaded entry (the data part in a block of its own with the spare bytes
// after it). Nothing may crash, read outside the two parts or allocate more
// than they announce; a resource that loads must write, load again and
// write the same bytes.
// fuzz-extra-source: anim/resource/anim_resource.cpp
// fuzz-extra-source: anim/resource/anim_event.cpp
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "anim/resource/anim_resource.h"
#include "core/containers/array.h"
#include "core/memory/memory.h"
#include "fuzz/fuzz_bytes.h"
#include "object/stream/byte_stream.h"
#include "object/stream/endian_stream.h"
#include "resource/files/mem_file.h"

namespace {

AnimResource* LoadCopy(const u8* control, u32 controlSize, const u8* data, u32 dataSize) {
  u8* block = static_cast<u8*>(MemAlloc(dataSize + kAnimDataSpareBytes, 16, kMEMTAG_AnimData));
  if (block == nullptr) return nullptr;
  if (dataSize != 0) std::memcpy(block, data, dataSize);
  std::memset(block + dataSize, 0, kAnimDataSpareBytes);
  MemFile file("data", block, dataSize, dataSize + kAnimDataSpareBytes, true, false);
  MemReader reader(control, s32(controlSize));
  EndianStream in(reader, false);
  return LoadAnimResource(in, file, "fuzz");
}

bool WriteParts(const AnimResource& resource, Array<u8>& control, Array<u8>& data) {
  ArrayWriter controlWriter(control);
  ArrayWriter dataWriter(data);
  EndianStream c(controlWriter, false);
  EndianStream d(dataWriter, false);
  return WriteAnimResource(resource, c, d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = (RegisterAnimResourceType(), true);
  (void)registered;
  if (size < 4 || size > 1u << 20) return 0;
  u32 controlSize;
  std::memcpy(&controlSize, data, 4);
  if (controlSize > size - 4) return 0;
  const u8* control = data + 4;
  AnimResource* resource = LoadCopy(control, controlSize, control + controlSize, u32(size - 4 - controlSize));
  if (resource == nullptr) return 0;
  Array<AnimEvent*> events;
  resource->CollectEvents(events, 0.0f, resource->playLength);
  Array<u8> firstControl, firstData;
  if (!WriteParts(*resource, firstControl, firstData)) std::abort();
  DestroyAnimResource(resource);
  AnimResource* again = LoadCopy(firstControl.Data(), firstControl.Count(), firstData.Data(), firstData.Count());
  if (again == nullptr) std::abort();
  Array<u8> secondControl, secondData;
  if (!WriteParts(*again, secondControl, secondData)) std::abort();
  if (!SameFuzzBytes(firstControl, secondControl) || !SameFuzzBytes(firstData, secondData)) std::abort();
  DestroyAnimResource(again);
  return 0;
}
