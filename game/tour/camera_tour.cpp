// The cameras: once the game started, the local player's camera stack, its
// main camera's lens and stick mapping, the game camera snapped behind the
// player in its exploration profile, the player's camera settings, a
// target stopped by the big house's barrier and a second of the spherical
// solver behind the player, the fade of a sample shake and what a shake
// broadcast starts, a cut to a fixed camera and back; at exit the main
// camera's place, field of view, active slot and the number of viewers,
// and where the game camera followed the player to: its eye, target,
// spherical coordinates and profile.
#include <cmath>
#include <cstdio>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "app/script/script_host.h"
#include "camera/camera_controller.h"
#include "camera/camera_manager.h"
#include "camera/camera_settings.h"
#include "camera/camera_shake_data.h"
#include "camera/camera_target.h"
#include "camera/co_camera.h"
#include "camera/co_camera_volume.h"
#include "camera/fixed_camera_controller.h"
#include "camera/game_camera_controller.h"
#include "camera/spherical_solver.h"
#include "game/tour/tour_step.h"
#include "game/tour/tour_steps.h"
#include "core/math/bounds.h"
#include "core/text/enum_registry.h"
#include "object/reflection/enum_kinds.h"
#include "object/entity/component.h"
#include "object/entity/co_transform.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/prototype/entity_from_prototype.h"
#include "object/prototype/rtti_prototype.h"
#include "object/simulation/hooks/session_hooks.h"
#include "object/simulation/simulation_hooks.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"

