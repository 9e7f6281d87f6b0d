// kwparticle: reads particle systems from their text sources and prints,
// for each, the line the program prints for the packed system at start-up:
//   particles: <name>: spawn count S, average lifetime L, technique T
// The values are those the post-load step derives from the text, the same
// the pack writer stores in the compiled form.
//
// Usage: kwparticle <source.Prtcl> <resource name> [<source> <name> ...]
// Exit code 0 when every source was read, 1 otherwise (the failed source
// named on standard error).
#include <cstdio>

#include "core/text/string.h"
#include "render/device/textures/texture_rs_mgr.h"
#include "render/environment/particle_system_data.h"
#include "render/environment/particles/particle_rs_manager.h"
#include "resource/types/rs_descriptor_registry.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc % 2 == 0) {
    std::fprintf(stderr, "usage: kwparticle <source.Prtcl> <resource name> [<source> <name> ...]\n");
    return 1;
  }
  // Textures are named by the sources; they read as references.
  RegisterTextureType();
  RegisterParticleSystemType();
  int status = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    void* object = LoadTextResourceFile(argv[i], RsTypeOf<ParticleSystemData>::Descriptor());
    if (object == nullptr) {
      std::fprintf(stderr, "kwparticle: cannot read %s as ParticleSystemData\n", argv[i]);
      status = 1;
      continue;
    }
    auto* data = static_cast<ParticleSystemData*>(object);
    std::printf("particles: %s: %s\n", argv[i + 1], DescribeParticleSystem(*data).CStr());
    delete data;
  }
  return status;
}
