/*
 * Connects the player's entity to what surrounds it: a region that looks for interactible things,
 * the entity being interacted with, the HUD and the camera in slot 0. The region appears once a
 * transform joins the entity and goes on detach, while the HUD is made on demand and lives as long
 * as the controller. Camera callbacks keep a profile active between adding and removing, and input
 * goes to that camera and is turned into world directions. Free functions at the end expose the
 * HUD and the interactor to the UI and scripts.
 */
#include "game/player/co_controller_player.h"

extern "C" {
#include <lua.h>
}

#include "app/input/virtual_gamepad.h"
#include "app/script/script_marshalling.h"
#include "camera/camera_manager.h"
#include "camera/camera_settings.h"
#include "camera/co_camera.h"
#include "camera/game_camera_controller.h"
#include "game/interaction/co_interaction.h"
#include "physics/collision_filter.h"
#include "physics/region_listener.h"
#include "object/entity/co_transform.h"
#include "object/reflection/typed_attribute.h"
#include "object/script/script_binding_table.h"
#include "object/values/reference_value_kinds.h"
#include "ui/lv_hud.h"

RTTIType* CoControllerPlayer::GetStaticType() {
  return StaticTypeRecord<CoControllerPlayer>(&CoControllerAgent::GetStaticType, &ClassFactory<CoControllerPlayer>,
                                              &CoControllerPlayer::GetAttributes, kMEMTAG_Gameplay);
}

void CoControllerPlayerAttributeTable(Array<Attribute*>& list) {
  using C = CoControllerPlayer;
  // Reads through the getter rather than a field offset, because the interactor is held as an
  // entity reference.
  AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<Entity*, C>("Interactor", &C::GetInteractor))
      ->SetDescription("The entity with which the Player is interacting.");
}

Array<Attribute*>* CoControllerPlayer::GetAttributes() {
  return ClassAttributeList<CoControllerPlayer, CoControllerAgent>(&CoControllerPlayerAttributeTable);
}

// Deleting null is harmless, so this works whether or not a HUD was created or OnDetached has
// already freed the region.
CoControllerPlayer::~CoControllerPlayer() {
  delete m_hud;
  delete m_region;
}

void CoControllerPlayer::OnDetached() {
  ReleaseLocomotionRequests();
  delete m_region;
  // Cleared so the destructor does not free the region twice and a later OnPeerAdded can build a
  // new one.
  m_region = nullptr;
}

void CoControllerPlayer::OnPeerAdded(Component* peer) {
  Entity* owner = GetOwner();
  // An existing region ends the call, so at most one is alive at a time.
  if (peer == nullptr || owner == nullptr || m_region != nullptr) return;
  if (!IsA(peer->GetType(), CoTransform::GetStaticType())) return;
  const f32 r = GetInteractionSearchRadius();
  // The radius becomes half the side of a box centred on the origin: a radius of 2 gives a box 4
  // units wide, whose corners reach beyond 2.
  m_region = new RegionListener(owner->GetWorld(), Box3(vec3(-r, -r, -r), vec3(r, r, r)));
  // The region looks for everything the player may interact with, fixed
  // props included, not only the interactible layer a box region starts
  // with: the ghost goes back into the world under the wider query.
  m_region->SetEnabled(false);
  m_region->SetCollisionWord(kQUERY_All);
  m_region->SetEnabled(true);
  m_region->AttachToEntity(owner);
}

void CoControllerPlayer::SetHUDTarget(Entity* target) {
  if (m_hud == nullptr || m_hud->trackedEntity.Get() == target) return;
  m_hud->trackedEntity.Assign(target);
}

bool CoControllerPlayer::AcceptsInteractionFrom(Entity*) { return false; }

// An entity without CoInteraction is refused and the previous interactor stays. This only
// remembers the partner; it does not start anything on the target.
void CoControllerPlayer::BeginInteraction(Entity* target) {
  if (target == nullptr || target->GetComponent<CoInteraction>() == nullptr) return;
  m_interactor.Assign(target);
}

// Forgets the current interactor whichever entity is passed, without telling its CoInteraction;
// StopInteracting is the call that does that.
void CoControllerPlayer::EndInteraction(Entity*) { m_interactor.Release(); }

void CoControllerPlayer::SetHUDCutsceneMode(bool cutscene) {
  if (m_hud != nullptr) m_hud->SetCutsceneMode(cutscene);
}

HUD* CoControllerPlayer::CreateHUD() {
  // Created on the first request and returned again afterwards. The controller keeps ownership, so
  // callers must not delete it.
  if (m_hud == nullptr) m_hud = new HUD(GetOwner());
  return m_hud;
}

void CoControllerPlayer::OnCameraAdded(Entity* camera, s32 cameraSlot) {
  auto* controller = camera != nullptr ? camera->GetComponent<CoGameCameraController>() : nullptr;
  CameraManager* cameras = CameraManager::Get();
  // Only the camera in slot 0 gets the exploration profile; other slots, or a camera without the
  // game controller, leave the remembered camera unchanged.
  if (cameraSlot != 0 || controller == nullptr || cameras == nullptr) return;
  CameraSettings* settings = GetCameraSettings(RsRef<CameraSettings>(cameras->GetDefaultCameraSettings()));
  m_camera.Assign(camera);
  // The returned index is kept because OnCameraRemoved needs it to deactivate this same profile.
  // The snap comes after activation, so the camera starts at the new profile's ideal place instead
  // of drifting there.
  m_cameraProfile = CoGameCameraController::ActivateProfile(settings, controller, kCP_Exploration, GetOwner(), true);
  controller->SnapToIdeal();
}