namespace {

// The local player's entity, or null.
Entity* LocalPlayer() {
  // The index is signed, so a negative one is rejected before it is cast to u32. The count check
  // then keeps GetPlayerEntity from being asked for a player the session does not have.
  SessionHooks& session = GetSessionHooks();
  const s32 index = session.GetLocalPlayerIndex();
  if (!session.HasLocalPlayer() || index < 0 || u32(index) >= session.GetPlayerCount()) return nullptr;
  return session.GetPlayerEntity(u32(index));
}

// Looks the stack up by the local player's entity, the viewer it belongs to. A viewer without a
// stack gives kNoActiveSlot, so callers can print the result without a test of their own.
s32 ActiveSlot(CameraManager& cameras) {
  CameraStack* stack = cameras.FindViewerStack(LocalPlayer());
  return stack != nullptr ? stack->GetActiveSlot() : CameraStack::kNoActiveSlot;
}

// Called with the same format at the start and at exit, so the two lines can be compared field by
// field. The stored field of view stands beside the effective one, with the size in pixels next to
// it.
void PrintLens(const char* when, CameraManager& cameras, CoCamera& camera, std::FILE* out) {
  const vec3 at = camera.GetWorldPosition();
  std::fprintf(out,
               "camera: %s at (%.2f, %.2f, %.2f), field of view %.1f (effective %.1f at %ux%u), active slot %d, "
               "%u viewers\n",
               when, at.x, at.y, at.z, camera.FieldOfView, camera.EffectiveFieldOfView(), camera.GetWidth(),
               camera.GetHeight(), ActiveSlot(cameras), cameras.GetStackCount());
}

// The registered name of a profile slot, "none" for -1.
const char* ProfileName(s32 slot) {
  // The names come from the value table registered for CameraPriorities. A table that was not
  // registered and a slot without an entry both fall through to "none", just as -1 does.
  if (EnumRegistry::ValueTable* names = EnumRegistry::FindValueTable(EnumKeyOf<CameraPriorities>()))
    if (const char* const* name = names->Find(slot)) return *name;
  return "none";
}

// The line joins two sources: the eye is where the camera component is now, while radius, azimuth
// and altitude are the numbers the controller's solver holds. The target is the point the
// controller follows, not the player's own position.
void PrintGameCamera(const char* when, CoGameCameraController& game, CoCamera& camera, std::FILE* out) {
  const vec3 eye = camera.GetWorldPosition();
  const vec3 target = game.GetFollowedTargetPoint();
  SphericalCameraSolver& solver = game.GetSolver();
  std::fprintf(out,
               "camera: %s the game camera at (%.2f, %.2f, %.2f) looks at (%.2f, %.2f, %.2f): radius %.2f, azimuth "
               "%.2f, altitude %.2f, profile %s\n",
               when, eye.x, eye.y, eye.z, target.x, target.y, target.z, solver.radius, solver.azimuth,
               solver.altitude, ProfileName(game.GetCurrentProfileIndex()));
}

// Rounding leftovers below the printed precision print as 0.00, not -0.00.
f32 Tidy(f32 v) { return std::fabs(v) < 0.005f ? 0.0f : v; }

// Puts full stick deflections, (0, 1) and (1, 0), through the static conversion for this camera,
// so no input is needed. Tidy turns a leftover such as -0.003 into 0.00 before it is printed.
void PrintStick(CoCamera& camera, std::FILE* out) {
  const vec3 up = CoCamera::StickToWorldDirection(vec2(0.0f, 1.0f), &camera);
  const vec3 right = CoCamera::StickToWorldDirection(vec2(1.0f, 0.0f), &camera);
  std::fprintf(out, "camera: stick up walks (%.2f, %.2f, %.2f), stick right (%.2f, %.2f, %.2f)\n", Tidy(up.x),
               Tidy(up.y), Tidy(up.z), Tidy(right.x), Tidy(right.y), Tidy(right.z));
}

// Reads the default settings, then tries the barrier and the solver on local objects, so the live
// game camera's own solver is not stepped. Without settings it stops after one line, because the
// solver needs a profile to work from.
void PrintSettingsAndSolver(CameraManager& cameras, Entity* player, std::FILE* out) {
  CameraSettings* settings = GetCameraSettings(RsRef<CameraSettings>(cameras.GetDefaultCameraSettings()));
  if (settings == nullptr) {
    std::fprintf(out, "camera: no player camera settings\n");
    return;
  }
  std::fprintf(out, "camera: player settings: field of view %.1f, natural radius %.1f, altitude %.1f, target offset "
                    "(%.2f, %.2f, %.2f)\n",
               settings->FieldOfView, settings->NaturalIdealSettings[kCAMAXIS_Radius].Ideal,
               settings->NaturalIdealSettings[kCAMAXIS_Altitude].Ideal, settings->TargetOffsets[kTARGET_Primary].x,
               settings->TargetOffsets[kTARGET_Primary].y, settings->TargetOffsets[kTARGET_Primary].z);
  // A target walking east into the big house's west wall stops just
  // outside it.
  SimulationManager* simulation = SimulationManager::Get();
  // The world may be null here. The volume list then stays empty and the solver context gets no
  // physics world, but the lines are printed all the same.
  SimWorld* world = simulation != nullptr ? simulation->GetWorld(WORLD_Game) : nullptr;
  Array<Component*> volumes{kMEMTAG_Container};
  if (world != nullptr) world->GetComponentsOfType(CoCameraVolume::GetStaticType(), volumes);
  // Starts as the wished end point, x 46. Each barrier confines the result of the one before, from
  // the same start at x 38, so several volumes narrow it in turn. If no volume yields a barrier
  // box, 46 is printed unchanged.
  vec3 walked(46.0f, 0.5f, 10.0f);
  OrientedBox3 box;
  for (Component* volume : volumes)
    if (CameraTarget::BarrierBox(*static_cast<CoCameraVolume*>(volume), box))
      walked = CameraTarget::ConfineToBarrier(vec3(38.0f, 0.5f, 10.0f), walked, box);
  std::fprintf(out, "camera: a target walking from x 38 to 46 into the big house stops at (%.2f, %.2f, %.2f)\n",
               walked.x, walked.y, walked.z);
  // One second of the solver behind the player, from a camera placed high
  // and close.
  CameraTarget followed;
  followed.SetTargetEntity(player, true);
  // A copy, since the context takes a pointer to the profile: nothing done through it can reach
  // the shared settings.
  CameraSettings profile = *settings;
  SphericalCameraSolver solver;
  solver.radius = 3.0f;
  solver.altitude = -40.0f;
  SphericalSolverContext context;
  context.profile = &profile;
  // The followed and the primary target are the same object here. The context keeps plain pointers
  // to these locals, so they have to outlive the loop below.
  context.followed = &followed;
  context.primary = &followed;
  context.physics = world != nullptr ? world->GetPhysicsWorld() : nullptr;
  // Read once, after the target entity is set: the player does not move during the loop. Ten steps
  // of 0.1 s make up the one second.
  const vec3 target = followed.GetTargetPoint();
  for (int step = 0; step < 10; ++step) {
    // The eye is worked out from the values the step begins with. SolveAzimuth therefore gets the
    // eye from before this step's SolveRadius, not one at the new radius.
    const vec3 eye = target + solver.SphericalToOffset(context, vec3(solver.radius, solver.azimuth, solver.altitude));
    solver.UpdateManualFlags(context);
    solver.UpdateCollisionIdeal(context);
    solver.SolveRadius(context, 0.1f);
    solver.SolveAzimuth(context, 0.1f, eye, target);
    solver.SolveAltitude(context, 0.1f);
    solver.UpdateHmdPitch(context, 0.1f);
  }
  std::fprintf(out, "camera: after 1 s the solver holds radius %.2f, azimuth %.2f, altitude %.2f, ground pitch %.2f "
                    "(%u ground queries)\n",
               solver.radius, solver.azimuth, solver.altitude, solver.hmdPitch.value, solver.GetGroundQueryCount());
}

// A script cuts to a fixed camera placed behind the player at half pace,
// then back: the custom slot, the pace of each world, where the fixed
// camera looks and the lens it took.
void ShowFixedCamera(Entity* player, std::FILE* out) {
  lua_State* state = GetCurrentScriptState();
  RTTIPrototype* prototype = FindPrototype(Name::Intern("FixedCamera"));
  CoTransform* body = player != nullptr ? player->GetComponent<CoTransform>() : nullptr;
  CameraManager* cameras = CameraManager::Get();
  SimulationManager* simulation = SimulationManager::Get();
  // Everything the cut needs is tested together before the entity is created, so this early return
  // leaves nothing behind in the game.
  if (state == nullptr || prototype == nullptr || body == nullptr || cameras == nullptr || simulation == nullptr) {
    std::fprintf(out, "camera: no fixed camera to cut to\n");
    return;
  }
  // The offset is in world axes and does not turn with the player: a player at (10, 0, 10) gets
  // the camera at (4, 4, 4), about 8.5 away on the ground and 4 up.
  const vec3 at = body->GetWorldPosition() + vec3(-6.0f, 4.0f, -6.0f);
  Entity* fixed = CreateEntityFromPrototype(nullptr, prototype, GetKnownDomain(kKD_Player), true, at, quat::Identity());
  CoCamera* lens = fixed != nullptr ? fixed->GetComponent<CoCamera>() : nullptr;
  if (lens == nullptr) {
    std::fprintf(out, "camera: no fixed camera to cut to\n");
    return;
  }
  // Writes the requested step scales in the order game, FX, debug, Anvilworks. It is called once
  // during the cut and once after it, so both lines list the same worlds, and it relies on all
  // four existing.
  auto paces = [simulation](char* text, size_t size) {
    std::snprintf(text, size, "%.2f/%.2f/%.2f/%.2f", simulation->GetWorld(WORLD_Game)->GetRequestedStepScale(),
                  simulation->GetWorld(WORLD_FX)->GetRequestedStepScale(),
                  simulation->GetWorld(WORLD_Debug)->GetRequestedStepScale(),
                  simulation->GetWorld(WORLD_Anvilworks)->GetRequestedStepScale());
  };
  // The chunk run by luaL_dostring takes no arguments, so the two entities are handed over as
  // globals. Light userdata is a bare pointer: Lua neither owns the entity nor keeps it alive.
  lua_pushlightuserdata(state, fixed);
  lua_setglobal(state, "tourFixedCamera");
  lua_pushlightuserdata(state, player);
  lua_setglobal(state, "tourPlayer");
  luaL_dostring(state, "game.SetCustomCamera(tourFixedCamera, tourPlayer, 0.5, 0, 1, 0)");
  char during[64];
  paces(during, sizeof during);
  // Read after the cut. The entity was created with the identity rotation, so any other direction
  // printed here was given to it since.
  const vec3 forward = lens->GetForward();
  std::fprintf(out,
               "camera: SetCustomCamera cuts to slot %d, world paces %s, the fixed camera at (%.2f, %.2f, %.2f) "
               "looks along (%.2f, %.2f, %.2f) with field of view %.1f\n",
               ActiveSlot(*cameras), during, at.x, at.y, at.z, Tidy(forward.x), Tidy(forward.y), Tidy(forward.z),
               lens->FieldOfView);
  // The entity is still read below, after its removal from the stack, so this counts on deletion
  // being queued and not carried out within the call.
  luaL_dostring(state, "game.RemoveCustomCamera(true)");
  char after[64];
  paces(after, sizeof after);
  std::fprintf(out, "camera: RemoveCustomCamera returns to slot %d, world paces %s, the fixed camera %s\n",
               ActiveSlot(*cameras), after, fixed->IsDeleteQueued() ? "goes" : "stays");
  // Clears both globals, or later scripts could still reach a bare pointer to an entity that is
  // gone.
  lua_pushnil(state);
  lua_setglobal(state, "tourFixedCamera");
  lua_pushnil(state);
  lua_setglobal(state, "tourPlayer");
}

// Holds no state between its two hooks. Each looks up the manager, the main camera and its
// component afresh, so no pointer is kept across the run.
class CameraTourStep : public TourStep {
public:
  const char* GetName() const override { return "camera"; }

