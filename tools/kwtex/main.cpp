// kwtex: writes the renderer's default textures.
// Usage: kwtex <output folder>
#include <cstdio>
#include <string>

#include "render/device/textures/texture_rs_mgr.h"
#include "resource/types/resource_types.h"
#include "resource/types/rs_descriptor_registry.h"
#include "tools/kwtex/kwtex.h"

// Registers the resource types, then writes every texture into the one folder given; exits 2 on
// bad usage, 1 on failure.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kwtex <output folder>\n");
    return 2;
  }
  // Must precede the write: each file's header is made from the texture type's descriptor.
  RegisterResourceTypes();
  RegisterTextureType();
  ComputeLayoutHashes();
  std::string error;
  // Stops at the first failure; textures already renamed into place stay.
  if (!kwtex::WriteDefaultTextures(argv[1], &error)) {
    std::fprintf(stderr, "kwtex: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
