// libFuzzer target: the rig reader over arbitrary bytes. The input is a
// 32-bit header length, the header, then the data block, handed to the
// reader as the manager hands it the two parts of a loaded entry. Nothing
// may crash, read outside the two parts or allocate more than they
// announce; a rig that loads must write, read again and write the same
// bytes.
// fuzz-extra-source: anim/rig.cpp
// fuzz-extra-source: anim/rig_rs_manager.cpp
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "anim/rig.h"
#include "anim/rig_rs_manager.h"
#include "core/containers/array.h"
#include "core/log/log.h"
#include "core/memory/memory.h"
#include "fuzz/fuzz_bytes.h"

namespace {

u8* CopyBlock(const u8* bytes, u32 size) {
  u8* block = static_cast<u8*>(MemAlloc(size != 0 ? size : 16, 16, kMEMTAG_AnimRuntime));
  if (block != nullptr && size != 0) std::memcpy(block, bytes, size);
  return block;
}

Rig* ReadCopy(const u8* header, u32 headerSize, const u8* bytes, u32 blockSize) {
  u8* block = CopyBlock(bytes, blockSize);
  if (block == nullptr) return nullptr;
  Rig* rig = ReadRig(header, headerSize, block, blockSize, "fuzz");
  if (rig == nullptr) MemFree(block);
  return rig;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > 1u << 20) return 0;
  u32 headerSize;
  std::memcpy(&headerSize, data, 4);
  if (headerSize > size - 4) return 0;
  const u8* header = data + 4;
  const u8* block = header + headerSize;
  const u32 blockSize = u32(size - 4 - headerSize);
  Rig* rig = ReadCopy(header, headerSize, block, blockSize);
  if (rig == nullptr) return 0;
  Array<u8> subtree;
  rig->GetJointSubtree(rig->GetJointName(rig->jointCount - 1), subtree);
  Array<u8> firstHeader, firstBlock;
  if (!WriteRig(*rig, false, firstHeader, firstBlock)) std::abort();
  DestroyRig(rig);
  Rig* again = ReadCopy(firstHeader.Data(), firstHeader.Count(), firstBlock.Data(), firstBlock.Count());
  if (again == nullptr) std::abort();
  Array<u8> secondHeader, secondBlock;
  if (!WriteRig(*again, false, secondHeader, secondBlock)) std::abort();
  if (!SameFuzzBytes(firstHeader, secondHeader) || !SameFuzzBytes(firstBlock, secondBlock)) std::abort();
  DestroyRig(again);
  return 0;
}
