// libFuzzer target: particle systems from damaged data. The first byte
// picks the form: 'T' reads the rest as the text of a ParticleSystemData
// (the post-load step included); anything else is the compiled form, the
// next four bytes (little-endian) giving the first stream's length and the
// rest split into the two streams there. Nothing may crash, hang or read
// past a stream; a system that loads is written in the compiled form,
// loaded again and written again, and the two writes are the same bytes.
// Every system that loads is then started as a running instance and
// stepped 100 times with time steps taken from the input's bytes (zero,
// negative, NaN and huge ones among them), each step followed by the
// visibility pass: the live count must stay below the capacity and every
// record must lie in the instance's block. Every tenth step the live
// records, padded to four as a frame copies them, also go through both
// vertex generators (billboards, and the ribbon's for ribbon systems).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/containers/array.h"
#include "core/log/log.h"
#include "core/text/text_input_data_stream.h"
#include "fuzz/fuzz_bytes.h"
#include "core/random/perlin_noise.h"
#include "core/random/random.h"
#include "render/environment/particle_system_data.h"
#include "render/environment/particle_system_instance.h"
#include "render/environment/particles/particle_rs_manager.h"
#include "render/scene/particles/particle_vertices.h"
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

// A time step from one input byte: mostly ordinary frames, some zero,
// negative, huge or not a number.
f32 ParticleFuzzStep(u8 byte) {
  switch (byte & 15u) {
    case 0: return 0.0f;
    case 1: return -0.1f;
    case 2: return std::nanf("");
    case 3: return 1e6f;
    case 4: return 5.0f;
    default: return f32(byte) / 2000.0f;
  }
}

// The live records padded to four with copies of the last, through the
// generators (four-wide and scalar) the frame's particle draw uses.
template <class Record>
void GenerateVertices(const ParticleSystemData& data, const Record* live, u32 count) {
  if (live == nullptr || count == 0) return;
  std::vector<Record> records((count + 3u) & ~3u);
  for (u32 i = 0; i < records.size(); ++i) records[i] = live[i < count ? i : count - 1];
  const ParticleClipColumn view{0.0f, 0.0f, 1.0f, 5.0f};
  if constexpr (sizeof(Record) == sizeof(RibbonParticleRecord)) {
    std::vector<RibbonVertex> out(2 * records.size());
    f32 length = 0.0f;
    GenerateRibbonVertices(1.0f, out.data(), data, records.data(), GetParticleRandomTable(), count, vec3(), view,
                           &length);
    GenerateRibbonVerticesScalar(1.0f, out.data(), data, records.data(), GetParticleRandomTable(), count, vec3(),
                                 view, &length);
  } else {
    std::vector<BillboardInstance> out(records.size());
    GenerateBillboardInstances(view, data, GetParticleRandomTable(), records.data(), count, vec4(0, 0, 0, 1), 1.0f,
                               out.data());
    GenerateBillboardInstancesScalar(view, data, GetParticleRandomTable(), records.data(), count, vec4(0, 0, 0, 1),
                                     1.0f, out.data());
  }
}

void ParticleFuzzRun(const ParticleSystemData& data, const uint8_t* bytes, size_t size) {
  static std::vector<f32>* ring = [] {
    auto* values = new std::vector<f32>(ParticleRandomRing::kSize);
    Random generator;
    for (f32& value : *values) value = Particles::UnitBelowOne(generator.Next());
    FillParticleRandomTable(GetParticleRandomTable(), generator);
    return values;
  }();
  static PerlinNoise* noise = new PerlinNoise(kMEMTAG_Particle);
  Random generator;
  generator.Init(size != 0 ? bytes[0] : 1u);
  ParticleSystemInstance instance;
  ParticleSystemInstance::StartParams params;
  instance.StartOnData(params, &data, generator);
  instance.PendingState = kPSS_Emitting;
  ParticleRandomRing cursor{ring->data(), ParticleRandomRing::kSize, size != 0 ? bytes[size - 1] : 0u};
  for (u32 step = 0; step < 100; ++step) {
    const f32 dt = ParticleFuzzStep(size != 0 ? bytes[step % size] : 0u);
    if (instance.PreUpdate(vec3(), dt)) instance.UpdateEmitter(instance.Data, dt, cursor, noise);
    instance.UpdateVisibility(vec3(1.0f, 2.0f, 3.0f), nullptr, nullptr);
    if (instance.Capacity != 0 && instance.LiveCount >= instance.Capacity) std::abort();
    if (instance.LiveCount + 4u > instance.RecordRoom() && instance.LiveCount != 0) std::abort();
    if (step % 10 == 9) {
      if (instance.IsRibbon())
        GenerateVertices(data, instance.Particles64, instance.LiveCount);
      else
        GenerateVertices(data, instance.Particles48, instance.LiveCount);
    }
    if (instance.State == kPSS_Released) break;
  }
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
      ParticleFuzzRun(*system, data, size);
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
    ParticleFuzzRun(*system, data, size);
    delete system;
  }
  return 0;
}
