// MetaparticleEvent: a particle event whose particles are shown as
// entities and effects instead of sprites (event-kind bit 0x20): a leaf, a
// bat, a piece of candy per particle.
//
// Its running copy creates the particle system as the particle kind does
// and makes it invisible (alpha 0). Each update it walks the live
// particles: every particle gets an entity made from Prototype (outside
// any simulation world, in the game mission's domain) and a ChildEffect of
// its own, both kept at the particle's position and turned from +Z onto
// its velocity; the entity is scaled to the particle's size and takes the
// particle's alpha (the system's Alpha curve over its normalised age).
// When a particle dies its entity is queued for deletion, DeathEffect
// plays where its child effect was and the child is released. Stop removes
// the entities at once and stops the children without death effects.
//
// The tables from particle id (the 32-bit number a particle keeps from
// its spawn) to entity and to child effect are rebuilt every pass; two
// spare tables are kept, so a steady pass allocates nothing.
//
// Ownership: the copy holds one reference on the prototype, a counted
// reference on each entity and the children's weak handles. Threads: the
// game thread. Failures: an AttachJoint that names no joint of the owner's
// rig (an attachment point included) leaves the emitter on the effect; a
// prototype that is not registered when the copy is made makes no
// entities; a child or death effect that cannot
// play gives nothing more (a failed child is tried again every second
// pass); a system whose data does not resolve makes the copy finish at
// once.
#pragma once

#include "core/containers/hash_table.h"
#include "effects/events/particle_event.h"
#include "object/entity/entity_ref.h"
#include "object/prototype/prototype_ref.h"

class Domain;

class MetaparticleEvent : public ParticleEvent {
public:
  static constexpr const char* kTypeName = "MetaparticleEvent";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  EventInstance* CreateInstance(EffectInstance* effect, s32 index, s32 mask, const Transform& transform, f32 scale,
                                s32 world, Entity* owner) override;

  RsRef<Effect> ChildEffect;
  RsRef<Effect> DeathEffect;
  // The "Prototype" attribute is the prototype's name: effects are read
  // while the game starts, before its prototypes are, so the prototype is
  // looked up when an instance is made (and then kept in Prototype).
  Name PrototypeName;
  PrototypeRef Prototype;

  // The named prototype, looked up once it is registered; null when the
  // name is empty or names none.
  RTTIPrototype* ResolvePrototype();
};

class MetaparticleEventInstance : public EventInstance {
public:
  static constexpr const char* kTypeName = "MetaparticleEventInstance";
  static RTTIType* GetStaticType();

  MetaparticleEventInstance(const Transform& transform, Entity* owner, const EffectInstance* effect, s32 index,
                            s32 world);
  // Deletes the entities, releases the children and abandons a system
  // that has not finished.
  ~MetaparticleEventInstance() override;

  void Start() override;
  void Stop() override;
  void Release() override;
  void UnloadResources() override;
  void SetTransform(const Transform& value) override;
  bool IsLive() override { return Resolve() != nullptr; }
  s32 Update(f32 dt) override;
  s32 UpdateMoved(f32 dt, const Transform& value) override;
  void AttachTo(const EntityRef& entity, const vec3& offset) override;
  void SetUserVector(const vec3& value) override;
  void SetSpline(const Spline* spline) override;
  void SetColor(const Color& color) override;
  void SetCullDistances(f32 near, f32 far) override;
  void SetAlpha(f32) override {}
  void SetUserValue(f32) override {}

  ParticleSystemInstance* Resolve() const;
  // One pass over the system's live particles (see above).
  void RunParticlePass(ParticleSystemInstance& running);
  // Ends every particle still in the tables: entities queued for deletion,
  // death effects where the children are, children released; then the
  // tables are emptied.
  void EndParticles();

  RsRef<Effect> childEffect;
  RsRef<Effect> deathEffect;
  EntityRef attachedEntity;
  vec3 attachOffset{0.0f, 0.0f, 0.0f};
  PrototypeRef prototype;
  Domain* domain = nullptr;
  u8 joint = 255;
  PoolHandle system;
  f32 alpha = 1.0f;
  // The child effect and the entity of each particle id.
  HashTable<u32, PoolHandle>& Children() { return m_children[m_current]; }
  HashTable<u32, EntityRef>& Entities() { return m_entities[m_current]; }

private:
  // Queues every entity for deletion, then empties both tables.
  void DeleteEntities();
  void PlayDeathEffect(const vec3& position, const quat& rotation, Entity* systemOwner);
  void EndLeftOver(HashTable<u32, PoolHandle>& oldChildren, HashTable<u32, EntityRef>& oldEntities,
                   Entity* systemOwner);

  // The current tables and the spares the next pass fills.
  HashTable<u32, PoolHandle> m_children[2] = {HashTable<u32, PoolHandle>(kMEMTAG_Container),
                                              HashTable<u32, PoolHandle>(kMEMTAG_Container)};
  HashTable<u32, EntityRef> m_entities[2] = {HashTable<u32, EntityRef>(kMEMTAG_Container),
                                             HashTable<u32, EntityRef>(kMEMTAG_Container)};
  u8 m_current = 0;
};

// Entities made and queued for deletion by every metaparticle event since
// start-up (the sample round's report).
struct MetaparticleCounts {
  u32 made = 0;
  u32 removed = 0;
  u32 childEffects = 0;
  u32 deathEffects = 0;
};
const MetaparticleCounts& GetMetaparticleCounts();
