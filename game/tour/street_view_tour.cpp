// The street view: for the run's last frames (the settled frame the
// closing reports and the picture read) Vessa stands in the street of
// "LV_Suburbs" looking along it, her brother beside her, both standing in
// their idle, and her game camera jumps behind her, so that the picture
// shows the village:
// the houses, the trees and lantern posts, the villagers by the fountain
// and the characters' shadows. Where they stand and where the camera is
// are printed. A run that records or plays back a match keeps them where
// the match left them (its transcript and input files would otherwise
// change).
#include <cstdio>

#include "anim/anim_enums.h"
#include "anim/blend/blend_node_control.h"
#include "anim/blend/blend_stack.h"
#include "anim/co_skeleton.h"
#include "anim/resource/anim_resource.h"
#include "camera/camera_manager.h"
#include "camera/camera_controller.h"
#include "camera/co_camera.h"
#include "game/tour/settled_frame.h"
#include "game/tour/skeleton_sample.h"
#include "game/tour/tour_step.h"
#include "game/tour/tour_steps.h"
#include "game/wisp_app.h"
#include "net/lockstep/input_gateway.h"
#include "net/lockstep/input_stream.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "physics/character/co_physics_character.h"

namespace {

// Where Vessa stands (on the street's ground, east of the gate) and the
// way she faces (degrees about the vertical from +z: along the street,
// turned a little towards the houses); her brother stands a step ahead on
// her left.
constexpr f32 kStreetX = 18.5f;
constexpr f32 kStreetZ = -5.5f;
constexpr f32 kStreetHeading = 45.0f;
constexpr f32 kCompanionAhead = 0.8f;
constexpr f32 kCompanionLeft = 1.3f;
// The level's placed objects fade in over 30 frames once seen; the view
// is drawn a few more times than that before the last frame, so that what the picture
// shows does not follow how many frames the machine drew before.
constexpr u32 kFadeInFrames = 40;

void PlaceCharacter(Entity* entity, const vec3& at, const quat& facing) {
  if (entity == nullptr) return;
  if (CoTransform* transform = entity->GetComponent<CoTransform>()) {
    transform->SetWorldTransform(at, facing);
    transform->UpdateWorldTransform();
  }
}

// The frames drawn from here on step no animation: a character caught in
// mid-stride would keep that stride (her arms held out from her sides as
// the walk swings them) in the picture. Her idle takes over at once and
// her pose is evaluated where she now stands.
void StandStill(Entity* entity) {
  CoSkeleton* skeleton = entity != nullptr ? entity->GetComponent<CoSkeleton>() : nullptr;
  BlendStack* stack = skeleton != nullptr ? skeleton->GetRootSkeleton() : nullptr;
  const RsRef<AnimResource> idle = AnimResourceFromName("Characters/Vessa/Idle");
  if (stack == nullptr || !idle.IsValid()) return;
  if (stack->AddNode(kAP_Gesture, new BlendNode_Control(idle, true, Name(), 0), 0.0f, 0.2f, 1.0f) < 0) return;
  skeleton->SyncTransform(true);
  skeleton->ForcePoseUpdate(true);
}

class StreetViewTourStep : public TourStep {
public:
  const char* GetName() const override { return "street view"; }
  void OnLastFrames(TourContext& context) override {
    const InputGateway* gateway = GetCurrentInputGateway();
    if (context.app.GetSettings().record.mode != 0 || (gateway != nullptr && gateway->IsPlayingBack())) return;
    Entity* player = context.app.GetLocalPlayerEntity();
    if (player == nullptr || player->GetComponent<CoTransform>() == nullptr) return;
    const quat facing = quat::FromEulerDegrees(Euler(0, kStreetHeading, 0));
    const vec3 forward = quat::Rotate(facing, vec3(0, 0, 1));
    // The camera's right when it looks along +z is -x.
    const vec3 left(forward.z, 0, -forward.x);
    const vec3 at(kStreetX, 0, kStreetZ);
    PlaceCharacter(player, at, facing);
    SimulationManager* simulation = SimulationManager::Get();
    SimWorld* world = simulation != nullptr ? simulation->GetWorld(WORLD_Game) : nullptr;
    Entity* companion = tour::FindByPrototype(world, CoPhysicsCharacter::GetStaticType(), "CorrumCompanion");
    const vec3 beside = at + forward * kCompanionAhead + left * kCompanionLeft;
    PlaceCharacter(companion, beside, facing);
    StandStill(player);
    StandStill(companion);
    // Her chase camera jumps behind her.
    CameraManager* cameras = CameraManager::Get();
    CameraStack* stack = cameras != nullptr ? cameras->FindViewerStack(player) : nullptr;
    Entity* chase = stack != nullptr ? stack->slots[0].camera.Get() : nullptr;
    if (CoCameraController* controller = chase != nullptr ? chase->GetComponent<CoCameraController>() : nullptr)
      controller->SnapToIdeal();
    CoTransform* eye = chase != nullptr ? chase->GetComponent<CoTransform>() : nullptr;
    const vec3 from = eye != nullptr ? eye->GetWorldPosition() : vec3(0, 0, 0);
    std::fprintf(context.out, "Street view: Vessa at (%.2f, %.2f, %.2f) facing %.0f degrees", double(at.x),
                 double(at.y), double(at.z), double(kStreetHeading));
    if (companion != nullptr)
      std::fprintf(context.out, ", her brother at (%.2f, %.2f, %.2f)", double(beside.x), double(beside.y),
                   double(beside.z));
    if (eye != nullptr)
      std::fprintf(context.out, ", the game camera at (%.2f, %.2f, %.2f)", double(from.x), double(from.y),
                   double(from.z));
    std::fprintf(context.out, "\n");
    for (u32 i = 0; i < kFadeInFrames; ++i)
      if (!DrawSettledFrame(context.app)) break;
  }
};

}  // namespace

TourStep* MakeStreetViewTourStep() { return new StreetViewTourStep; }
