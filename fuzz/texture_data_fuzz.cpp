// libFuzzer target: arbitrary munged texture data. The first 64 bytes are
// the control part, the rest the data part (a u32 image length, then the
// DDS image). Nothing may crash or read past the bytes; what loads is
// written back, and the written form must load again and write the same
// bytes.
// Also builds: render/device physics
// fuzz-pkg-config: bullet
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "render/device/texture.h"
#include "render/device/textures/texture_rs_mgr.h"

namespace {

std::vector<u8> Joined(const Array<u8>& a, const Array<u8>& b) {
  std::vector<u8> out(a.begin(), a.end());
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = [] {
    RegisterTextureType();
    return true;
  }();
  (void)started;
  if (size < 64 || size > (1u << 20)) return 0;
  // Copies, so that a read past either part is a fault the sanitizer sees.
  std::vector<u8> control(data, data + 64);
  std::vector<u8> bytes(data + 64, data + size);
  TextureRegistry registry;
  Texture* texture = registry.CreateFromMemory(control.data(), 64, bytes.data(), u32(bytes.size()));
  if (texture == nullptr) return 0;
  Array<u8> control1, data1;
  if (!texture->Save(control1, data1, false)) std::abort();
  Texture* again = registry.CreateFromMemory(control1.Data(), control1.Count(), data1.Data(), data1.Count());
  if (again == nullptr) std::abort();
  Array<u8> control2, data2;
  if (!again->Save(control2, data2, false) || Joined(control1, data1) != Joined(control2, data2)) std::abort();
  return 0;
}