  // The readings come first and the parts that act on the running game, the shake and the cut,
  // come last, so the earlier lines show the cameras as the game set them up.
  void OnStarted(TourContext& context) override {
    CameraManager* cameras = CameraManager::Get();
    Entity* main = cameras != nullptr ? cameras->GetMainCamera() : nullptr;
    CoCamera* camera = main != nullptr ? main->GetComponent<CoCamera>() : nullptr;
    if (camera == nullptr) {
      std::fprintf(context.out, "camera: no main camera\n");
      return;
    }
    std::FILE* out = context.out;
    PrintLens("main camera", *cameras, *camera, out);
    CameraStack* stack = cameras->FindViewerStack(LocalPlayer());
    if (stack != nullptr) {
      // Empty slots are listed too, and the enabled mark is printed whether or not the slot has a
      // camera. A camera of neither named prototype counts as custom.
      for (s32 slot = 0; slot < CameraStack::kSlotCount; ++slot) {
        Entity* entity = stack->slots[slot].camera.Get();
        std::fprintf(out, "camera: slot %d %s%s\n", slot,
                     entity == nullptr                                      ? "empty"
                     : entity->IsOfPrototype(Name::Intern("GameCamera"))   ? "GameCamera"
                     : entity->IsOfPrototype(Name::Intern("ScriptCamera")) ? "ScriptCamera"
                                                                            : "custom",
                     stack->slots[slot].enabled ? ", enabled" : "");
      }
    }
    // The player's controller put the game camera behind the player: the
    // stick follows the camera's heading, and the player stands in its
    // reference view.
    Entity* player = LocalPlayer();
    CoTransform* body = player != nullptr ? player->GetComponent<CoTransform>() : nullptr;
    CoCameraController* controller = main->GetComponent<CoCameraController>();
    if (auto* game = main->GetComponent<CoGameCameraController>()) PrintGameCamera("at the start", *game, *camera, out);
    PrintStick(*camera, out);
    if (body != nullptr && controller != nullptr) {
      const vec3 target = body->GetWorldPosition();
      const vec3 at = camera->GetWorldPosition();
      const Sphere near{target, 1.0f};
      // The player's position mirrored through the camera: with the camera at (0, 3, -5) and the
      // player at the origin it is (0, 6, -10). It is as far away as the player but on the
      // opposite side, a counter-check for the view test.
      const Sphere behind{at + (at - target), 1.0f};
      std::fprintf(out, "camera: the player is %s, a point behind the camera is %s\n",
                   CameraViewInfo::IsSphereInView(near, camera->GetReferenceView()) ? "in view" : "out of view",
                   CameraViewInfo::IsSphereInView(behind, camera->GetReferenceView()) ? "in view" : "out of view");
    }
    PrintSettingsAndSolver(*cameras, player, out);
    // A plain average would be 60. Three decimals make any departure from it visible.
    std::fprintf(out, "camera: field of view 40 to 80 halfway %.3f\n", CoCamera::BlendFieldOfView(40.0f, 80.0f, 0.5f));

    // The sample times fall in different parts of the shake: 0.1 within the fade in, 0.3 between
    // the fades, 0.6 after the last 0.5 s has begun, and 1.0 at the very end. ShakeIntensity is
    // given the data and a time, so no shake has to run for this.
    CameraShakeData shake;
    shake.Strength = 1.0f;
    shake.Duration = 1.0f;
    shake.FadeInTime = 0.25f;
    shake.FadeOutTime = 0.5f;
    std::fprintf(out, "camera: a 1 s shake fading 0.25/0.5:");
    for (f32 t : {0.1f, 0.3f, 0.6f, 1.0f})
      std::fprintf(out, " %.2f at %.1f s", CoCameraController::ShakeIntensity(shake, t), t);
    std::fprintf(out, "\n");
    // Unlike the samples above, this acts on the live cameras. The count is read straight after
    // the call, so a shake that began in a later frame would not show. Without a controller the
    // line says 0 and that none are allowed.
    ShakeAllCameras(camera->GetWorldPosition(), shake);
    std::fprintf(out, "camera: a shake of every camera started %u on the main camera (%s)\n",
                 controller != nullptr ? controller->GetShakeCount() : 0u,
                 controller != nullptr && controller->AllowsCameraShake() ? "its controller shakes"
                                                                         : "its controller allows none");
    // Last, because the cut changes the active slot and the worlds' paces, which the lines above
    // should not see.
    ShowFixedCamera(player, out);
  }

  // With no main camera it prints nothing, where the start prints a line saying so.
  void OnFinishing(TourContext& context) override {
    CameraManager* cameras = CameraManager::Get();
    Entity* main = cameras != nullptr ? cameras->GetMainCamera() : nullptr;
    CoCamera* camera = main != nullptr ? main->GetComponent<CoCamera>() : nullptr;
    if (camera == nullptr) return;
    PrintLens("at exit the main camera", *cameras, *camera, context.out);
    if (auto* game = main->GetComponent<CoGameCameraController>()) PrintGameCamera("at exit", *game, *camera, context.out);
  }
};

}  // namespace

// The caller takes over the new step; nothing here keeps a pointer to it.
TourStep* MakeCameraTourStep() { return new CameraTourStep; }
