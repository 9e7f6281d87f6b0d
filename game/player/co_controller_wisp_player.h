// CoControllerWispPlayer: the campaign's player controller, a
// CoControllerPlayer that also keeps the prototype its player entity was
// made from, how long the player stays down before respawning, and which
// input record drives it. Its HUD is the game's (LVHUD).
//
// ReReadInputMapping (run when the player entity is made and bound to its
// gamepad) asks the input mapping again which record belongs to the
// player and stores the answer in `inputMapping`.
//
// The registered record "CoControllerWispPlayer" (parent
// "CoControllerPlayer", a factory, tag Gameplay) has the attribute
// "RespawnDelay" (seconds).
//
// Ownership: the entity owns the component; the prototype is not owned
// (registered prototypes outlive the entities made from them).
// Threads: the thread that steps the worlds. Failures: without an input
// record for the player, inputMapping is -1.
#pragma once

#include "game/player/co_controller_player.h"

class RTTIPrototype;

class CoControllerWispPlayer : public CoControllerPlayer {
public:
  static constexpr const char* kTypeName = "CoControllerWispPlayer";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  CoControllerWispPlayer() { Type = GetStaticType(); }

  // The input mapping's record of the player: the primary controller's,
  // or -1 when it has none. Stored in inputMapping and returned.
  virtual s32 ReReadInputMapping();
  // The game's HUD (an LVHUD), made once and kept.
  HUD* CreateHUD() override;

  RTTIPrototype* GetPrototype() const { return m_prototype; }
  void SetPrototype(RTTIPrototype* prototype) { m_prototype = prototype; }
  u32 GetInputMappingReads() const { return m_inputMappingReads; }

  f32 RespawnDelay = 0.0f;
  s32 inputMapping = -1;

private:
  RTTIPrototype* m_prototype = nullptr;
  u32 m_inputMappingReads = 0;
};
