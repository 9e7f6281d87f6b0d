// The cameras: once the game started, the local player's camera stack, its
// main camera's lens and stick mapping, the fade of a sample shake and what
// a shake broadcast starts; at exit the main camera's place, field of view,
// active slot and the number of viewers.
#include <cmath>
#include <cstdio>

#include "camera/camera_controller.h"
#include "camera/camera_manager.h"
#include "camera/camera_shake_data.h"
#include "camera/co_camera.h"
#include "game/tour/tour_step.h"
#include "game/tour/tour_steps.h"
#include "core/math/bounds.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/simulation/hooks/session_hooks.h"
#include "object/simulation/simulation_hooks.h"

namespace {

// The local player's entity, or null.
Entity* LocalPlayer() {
  SessionHooks& session = GetSessionHooks();
  const s32 index = session.GetLocalPlayerIndex();
  if (!session.HasLocalPlayer() || index < 0 || u32(index) >= session.GetPlayerCount()) return nullptr;
  return session.GetPlayerEntity(u32(index));
}

s32 ActiveSlot(CameraManager& cameras) {
  CameraStack* stack = cameras.FindViewerStack(LocalPlayer());
  return stack != nullptr ? stack->GetActiveSlot() : CameraStack::kNoActiveSlot;
}

void PrintLens(const char* when, CameraManager& cameras, CoCamera& camera, std::FILE* out) {
  const vec3 at = camera.GetWorldPosition();
  std::fprintf(out,
               "camera: %s at (%.2f, %.2f, %.2f), field of view %.1f (effective %.1f at %ux%u), active slot %d, "
               "%u viewers\n",
               when, at.x, at.y, at.z, camera.FieldOfView, camera.EffectiveFieldOfView(), camera.GetWidth(),
               camera.GetHeight(), ActiveSlot(cameras), cameras.GetStackCount());
}

void PrintStick(CoCamera& camera, std::FILE* out) {
  // Rounding leftovers below the printed precision print as 0.00, not -0.00.
  auto tidy = [](f32 v) { return std::fabs(v) < 0.005f ? 0.0f : v; };
  const vec3 up = CoCamera::StickToWorldDirection(vec2(0.0f, 1.0f), &camera);
  const vec3 right = CoCamera::StickToWorldDirection(vec2(1.0f, 0.0f), &camera);
  std::fprintf(out, "camera: stick up walks (%.2f, %.2f, %.2f), stick right (%.2f, %.2f, %.2f)\n", tidy(up.x),
               tidy(up.y), tidy(up.z), tidy(right.x), tidy(right.y), tidy(right.z));
}

class CameraTourStep : public TourStep {
public:
  const char* GetName() const override { return "camera"; }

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
    PrintStick(*camera, out);
    // Placed behind and above the player, looking at it: the stick follows
    // the camera's heading, and the player stands in its reference view.
    Entity* player = LocalPlayer();
    CoTransform* body = player != nullptr ? player->GetComponent<CoTransform>() : nullptr;
    CoCameraController* controller = main->GetComponent<CoCameraController>();
    if (body != nullptr && controller != nullptr) {
      const vec3 target = body->GetWorldPosition();
      controller->LookAt(target + vec3(4.0f, 3.0f, 6.0f), target, vec3(0.0f, 1.0f, 0.0f));
      const vec3 at = camera->GetWorldPosition();
      std::fprintf(out, "camera: looking at the player from (%.2f, %.2f, %.2f)\n", at.x, at.y, at.z);
      PrintStick(*camera, out);
      const Sphere near{target, 1.0f};
      const Sphere behind{at + (at - target), 1.0f};
      std::fprintf(out, "camera: the player is %s, a point behind the camera is %s\n",
                   CameraViewInfo::IsSphereInView(near, camera->GetReferenceView()) ? "in view" : "out of view",
                   CameraViewInfo::IsSphereInView(behind, camera->GetReferenceView()) ? "in view" : "out of view");
    }
    std::fprintf(out, "camera: field of view 40 to 80 halfway %.3f\n", CoCamera::BlendFieldOfView(40.0f, 80.0f, 0.5f));

    CameraShakeData shake;
    shake.Strength = 1.0f;
    shake.Duration = 1.0f;
    shake.FadeInTime = 0.25f;
    shake.FadeOutTime = 0.5f;
    std::fprintf(out, "camera: a 1 s shake fading 0.25/0.5:");
    for (f32 t : {0.1f, 0.3f, 0.6f, 1.0f})
      std::fprintf(out, " %.2f at %.1f s", CoCameraController::ShakeIntensity(shake, t), t);
    std::fprintf(out, "\n");
    ShakeAllCameras(camera->GetWorldPosition(), shake);
    std::fprintf(out, "camera: a shake of every camera started %u on the main camera (%s)\n",
                 controller != nullptr ? controller->GetShakeCount() : 0u,
                 controller != nullptr && controller->AllowsCameraShake() ? "its controller shakes"
                                                                         : "its controller allows none");
  }

  void OnFinishing(TourContext& context) override {
    CameraManager* cameras = CameraManager::Get();
    Entity* main = cameras != nullptr ? cameras->GetMainCamera() : nullptr;
    CoCamera* camera = main != nullptr ? main->GetComponent<CoCamera>() : nullptr;
    if (camera != nullptr) PrintLens("at exit the main camera", *cameras, *camera, context.out);
  }
};

}  // namespace

TourStep* MakeCameraTourStep() { return new CameraTourStep; }
