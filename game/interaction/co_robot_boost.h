// CoRobotBoost: a boost point. When the player enters its trigger volume
// with the ZuzirezPower costume's power on, the player is turned to the
// boost's heading (keeping pitch and roll) and the Vignette cutscene plays
// from the player's place. The first use of each boost (by entity name)
// counts towards "Achv_RobotRamps", unlocked by the fifteenth. No second
// vignette starts while one plays; turning the power on inside does not
// boost until the player leaves and enters again. A vignette that cannot
// be created leaves the boost ready for the next entry.
//
// The boost finds its trigger volume on its updates (the volume may be
// placed after it) and stays inert when the Trigger entity has none. A
// player the volume already holds when the boost starts listening (one who
// entered in the step the boost was made) counts as entering then.
//
// Record "CoRobotBoost" (parent Component, factory) with "Trigger",
// "Vignette" and "ZuzirezPower".
//
// Ownership: the entity owns the component; the cutscene manager owns the
// vignette. Threads: the thread that steps the worlds. Failures: none
// reported.
#pragma once

#include "core/containers/rs_ref.h"
#include "core/text/name.h"
#include "cutscene/cutscene_manager.h"
#include "game/interaction/co_trigger_volume.h"
#include "object/entity/component.h"
#include "object/entity/entity_ref.h"

class Cutscene;

class CoRobotBoost : public Component, public ITriggerVolumeListener, public CutsceneManager::CutsceneListener {
public:
  static constexpr const char* kTypeName = "CoRobotBoost";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  CoRobotBoost() { Type = GetStaticType(); }
  ~CoRobotBoost() override;
  CoRobotBoost(const CoRobotBoost&) = delete;
  CoRobotBoost& operator=(const CoRobotBoost&) = delete;

  void Update(f32 dt) override;
  void OnTriggerVolumeChanged(CoTriggerVolume* volume, const Array<EntityInfo>& entered,
                              const Array<EntityInfo>& exited) override;
  // Any cutscene's end: with one vignette at a time, the vignette's.
  void OnCutsceneDone() override;

  bool IsPlayerInside() const { return m_playerInside; }
  bool IsVignettePlaying() const { return m_vignettePlaying; }
  bool IsListening() const { return m_listening; }
  CutsceneRef* GetCurrentCutscene() const { return m_current; }

  EntityRef Trigger;
  RsRef<Cutscene> Vignette;
  Name ZuzirezPower;

private:
  void Boost(Entity* player);

  CutsceneRef* m_current = nullptr;
  bool m_playerInside = false;
  bool m_vignettePlaying = false;
  bool m_listening = false;
};
