// CoControllerPlayer: the base of the player's controller (the game's own
// player controller derives from it). Code that needs the player's
// controller asks an entity with Entity::GetComponent<CoControllerPlayer>,
// which answers the entity's cached controller when it is this class or
// derives from it, and null for any other controller.
//
// It records the entity whose CoInteraction the player is using (the
// interactor, set when an interaction begins, dropped when it ends),
// creates the player's HUD on request (once), keeps a region of nearby
// entities around the player (made when a transform joins the owner,
// whichever came first, and following it) and turns a stick into a
// camera-relative move. Nothing may interact with an entity it drives. The
// impact-reflex messages are the agent's. It also keeps what a restart
// carries over to the new player: the player's name and the kept
// prototype value.
//
// Its camera: when a game camera enters slot 0 of the player's camera
// stack, the controller activates the camera manager's player camera
// settings in the exploration profile with the player as target, snapping,
// and keeps the handle until that camera leaves; every tick's gamepad goes
// on to the controller of that camera (the camera stick), and the current
// profile's field of view becomes the camera's base field of view.
//
// The registered record "CoControllerPlayer" (parent "CoControllerAgent", a
// factory, tag Gameplay). The "game" script function "GetInteractor"
// answers the interactor of an entity's player controller.
//
// Ownership: the entity owns the component; the component owns its HUD
// and its region, which live until the component is deleted (the region
// goes when the component is detached). Threads: the thread that steps the
// worlds. Failures: a dead interactor resolves to null.
#pragma once

#include "core/containers/array.h"
#include "core/math/vector.h"
#include "core/text/string.h"
#include "game/player/co_controller_agent.h"
#include "object/entity/entity.h"
#include "object/entity/entity_ref.h"

class HUD;
class LVHUD;
class RegionListener;

class CoControllerPlayer : public CoControllerAgent {
public:
  static constexpr const char* kTypeName = "CoControllerPlayer";
  static constexpr EntitySlot kEntitySlot = kSLOT_Controller;
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  CoControllerPlayer() { Type = GetStaticType(); }
  ~CoControllerPlayer() override;

  void OnDetached() override;
  // A transform (or derived) joining the owner makes the nearby region.
  void OnPeerAdded(Component* peer) override;

  void SetHUDTarget(Entity* target) override;
  Entity* GetControlledEntity() override { return GetOwner(); }
  bool AcceptsInteractionFrom(Entity* who) override;
  bool IsInteracting() override { return GetInteractor() != nullptr; }
  // Only a target with a CoInteraction becomes the interactor.
  void BeginInteraction(Entity* target) override;
  // Drops the interactor, whatever the target.
  void EndInteraction(Entity* target) override;

  virtual void SetHUDCutsceneMode(bool cutscene);
  virtual f32 GetInteractionSearchRadius() { return 10.0f; }
  // Creates the player's HUD (once) and keeps it.
  virtual HUD* CreateHUD();
  HUD* GetHUD() const { return m_hud; }

  // The interactor, or null when none or gone.
  // Also the read-only attribute "Interactor" (not written to text).
  Entity* GetInteractor() const { return m_interactor.Get(); }
  // Ends the player's interaction: the interactor's CoInteraction stops
  // when the player is its interactor; the interactor is dropped.
  void StopInteracting();
  // The camera in slot 0 of the owner's camera stack, or null.
  Entity* GetGameCamera();
  // The stick (-1: none) as a world direction: (-x, 0, y) turned by the
  // heading of the override camera while the camera manager overrides,
  // else of the stack's active camera; (0, 0, 0) without a camera.
  vec3 GetCameraRelativeMove(const VirtualGamepad& pad, s32 stickIndex);
  RegionListener* GetNearbyRegion() const { return m_region; }

  // The name of the player this controller belongs to.
  const WString& GetPlayerName() const { return m_playerName; }
  void SetPlayerName(const WString& name) { m_playerName = name; }
  // The value a restart carries over to the new player's controller.
  u32 GetKeptPrototype() const { return m_keptPrototype; }
  void SetKeptPrototype(u32 value) { m_keptPrototype = value; }

  void OnCameraAdded(Entity* camera, s32 cameraSlot) override;
  void OnCameraRemoved(Entity* camera, s32 cameraSlot) override;
  void HandleInput(const VirtualGamepad& gamepad) override;
  // The exploration profile's handle on the game camera (-1: none).
  s32 GetCameraProfile() const { return m_cameraProfile; }

protected:
  // Made by CreateHUD (the game's controller makes the game's HUD).
  HUD* m_hud = nullptr;

private:
  // Resolving drops a dead handle, which a const reader may do.
  mutable EntityRef m_interactor;
  EntityRef m_camera;
  s32 m_cameraProfile = -1;
  RegionListener* m_region = nullptr;
  WString m_playerName;
  u32 m_keptPrototype = 0;
};

// The local player's game HUD: the HUD of the local player entity's player
// controller when it is the game's, else null.
LVHUD* GetLocalPlayerHUD();

// Registers "GetInteractor" in the "game" bindings (once).
void RegisterControllerScriptBindings();
