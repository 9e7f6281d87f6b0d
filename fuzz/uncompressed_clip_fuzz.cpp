// libFuzzer target: uncompressed clip bodies (the bytes after the kind
// word). Nothing may crash or allocate beyond what the bytes can hold; a
// body that loads is written, read again and written again, and the two
// writes must be the same bytes.
// fuzz-extra-source: anim/clip/uncompressed_clip.cpp
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "anim/clip/uncompressed_clip.h"
#include "core/containers/array.h"
#include "fuzz/fuzz_bytes.h"
#include "object/stream/byte_stream.h"
#include "object/stream/endian_stream.h"

namespace {

UncompressedSkeletalAnimation* Read(const u8* bytes, u32 size) {
  MemReader reader(bytes, s32(size));
  EndianStream stream(reader, false);
  return ReadUncompressedClip(stream);
}

void Write(const UncompressedSkeletalAnimation& clip, Array<u8>& out) {
  ArrayWriter writer(out);
  EndianStream stream(writer, false);
  clip.Write(stream, stream);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 20) return 0;
  UncompressedSkeletalAnimation* clip = Read(data, u32(size));
  if (clip == nullptr) return 0;
  JointTransform pose[8];
  f32 weights[8];
  clip->SamplePose(pose, 0.5f, 8);
  clip->SampleMorphWeights(weights, 0.5f, 8);
  JointTransform delta;
  clip->GetRootMotionDelta(delta, 0.0f, 0.5f, 1);
  Array<u8> first;
  Write(*clip, first);
  delete clip;
  // Skip the kind word the writer puts first.
  UncompressedSkeletalAnimation* again = Read(first.Data() + 4, first.Count() - 4);
  if (again == nullptr) std::abort();
  Array<u8> second;
  Write(*again, second);
  delete again;
  if (!SameFuzzBytes(first, second)) std::abort();
  return 0;
}
