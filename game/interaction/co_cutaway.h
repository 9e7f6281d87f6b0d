// CoCutaway and CoCutawayVolume: scenery that fades out while a player
// stands near it.
//
// A CoCutaway sits on scenery: while one or more volumes activate it, its
// entity's meshes and effects, with everything attached to the entity,
// move towards ActivatedOpacity at 1.5 per second, and back to 1 once no
// volume holds it. Reaching 0 sends HideMessage to the entity, leaving 0
// sends UnhideMessage; ability targets on it stop showing their targetable
// effect while it is below 1. A cutaway made while a player stands in a
// matching volume in range starts already faded.
//
// A CoCutawayVolume is a player trigger: when a player enters, it
// activates every cutaway of its ActivationId whose render mesh box (or,
// without a mesh, position) lies closer than ActivationRange to the
// volume's world box; any exit releases everything it activated, even
// with other players still inside.
//
// Records: "CoCutaway" (parent Component, factory) with "ActivatedOpacity",
// "ActivationId", "ActivationLayer"; "CoCutawayVolume" (parent
// "CoPlayerTrigger", factory) with "ActivationRange", "ActivationId".
//
// Ownership: the entities own the components; a volume holds references
// to the entities it activated. Threads: the thread that steps the worlds.
// Failures: none reported.
#pragma once

#include "core/math/bounds.h"
#include "game/interaction/co_player_trigger.h"
#include "object/entity/component.h"
#include "object/entity/entity_ref.h"

class CoCutaway : public Component {
public:
  static constexpr const char* kTypeName = "CoCutaway";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  CoCutaway() { Type = GetStaticType(); }

  void OnAttached() override;
  void OnPostConstruction() override;
  void Update(f32 dt) override;

  void Activate() { ++m_activations; }
  // Never below 0.
  void Deactivate() {
    if (m_activations > 0) --m_activations;
  }

  f32 GetOpacity() const { return m_opacity; }
  s32 GetActivations() const { return m_activations; }
  bool IsFading() const { return m_fading; }

  f32 ActivatedOpacity = 0.0f;
  u32 ActivationId = 0;
  // Carried as data: nothing reads it.
  u32 ActivationLayer = 0;

private:
  void ApplyOpacity();

  f32 m_opacity = 1.0f;
  s32 m_activations = 0;
  bool m_wasActive = false;
  bool m_fading = true;
};

class CoCutawayVolume : public CoPlayerTrigger {
public:
  static constexpr const char* kTypeName = "CoCutawayVolume";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  CoCutawayVolume();
  ~CoCutawayVolume() override;

  void NotifyListeners(const Array<EntityInfo>& entered, const Array<EntityInfo>& exited) override;

  // Activates the cutaway when a player is inside, the ids match and it
  // lies closer than ActivationRange to `box` (null: the volume's world
  // box, computed here).
  void TryActivate(const Box3* box, CoCutaway* cutaway);
  // Offers every cutaway of the game world not yet activated by this one.
  void ActivateCutaways();
  // The shape's bounds turned and moved by the volume's world transform.
  Box3 ComputeWorldBox();

  u32 GetActivatedCount() const { return m_activated.Count(); }

  f32 ActivationRange = 5.0f;
  u32 ActivationId = 0;

private:
  void ReleaseActivated();

  Array<EntityRef> m_activated{kMEMTAG_Gameplay};
};
