// Particles: the sample particle systems come from the pack in their
// compiled form. Once the packs are in, the step loads each and prints
// what the post-load step derived when the pack was written (its spawn
// count and average lifetime) and its shader technique; the program run's
// test compares these lines with what the particle tool computes from the
// text sources.
//
// Once the worlds exist the systems run: sparks fly from a lantern's
// height in the street the last frames look along, started again whenever
// the short-lived system has finished, and rain falls over the street,
// pre-warmed before its first frame. At exit the step prints each running
// system's state, capacity and pre-warm steps (before the settled last
// frame is drawn), and on a line of its own their live and peak counts
// and how often they started, which follow the processor's time stamp
// counter (particles draw their random numbers from it), not the frame
// count, and, on a line of the same kind, what the most recently drawn
// frame drew: its particle snapshots and their records, and the mesh
// snapshots drawn with foliage wind constants. The sparks show as bright
// billboards; the rain, which names no albedo texture, is simulated only.
#include <cstdio>

#include "core/math/quat.h"
#include "core/text/string.h"
#include "game/tour/tour_step.h"
#include "game/tour/tour_steps.h"
#include "render/environment/particle_system_data.h"
#include "render/environment/particle_system_instance.h"
#include "render/environment/particles/particle_rs_manager.h"
#include "render/scene/particles/particle_manager.h"
#include "render/scene/scene_frame.h"
#include "resource/handles/rs_handle.h"
#include "resource/names/rs_name_resolver.h"

namespace {

constexpr const char* kSparks = "Particles/Effects/Sparks";
constexpr const char* kRain = "Particles/Weather/Rain";
// Every packed system is described; the candy pieces run only inside the
// pumpkin burst (the effects step plays it).
constexpr const char* kSampleSystems[] = {kSparks, "Particles/Effects/CandyPieces", kRain};

// The lantern atop the street lamp the last frames show, right of the
// square (its foot near (-9, 0, -0.7)).
const vec3 kSparksAt(-9.0f, 3.8f, -0.7f);
const vec3 kRainAt(22.0f, 12.0f, -2.0f);

const char* StateName(s32 state) {
  switch (state) {
    case kPSS_Emitting: return "emitting";
    case kPSS_Stopped: return "stopped";
    case kPSS_Finished: return "finished";
    case kPSS_Idle: return "idle";
    case kPSS_Kill: return "killed";
    default: return "released";
  }
}

RsRef<ParticleSystemData> Resolve(const char* name) {
  return RsRef<ParticleSystemData>(ResolveResourceIdLocked(name, RsTypeOf<ParticleSystemData>::Descriptor()));
}

struct RunningSystem {
  const char* name = nullptr;
  RsRef<ParticleSystemData> data;
  PoolHandle handle;
  u32 starts = 0;
};

class ParticlesTourStep : public TourStep {
public:
  const char* GetName() const override { return "particles"; }

  void OnResourcesReady(TourContext& context) override {
    for (const char* name : kSampleSystems) {
      const ParticleSystemData* data = ParticleSystemRef::Get(Resolve(name));
      if (data == nullptr) {
        std::fprintf(context.out, "particles: %s: not loaded\n", name);
        continue;
      }
      std::fprintf(context.out, "particles: %s: %s\n", name, DescribeParticleSystem(*data).CStr());
    }
  }

  void OnStarted(TourContext&) override {
    m_systems[0] = {kSparks, Resolve(kSparks), PoolHandle(), 0};
    m_systems[1] = {kRain, Resolve(kRain), PoolHandle(), 0};
    // The step's own reference keeps the records loaded between sparks.
    for (RunningSystem& system : m_systems) {
      system.data.AddRef();
      Start(system);
    }
  }

  void OnFrame(TourContext&) override {
    ParticleManager* manager = ParticleManager::Get();
    if (manager == nullptr) return;
    // Started again once the last spark has died after the emission (the
    // old one is killed; it would otherwise wait out its longest lifetime
    // with nothing to show), or once it has gone (a level change clears
    // the manager). The parked systems' jobs of the last pass finish first.
    manager->WaitForJobs();
    for (RunningSystem& system : m_systems) {
      ParticleSystemInstance* instance = manager->Resolve(system.handle);
      if (instance != nullptr && instance->LiveCount == 0 && instance->State == kPSS_Emitting &&
          instance->Age >= instance->ScaledDuration) {
        instance->PendingState = kPSS_Kill;
        instance = nullptr;
      }
      if (instance == nullptr) Start(system);
    }
  }

  void OnLastFrames(TourContext& context) override {
    ParticleManager* manager = ParticleManager::Get();
    if (manager == nullptr) std::fprintf(context.out, "Particle systems: no particle renderer\n");
    if (manager != nullptr) {
      manager->WaitForJobs();
      for (RunningSystem& system : m_systems) {
        const ParticleSystemInstance* instance = manager->Resolve(system.handle);
        if (instance == nullptr) {
          std::fprintf(context.out, "Particle system %s: not running\n", system.name);
          continue;
        }
        std::fprintf(context.out, "Particle system %s: %s, capacity %u, pre-warm %u steps\n", system.name,
                     StateName(instance->State), u32(instance->Capacity), instance->PreWarmSteps);
        // How often the sparks started follows their lifetimes, which are
        // random too.
        std::fprintf(context.out, "Particle counts %s: %u live, peak %u, started %u times\n", system.name,
                     u32(instance->LiveCount), u32(instance->PeakLiveCount), system.starts);
      }
      const FrameDrawCounts drawn = GetLastFrameDrawCounts();
      std::fprintf(context.out,
                   "Particle counts drawn: %u particle snapshots, %u records, %u mesh snapshots with foliage wind "
                   "in the last frame\n",
                   drawn.particleSnapshots, drawn.particleRecords, drawn.foliageMeshes);
    }
  }

  void OnFinishing(TourContext&) override {
    for (RunningSystem& system : m_systems) system.data.Release();
  }

private:
  void Start(RunningSystem& system) {
    ParticleManager* manager = ParticleManager::Get();
    if (manager == nullptr || !system.data.IsValid()) return;
    ParticleSystemInstance::StartParams params;
    params.position = system.name == kSparks ? kSparksAt : kRainAt;
    // Sparks shoot up: the emitter's z axis turned to the world's up.
    if (system.name == kSparks) params.orientation = quat::FromAxisAngle({vec3(1.0f, 0.0f, 0.0f), -90.0f});
    system.handle = manager->CreateSystem(system.data, params);
    if (ParticleSystemInstance* instance = manager->Resolve(system.handle)) {
      instance->PendingState = kPSS_Emitting;
      ++system.starts;
    }
  }

  RunningSystem m_systems[2];
};

}  // namespace

TourStep* MakeParticlesTourStep() { return new ParticlesTourStep(); }
