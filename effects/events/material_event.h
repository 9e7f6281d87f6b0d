// MaterialEvent: an effect's event (event-kind bit 0x800) that changes how
// the effect's owner looks for a while (a flash when hit, a glow while
// charged): it lays its material modifiers over every render mesh of the
// owner, of the entities below it in its transform hierarchy and of the
// items hung on the joints of the skeleton that drives it, fading their
// weight in and out over its duration.
//
// Several material events (and a mesh's own modifiers) may address one
// mesh; each mesh keeps a stack of modifier slots (MeshInstance) and only
// the holder of the topmost slot applies. A running event takes a slot on
// every mesh it reaches once; on a mesh where it is topmost it builds the
// mesh's material override from its own map (when the override came from
// elsewhere) and writes the override's weight. Giving its slots back (Stop,
// the end of its duration, destruction) clears only overrides built from
// its own map, so an earlier event below it takes over at its next update.
// The meshes are found anew every update, so meshes attached meanwhile are
// picked up; a mesh detached meanwhile is no longer reached and keeps what
// it had.
//
// Weight w: elapsed / fade-in until the fade-in is over, then 1; unless it
// lasts until released (`Duration` -1), in the last fade-out seconds
// (duration - elapsed) / fade-out, or 0 when the fade-out is below 1e-5.
//
// Text: "MaterialModifiers" is a block of material = modifier list pairs
// ("{@Materials/Lantern=[FloatAttributeModifier{...}];}"), kept in material
// order; a material listed twice keeps one list (the later one when the
// pairs were in order) and the other list's modifiers are deleted.
//
// States: 3 waiting, 0 playing, 2 releasing, 5 finished. Ownership: the
// event owns its modifiers; the meshes own the overrides built from them;
// the instance keeps one slot table and one scratch list of targets, reused
// every update. Threads: the thread that steps the effects. Failures: none
// reported; a mesh whose 32 slots are taken is left alone.
#pragma once

#include "core/containers/array.h"
#include "core/containers/hash_table.h"
#include "core/types.h"
#include "effects/effect.h"
#include "effects/effect_instance.h"
#include "render/scene/mesh_instance.h"

class CoRenderMesh;
class CoTransform;

// The text form's value: the map's entries by value (the modifier pointers
// are shared, not owned; the event takes them over when the value is set).
struct MaterialModifierTable {
  static constexpr const char* kTypeName = "MaterialModifierTable";
  Array<MaterialModifierEntry> entries{kMEMTAG_Effect};
};

// The transforms hung on the joints of the skeleton that drives the
// owner's skeleton (appended to `out`). The animation layer installs it;
// without one no joint items are reached.
using MaterialEventJointLookup = void (*)(Entity* owner, Array<CoTransform*>& out);
void SetMaterialEventJointLookup(MaterialEventJointLookup lookup);

class MaterialEvent : public Event {
public:
  static constexpr const char* kTypeName = "MaterialEvent";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  MaterialEvent();
  // Deletes every modifier of the map.
  ~MaterialEvent() override;
  MaterialEvent(const MaterialEvent&) = delete;
  MaterialEvent& operator=(const MaterialEvent&) = delete;

  EventInstance* CreateInstance(EffectInstance* effect, s32 index, s32 mask, const Transform& transform, f32 scale,
                                s32 world, Entity* owner) override;

  // The map as the text reaches it: setting it takes over the given
  // modifiers and deletes those the map no longer holds.
  MaterialModifierTable GetMaterialModifiers() const;
  void SetMaterialModifiers(const MaterialModifierTable& table);

  // In material order, one entry per material.
  Array<MaterialModifierEntry> MaterialModifiers{kMEMTAG_Effect};
  bool ModifyAllMaterials = false;
  f32 Duration = 0.0f;
  f32 FadeInTime = 0.0f;
  f32 FadeOutTime = 0.0f;
};

class MaterialEventInstance : public EventInstance {
public:
  static constexpr const char* kTypeName = "MaterialEventInstance";
  static RTTIType* GetStaticType();

  // The duration is the event's times `durationScale`, or -1 until
  // released.
  MaterialEventInstance(const MaterialEvent& event, f32 durationScale, const Transform& transform, Entity* owner,
                        const EffectInstance* effect = nullptr, s32 index = -1, s32 world = 0);
  // Gives every slot back unless finished.
  ~MaterialEventInstance() override;
  MaterialEventInstance(const MaterialEventInstance&) = delete;
  MaterialEventInstance& operator=(const MaterialEventInstance&) = delete;

  // Playing, and a first update of dt 0.
  void Start() override;
  // Gives every slot back unless finished; finished.
  void Stop() override;
  // Until released: the duration becomes the two fades. The fade-out
  // begins now; releasing. Nothing once finished.
  void Release() override;
  void UnloadResources() override {}
  void SetTransform(const Transform& value) override;
  bool IsLive() override { return true; }
  // Answers the state before elapsed advanced (5 once the duration ran out).
  s32 Update(f32 dt) override;

  f32 Weight() const;
  s32 GetState() const { return m_state; }
  f32 GetElapsed() const { return m_elapsed; }
  f32 GetDuration() const { return m_duration; }
  bool IsUntilReleased() const { return m_untilReleased; }
  // The slot held on a mesh: -1 given back, -2 never taken.
  s32 GetSlot(const CoRenderMesh* mesh) const;

private:
  // The render meshes of the owner, its descendants and its joint items,
  // into the scratch list.
  void CollectTargets();
  void GiveSlotsBack();

  const MaterialEvent& m_event;
  f32 m_duration;
  f32 m_elapsed = 0.0f;
  f32 m_fadeIn;
  f32 m_fadeOut;
  bool m_untilReleased;
  s32 m_state = kEFS_Waiting;
  HashTable<const CoRenderMesh*, s32> m_slots{kMEMTAG_Container};
  Array<CoRenderMesh*> m_targets{kMEMTAG_Effect};
  Array<CoTransform*> m_transforms{kMEMTAG_Effect};
};
