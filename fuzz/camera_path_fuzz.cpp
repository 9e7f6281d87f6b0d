// libFuzzer target: camera path files. The input is a 32-bit seed for the
// sample times followed by the file, which is copied into a block with the
// 64 spare bytes every load keeps. A file the loader accepts is sampled at
// times drawn from the seed (negative, past the end, NaN among them).
// Nothing may crash or read outside the file and its spare bytes; inputs
// above 70,000 bytes are skipped so that a run stays bounded.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "camera/camera_path.h"
#include "core/math/quat.h"
#include "core/math/vector.h"

namespace {

f32 TimeFor(u32& state, f32 length) {
  state = state * 1664525u + 1013904223u;
  switch (state >> 29) {
    case 0: return -1.0f;
    case 1: return length * 4.0f + 1.0f;
    case 2: return std::numeric_limits<f32>::quiet_NaN();
    default: return f32(state & 0xFFFF) / 65535.0f * length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > 70000) return 0;
  u32 state;
  std::memcpy(&state, data, 4);
  const size_t fileSize = size - 4;
  std::vector<u8> file(fileSize + 64, 0);
  if (fileSize != 0) std::memcpy(file.data(), data + 4, fileSize);
  CameraPath* path = LoadCameraPath(file.data(), u32(fileSize));
  if (path == nullptr) return 0;
  vec3 position;
  quat rotation;
  f32 channels[CameraPath::kChannelCount];
  for (u32 i = 0; i < 8; ++i) path->Sample(TimeFor(state, path->GetLength()), position, rotation, channels);
  DestroyCameraPath(path);
  return 0;
}
