// Animated characters: the player and her brother carry skeletons on
// Vessa's rig and walk with CoLocomotionCharacter. Once the worlds run, the
// brother is driven by his gait (companion_gait.h: a move input whose
// speed rises and falls, and his head turned toward the player), so his
// clips' root motion walks him off, and both breathe with their stance's
// "Idle" at kAP_Breathe. At exit one line gives the game world's steps, the brother's
// root position and yaw, a checksum of his local pose and his footfalls
// per leg with where each foot came down last; two runs print the same
// line. (He walks until the demo's viewer path leaves his tile, which puts
// him to sleep.)
#include <cmath>
#include <cstdio>

#include "anim/anim_enums.h"
#include "anim/co_skeleton.h"
#include "game/player/locomotion/co_locomotion_animation.h"
#include "game/tour/companion_gait.h"
#include "game/tour/skeleton_sample.h"
#include "game/tour/tour_step.h"
#include "game/tour/tour_steps.h"
#include "game/wisp_app.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/entity/entity_ref.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"

namespace {

SimWorld* SkeletonTourWorld() {
  SimulationManager* simulation = SimulationManager::Get();
  return simulation != nullptr ? simulation->GetWorld(WORLD_Game) : nullptr;
}

// The stance of the entity's locomotion breathes (with "Idle").
bool Breathes(Entity* entity) {
  auto* locomotion = entity != nullptr ? entity->GetComponent<CoLocomotionAnimation>() : nullptr;
  return locomotion != nullptr && locomotion->GetBreatheNode() != nullptr;
}

class SkeletonTourStep : public TourStep {
public:
  const char* GetName() const override { return "skeleton"; }
  void OnStarted(TourContext& context) override {
    SimWorld* world = SkeletonTourWorld();
    if (world == nullptr) return;
    Entity* companion = tour::FindCompanion(world);
    m_companion.Assign(companion);
    const bool walks = m_gait.Start(companion);
    const bool breathes = Breathes(companion);
    const bool playerBreathes = Breathes(context.app.GetLocalPlayerEntity());
    std::fprintf(context.out, "Skeleton: companion %s, %s; player %s\n", walks ? "walks" : "does not walk",
                 breathes ? "breathes" : "does not breathe", playerBreathes ? "breathes" : "does not breathe");
  }
  void OnFrame(TourContext& context) override {
    m_gait.Update(context.app.GetLocalPlayerEntity());
  }
  void OnFinishing(TourContext& context) override {
    SimWorld* world = SkeletonTourWorld();
    Entity* companion = m_companion.Get();
    CoSkeleton* skeleton = companion != nullptr ? companion->GetComponent<CoSkeleton>() : nullptr;
    CoTransform* transform = companion != nullptr ? companion->GetComponent<CoTransform>() : nullptr;
    if (world == nullptr || skeleton == nullptr || skeleton->GetSkeleton() == nullptr || transform == nullptr) {
      std::fprintf(context.out, "Skeleton: no animated companion\n");
      return;
    }
    const vec3 at = transform->GetWorldPosition();
    const vec3 forward = quat::Rotate(transform->GetWorldRotation(), vec3(0, 0, 1));
    const f64 yaw = std::atan2(f64(forward.x), f64(forward.z)) * 180.0 / 3.14159265358979323846;
    std::fprintf(context.out, "Skeleton: %u steps, companion root (%.3f, %.3f, %.3f) yaw %.2f, pose %08x%s\n",
                 world->GetStepCount(), f64(at.x) + 0.0, f64(at.y) + 0.0, f64(at.z) + 0.0, yaw + 0.0,
                 tour::PoseChecksum(skeleton->GetSkeleton()->GetPose()), m_gait.Report().c_str());
  }
  void OnEnded(TourContext&) override {
    m_gait.Stop();
    m_companion.Release();
  }

private:
  EntityRef m_companion;
  CompanionGait m_gait;
};

}  // namespace

TourStep* MakeSkeletonTourStep() { return new SkeletonTourStep; }
