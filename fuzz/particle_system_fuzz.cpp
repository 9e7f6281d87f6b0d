// libFuzzer target: particle systems from damaged data. The first byte
// picks the form: 'T' reads the rest as the text of a ParticleSystemData
// (the post-load step included); anything else is the compiled form, the
// next four bytes (little-endian) giving the first stream's length and the
// rest split into the two streams there. Nothing may crash, hang or read
// past a stream; a system that loads is written in the compiled form,
// loaded again and written again, and the two writes are the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/containers/array.h"
#include "core/log/log.h"
#include "core/text/text_input_data_stream.h"
#include "fuzz/fuzz_bytes.h"
#include "render/environment/particle_system_data.h"
#include "render/environment/particles/particle_rs_manager.h"
#include "resource/names/rs_cache_helper.h"
#include "resource/types/rs_type_descriptor.h"

namespace {

void ParticleFuzzQuiet(void*, int, int, const char*) {}

struct ParticleFuzzForm {
  Array<u8> first, second;
};

void ParticleFuzzWrite(const ParticleSystemData& data, ParticleFuzzForm& form) {
  RsCacheHelper helper(-16);
  WriteParticleSystemBinary(data, false, helper, form.first, form.second);
}

ParticleSystemData* ParticleFuzzLoad(const u8* first, u32 firstSize, const u8* second, u32 secondSize) {
  RsCacheHelper helper(-16);
  return LoadParticleSystemBinary(first, firstSize, second, secondSize, helper);
}

// Written, loaded and written again: the same bytes.
void ParticleFuzzRoundTrip(const ParticleSystemData& data) {
  ParticleFuzzForm once;
  ParticleFuzzWrite(data, once);
  ParticleSystemData* back = ParticleFuzzLoad(once.first.Data(), once.first.Count(), once.second.Data(),
                                              once.second.Count());
  if (back == nullptr) std::abort();
  ParticleFuzzForm twice;
  ParticleFuzzWrite(*back, twice);
  delete back;
  if (!SameFuzzBytes(once.first, twice.first) || !SameFuzzBytes(once.second, twice.second)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = [] {
    Log::AddListener(&ParticleFuzzQuiet, nullptr);
    RegisterParticleSystemType();
    return true;
  }();
  (void)started;
  if (size == 0 || size > (1u << 20)) return 0;

  if (data[0] == 'T') {
    void* object = nullptr;
    TextInputDataStream in(reinterpret_cast<const char*>(data + 1), size - 1);
    RsTypeOf<ParticleSystemData>::Descriptor()->ReadText(&object, in);
    if (object != nullptr) {
      auto* system = static_cast<ParticleSystemData*>(object);
      ParticleFuzzRoundTrip(*system);
      delete system;
    }
    return 0;
  }

  if (size < 5) return 0;
  u32 firstSize = 0;
  std::memcpy(&firstSize, data + 1, 4);
  const u32 rest = u32(size - 5);
  if (firstSize > rest) firstSize = rest;
  const u8* first = data + 5;
  ParticleSystemData* system = ParticleFuzzLoad(first, firstSize, first + firstSize, rest - firstSize);
  if (system != nullptr) {
    ParticleFuzzRoundTrip(*system);
    delete system;
  }
  return 0;
}
