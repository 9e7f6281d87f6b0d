// Particles: the sample particle systems come from the pack in their
// compiled form. Once the packs are in, the step loads each and prints
// what the post-load step derived when the pack was written (its spawn
// count and average lifetime) and its shader technique; the program run's
// test compares these lines with what the particle tool computes from the
// text sources. Nothing is drawn yet.
#include <cstdio>

#include "core/text/string.h"
#include "game/tour/tour_step.h"
#include "game/tour/tour_steps.h"
#include "render/environment/particle_system_data.h"
#include "render/environment/particles/particle_rs_manager.h"
#include "resource/names/rs_name_resolver.h"

namespace {

constexpr const char* kSampleSystems[] = {"Particles/Effects/Sparks", "Particles/Weather/Rain"};

class ParticlesTourStep : public TourStep {
public:
  const char* GetName() const override { return "particles"; }

  void OnResourcesReady(TourContext& context) override {
    for (const char* name : kSampleSystems) {
      const RsRef<ParticleSystemData> reference(
          ResolveResourceIdLocked(name, RsTypeOf<ParticleSystemData>::Descriptor()));
      const ParticleSystemData* data = ParticleSystemRef::Get(reference);
      if (data == nullptr) {
        std::fprintf(context.out, "particles: %s: not loaded\n", name);
        continue;
      }
      std::fprintf(context.out, "particles: %s: %s\n", name, DescribeParticleSystem(*data).CStr());
    }
  }
};

}  // namespace

TourStep* MakeParticlesTourStep() { return new ParticlesTourStep(); }