void CoControllerPlayer::OnCameraRemoved(Entity* camera, s32 cameraSlot) {
  // A camera other than the remembered one is ignored, so removing it cannot end the profile of
  // the camera in use.
  if (cameraSlot != 0 || camera == nullptr || camera != m_camera.Get()) return;
  if (auto* controller = camera->GetComponent<CoGameCameraController>())
    CoGameCameraController::DeactivateProfile(controller, &m_cameraProfile);
  m_cameraProfile = -1;
  m_camera.Release();
}

void CoControllerPlayer::HandleInput(const VirtualGamepad& gamepad) {
  Entity* camera = GetGameCamera();
  if (auto* controller = camera != nullptr ? camera->GetComponent<CoCameraController>() : nullptr)
    controller->HandleGamepad(&gamepad);
  // No camera interest widens or narrows the player's view yet: the
  // profile's field of view is the player's.
  auto* game = camera != nullptr ? camera->GetComponent<CoGameCameraController>() : nullptr;
  // Set again on each input call, so a base field of view changed elsewhere lasts only until the
  // next one.
  if (CameraSettings* profile = game != nullptr ? game->GetCurrentProfile() : nullptr)
    game->SetBaseFieldOfView(profile->FieldOfView);
}

void CoControllerPlayer::StopInteracting() {
  if (Entity* target = m_interactor.Get())
    if (CoInteraction* interaction = target->GetComponent<CoInteraction>())
      if (interaction->GetInteractor() == GetOwner()) interaction->StopInteracting();
  m_interactor.Release();
}

// Takes slot 0 whether or not it is the active camera, whereas GetCameraRelativeMove uses the
// active one. Null without a manager or a stack for this viewer.
Entity* CoControllerPlayer::GetGameCamera() {
  CameraManager* manager = CameraManager::Get();
  CameraStack* stack = manager != nullptr ? manager->FindViewerStack(GetOwner()) : nullptr;
  return stack != nullptr ? stack->slots[0].camera.Get() : nullptr;
}

vec3 CoControllerPlayer::GetCameraRelativeMove(const VirtualGamepad& pad, s32 stickIndex) {
  CameraManager* manager = CameraManager::Get();
  Entity* camera = nullptr;
  if (manager != nullptr) {
    // The override wins outright: if it is on but has no camera, the move is zero and the viewer's
    // stack is not tried.
    if (manager->GetOverrideFlag()) {
      camera = manager->GetOverrideCamera();
    } else if (CameraStack* stack = manager->FindViewerStack(GetOwner())) {
      camera = stack->GetActiveCamera();
    }
  }
  CoCamera* view = camera != nullptr ? camera->GetComponent<CoCamera>() : nullptr;
  if (view == nullptr) return vec3(0, 0, 0);
  vec2 stick(0.0f, 0.0f);
  // Only sticks 0 and 1 exist here; any other index leaves the stick centred instead of reading
  // past the array.
  if (stickIndex >= 0 && stickIndex < 2) stick = vec2(pad.sticks[stickIndex].x, pad.sticks[stickIndex].y);
  return CoCamera::StickToWorldDirection(stick, view);
}

LVHUD* GetLocalPlayerHUD() {
  Entity* player = GetLocalPlayerEntity();
  CoControllerPlayer* controller = player != nullptr ? player->GetComponent<CoControllerPlayer>() : nullptr;
  // The cast gives null when there is no HUD yet or when it is of another kind, so callers must
  // check the result.
  return controller != nullptr ? dynamic_cast<LVHUD*>(controller->GetHUD()) : nullptr;
}

namespace {

// Returns the HUD as its base type, without the cast to LVHUD, to fit the finder handed over
// during registration.
HUD* FindLocalPlayerHUD() {
  Entity* player = GetLocalPlayerEntity();
  CoControllerPlayer* controller = player != nullptr ? player->GetComponent<CoControllerPlayer>() : nullptr;
  return controller != nullptr ? controller->GetHUD() : nullptr;
}

int ScriptGetInteractor(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  auto* entity = static_cast<Entity*>(LuaToEntity(1, state, Entity::GetStaticType()));
  CoControllerPlayer* controller = entity != nullptr ? entity->GetComponent<CoControllerPlayer>() : nullptr;
  if (controller == nullptr) return 0;
  // A player without an interactor yields one nil result, while a wrong argument count or an
  // entity without this controller yields no result at all.
  PushPointerOrNil(controller->GetInteractor(), state);
  return 1;
}

}  // namespace

void RegisterControllerScriptBindings() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  // Entities cache their controllers only when the classes are known
  // before the first entity looks one up.
  CoControllerAgent::GetStaticType();
  // Must run before entities look up controllers, and the guard above keeps the binding from being
  // appended twice.
  CoControllerPlayer::GetStaticType();
  g_gameScriptBindings.Append("GetInteractor", &ScriptGetInteractor);
  SetLocalHUDFinder(&FindLocalPlayerHUD);
}
