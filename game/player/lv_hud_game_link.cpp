/*
 * Answers the HUD's questions by looking up live game objects at each call and caching nothing.
 * The queries walk from an entity or manager to the component needed, testing each step for null.
 * Those with a bool result and an output pointer write the output just before returning true, so
 * on false the caller's value is untouched.
 */
#include "game/player/lv_hud_game_link.h"

#include "anim/co_skeleton.h"
#include "anim/skeleton.h"
#include "app/input/input_constants.h"
#include "app/input/input_mapping.h"
#include "camera/camera_manager.h"
#include "camera/co_camera.h"
#include "core/math/bounds.h"
#include "core/math/mat4.h"
#include "cutscene/cutscene_manager.h"
#include "game/session/local_player.h"
#include "game/session/wisp_rules.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/simulation/simulation_world.h"
#include "physics/co_physics.h"
#include "ui/lv_hud.h"

namespace {

class GameLink final : public LVHUDGameLink {
public:
  // The leading :: selects the global function; without it the method would call itself forever.
  bool HasLocalPlayer() override { return ::HasLocalPlayer(); }

  bool IsDLCGame() override {
    WispRules* rules = GetCurrentWispRules();
    return rules != nullptr && rules->IsDLCGame;
  }

  bool IsCutscenePlaying() override { return CutsceneManager::IsCutscenePlaying(); }

  s32 GetWorldType(Entity* entity) override {
    SimWorld* world = entity != nullptr ? entity->GetWorld() : nullptr;
    return world != nullptr ? s32(world->GetWorldType()) : -1;
  }

  vec3 GetWorldPosition(Entity* entity) override {
    CoTransform* transform = entity != nullptr ? entity->GetComponent<CoTransform>() : nullptr;
    return transform != nullptr ? transform->GetWorldPosition() : vec3(0, 0, 0);
  }

  bool GetBodyHeight(Entity* entity, f32* height) override {
    CoPhysics* physics = entity != nullptr ? entity->GetComponent<CoPhysics>() : nullptr;
    if (physics == nullptr) return false;
    // Local bounds are unscaled, so the height is multiplied by the body's vertical scale: bounds
    // from -0.9 to 0.9 with scale 2 give 3.6.
    const Box3& bounds = physics->GetLocalBoundsCached();
    *height = (bounds.max.y - bounds.min.y) * physics->GetScale().y;
    return true;
  }

  bool LocateJoint(Entity* entity, const Name& joint, vec3* position) override {
    CoSkeleton* skeleton = entity != nullptr ? entity->GetComponent<CoSkeleton>() : nullptr;
    Skeleton* rig = skeleton != nullptr ? skeleton->GetRootSkeletonObject() : nullptr;
    // The joint is read into a local transform first, and its position is copied out after the
    // lookup succeeds.
    Transform transform;
    if (rig == nullptr || !rig->GetJointWorldTransformByName(joint, transform)) return false;
    *position = transform.position;
    return true;
  }

  bool GetMainCameraWorldToClip(mat4* worldToClip) override {
    CameraManager* cameras = CameraManager::Get();
    Entity* camera = cameras != nullptr ? cameras->GetMainCamera() : nullptr;
    CoCamera* lens = camera != nullptr ? camera->GetComponent<CoCamera>() : nullptr;
    if (lens == nullptr) return false;
    // The matrices are updated before GetView so that the view read next reflects this update. The
    // matrix is then copied, leaving the caller with no pointer into the camera.
    lens->UpdateMatrices();
    const CameraViewInfo view = lens->GetView();
    if (view.viewProjection == nullptr) return false;
    *worldToClip = *view.viewProjection;
    return true;
  }

  void GetPromptKeys(s32* a, s32* shift, s32* x) override {
    *a = GetRemap(BUTTON_A, 0);
    *shift = GetRemap(BUTTON_Shift, 0);
    *x = GetRemap(BUTTON_X, 0);
  }
};

}  // namespace

void InstallLVHUDGameLink() {
  // Static because SetLVHUDGameLink receives its address, which must stay valid after this
  // function returns.
  static GameLink link;
  SetLVHUDGameLink(&link);
}
