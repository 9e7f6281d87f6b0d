// CoControllerPlayer: the player's controller component. The game's own
// player controller derives from it; code that needs the player's
// controller asks an entity with Entity::GetComponent<CoControllerPlayer>,
// which answers the entity's cached controller when it is this class or
// derives from it, and null for any other controller.
//
// The registered record "CoControllerPlayer" (parent "CoController", a
// factory, tag Gameplay) keeps what a restart carries over to the new
// player: the player's name, the entity the player interacts with and the
// kept prototype value. It makes the player's HUD on request, once.
//
// Its camera: when a game camera enters slot 0 of the player's camera
// stack, the controller activates the camera manager's player camera
// settings in the exploration profile with the player as target, snapping,
// and keeps the handle until that camera leaves; every tick's gamepad goes
// on to the controller of that camera (the camera stick), and the current
// profile's field of view becomes the camera's base field of view.
//
// Ownership: the entity owns the component; the component owns its HUD,
// which lives until the component is deleted. Threads: the thread that
// steps the worlds. Failures: none.
#pragma once

#include "core/text/string.h"
#include "nav/co_controller.h"
#include "object/entity/entity.h"
#include "object/entity/entity_ref.h"

class HUD;

class CoControllerPlayer : public CoController {
public:
  static constexpr const char* kTypeName = "CoControllerPlayer";
  static constexpr EntitySlot kEntitySlot = kSLOT_Controller;
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  CoControllerPlayer() { Type = GetStaticType(); }
  ~CoControllerPlayer() override;

  // The name of the player this controller belongs to.
  const WString& GetPlayerName() const { return m_playerName; }
  void SetPlayerName(const WString& name) { m_playerName = name; }
  // The entity the player is interacting with, or null; StopInteracting
  // ends that interaction (its CoInteraction stops).
  Entity* GetInteractingEntity();
  void SetInteractingEntity(Entity* entity) { m_interacting.Assign(entity); }
  void StopInteracting();
  // The value a restart carries over to the new player's controller.
  u32 GetKeptPrototype() const { return m_keptPrototype; }
  void SetKeptPrototype(u32 value) { m_keptPrototype = value; }
  // Creates the player's HUD (once) and keeps it.
  HUD* CreateHUD();
  HUD* GetHUD() const { return m_hud; }

  void OnCameraAdded(Entity* camera, s32 cameraSlot) override;
  void OnCameraRemoved(Entity* camera, s32 cameraSlot) override;
  void HandleInput(VirtualGamepad* gamepad) override;
  // The exploration profile's handle on the game camera (-1: none).
  s32 GetCameraProfile() const { return m_cameraProfile; }

private:
  WString m_playerName;
  EntityRef m_interacting;
  u32 m_keptPrototype = 0;
  HUD* m_hud = nullptr;
  EntityRef m_camera;
  s32 m_cameraProfile = -1;
};
