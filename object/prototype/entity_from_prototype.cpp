/*
 * Builds an entity from its prototype, either from a compiled record or by reading the prototype's
 * text bodies. CreateEntityFromPrototype makes the entity and picks the path:
 * ApplyCompiledPrototype creates, fills, places, overrides and attaches one component at a time,
 * while Prototype::Apply hands over to RTTIPrototype::Apply. The Prototype steps further down
 * share one `created` list: SetObjectIdentity adds the entity's existing components, PlaceObject
 * and AddComponentsAndWorld walk it, and Undo empties it. Components are attached between
 * EndConstruction(true) and EndConstruction(false), so a new early return must not fall between
 * the two.
 */
#include "object/prototype/entity_from_prototype.h"

#include "core/containers/array.h"
#include "core/text/name.h"
#include "object/entity/co_transform.h"
#include "object/entity/component.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/prototype/prototype.h"
#include "object/prototype/prototype_compiler.h"
#include "object/reflection/attribute.h"
#include "object/reflection/compiled_attributes.h"
#include "object/reflection/rtti_type.h"
#include "object/simulation/hooks/app_sim_hooks.h"
#include "object/simulation/hooks/effects_hooks.h"
#include "object/simulation/hooks/physics_hooks.h"
#include "object/simulation/simulation_hooks.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"

namespace {

// Set only while Prototype::Apply runs, which saves the outer value and puts it back, so nested
// builds do not disturb each other. It is null while a named prototype or a compiled record is
// being applied.
RTTIPrototype* g_currentAnonymousPrototype = nullptr;

// The render mesh belongs to the render subsystem; it is known here by its
// class name, as the entity's component slots know it.
RTTIType* RenderMeshType() {
  // An empty name means no class of that name can be looked up. The result is then null and
  // callers skip the mesh scale.
  const Name name = Name::Intern("CoRenderMesh", kNAME_Find);
  return name.IsEmpty() ? nullptr : RTTIType::FindByName(name);
}

SimWorld* WorldOfIndex(s32 index) {
  SimulationManager* manager = SimulationManager::Get();
  return manager != nullptr ? manager->GetWorld(index) : nullptr;
}

bool IsTransform(const RTTIObject* object) {
  return IsA(object->GetType(), CoTransform::GetStaticType());
}

// The cast is unchecked: callers pass a component that passed IsTransform or came from the
// entity's transform slot. A scale of exactly 1 never reaches the physics hook.
void PlaceTransform(Component* transform, const vec3& position, const quat& rotation, f32 scale) {
  static_cast<CoTransform*>(transform)->SetWorldTransform(position, rotation);
  if (scale != 1.0f) GetPhysicsHooks().SetRigidBodyScale(transform, scale);
}

// The objects in a prototype's build list are components when they are
// anything: "Add" reads only components.
Component* AsComponent(RTTIObject* object) {
  if (object == nullptr || !IsA(object->GetType(), Component::GetStaticType())) return nullptr;
  return static_cast<Component*>(object);
}

// The entity a prototype step works on. Its record may be a prototype's
// own type, which need not descend from Entity's, so the language's test
// is used.
Entity* AsEntity(RTTIObject* object) { return dynamic_cast<Entity*>(object); }

// --- Applying one override ----------------------------------------------------

}  // namespace

// A value held by copy on the way down an override path, written back
// after the change.
struct OverrideHeldValue {
  // `base` is the object or outer copy that `value` was read from, and so the place it must be
  // written back to through `attribute`.
  const Attribute* attribute;
  void* base;
  Any value;
};
template <>
struct IsRelocatable<OverrideHeldValue> : std::true_type {};

namespace {

// Walks the compiled path from the component down to the last attribute and changes only that one.
// With a path of three attributes, steps 0 and 1 descend and step 2 writes. A step that cannot be
// followed ends the walk with nothing changed.
void ApplyOverride(const CompiledOverride& override, Component* component) {
  void* base = component->AttributeBase();
  RTTIType* type = component->GetType();
  const Array<Attribute*>* list = type->GetAttributes != nullptr ? type->GetAttributes() : nullptr;
  InlineArray<OverrideHeldValue, 4> held(kMEMTAG_Container);
  const u32 count = override.Path.Count();
  bool applied = false;
  for (u32 i = 0; i < count; ++i) {
    // The compiled attribute serves only as a name and a value type. The attribute used is looked
    // up again in the live object's own list, because the component or a pointed object may be of
    // a class derived from the one compiled against. A different value type stops the walk, since
    // the compiled bytes would not fit it.
    const Attribute* compiled = override.Path[i];
    Attribute* attribute = list != nullptr ? FindAttribute(compiled->Name, *list) : nullptr;
    if (attribute == nullptr || attribute->GetTypeInfo() != compiled->GetTypeInfo()) break;
    if (i + 1 == count) {
      if (override.Reset) {
        // Without a default the value stays as it is, yet the step still counts as applied.
        if (!attribute->Default.IsEmpty()) attribute->FromAny(base, attribute->Default);
      } else {
        CompiledConsumed consumed;
        attribute->ApplyCompiled(consumed, base,
                                 CompiledCursor{override.Values.Data(), override.Values.Count(),
                                                override.Bytes.Data(), override.Bytes.Count()});
      }
      applied = true;
      break;
    }
    void* next = nullptr;
    // An accessor's value is read through ToAny and not reached in place. If it is a pointer, the
    // walk goes on in the pointed object itself. If it is a plain value, the walk goes on in a
    // copy, and the change is lost unless that copy is written back.
    if ((attribute->Flags & kATTR_Accessor) != 0) {
      Any value;
      attribute->ToAny(value, base);
      if (value.IsEmpty() || value.GetValuePointer() == nullptr) break;
      if (value.GetHolder()->IsPointer) {
        next = static_cast<RTTIObject*>(value.GetValuePointer())->AttributeBase();
      } else {
        next = value.GetValuePointer();
        const u32 at = held.PushBack(OverrideHeldValue{attribute, base, value});
        // The copy could not be recorded for writing back, so a change to it would never reach the
        // component.
        if (at >= held.Count()) break;
      }
    } else {
      next = attribute->GetSubObject(base, nullptr, false);
    }
    if (next == nullptr) break;
    base = next;
    if (attribute->GetSubObjectType() != nullptr) {
      // A pointed object's list is its own class's.
      RTTIType* actual = RTTIObject::FromAttributeBase(base)->GetType();
      list = actual->GetAttributes != nullptr ? actual->GetAttributes() : nullptr;
    } else {
      const TypeIdentity* identity = attribute->GetSubObjectTypeInfo();
      list = FindAttributeList(identity != nullptr ? identity : attribute->GetTypeInfo());
    }
  }
  // Copies go back innermost first, whether or not the change was made.
  for (u32 i = held.Count(); i-- > 0;) {
    // With two nested accessors, held[1].base lies inside held[0].value. Writing entry 1 first
    // puts the change into the outer copy, and writing entry 0 then carries it to the component.
    // The other order would store the outer copy without the change.
    if (applied) held[i].attribute->FromAny(held[i].base, held[i].value);
    held[i].value.Reset();
  }
}

}  // namespace

RTTIPrototype* GetCurrentAnonymousPrototype() { return g_currentAnonymousPrototype; }

void ApplyCompiledPrototype(const CompiledPrototype& record, Entity* entity, bool placed,
                            const vec3& position, const quat& rotation, f32 scale) {
  bool placementPending = placed;
  const f32 bodyScale = placed ? scale : 1.0f;
  bool scalePending = placed && scale != 1.0f;
  // Only an entity still carrying the plain Entity record takes the prototype's type and name. One
  // that already has a more specific record keeps it.
  if (entity->GetType() == Entity::GetStaticType() && record.Type != nullptr) {
    entity->Type = record.Type;
    entity->SetPrototypeName(record.Type->Name);
  }
  if (entity->GetWorld() == nullptr) entity->SetWorld(WorldOfIndex(record.World));
  // Opens the bracket that EndConstruction(false) closes after the last attachment and placement.
  // The world is set before it, so components are attached to an entity that already knows its
  // world.
  entity->EndConstruction(true);

  RTTIType* renderMesh = scalePending ? RenderMeshType() : nullptr;
  const u32 overrideCount = record.Overrides.Count();
  // One flag per override, so each is used on at most one component. With three overrides and a
  // first component that matches only the second, the flags become 0, 1, 0 and the other two wait
  // for later components. The loops also stop at done.Count(), in case a push did not succeed.
  InlineArray<u8, 32> done(kMEMTAG_Container);
  for (u32 i = 0; i < overrideCount; ++i) done.PushBack(0);

  for (const CompiledAttributes* entry : record.Components) {
    RTTIObject* object = entry->ObjectType != nullptr ? entry->ObjectType->CreateObject() : nullptr;
    Component* component = AsComponent(object);
    if (component == nullptr) {
      delete object;
      continue;
    }
    // An entry that does not apply costs only its own component; the build goes on with the next
    // entry.
    if (!entry->Apply(component->AttributeBase(), component->GetType())) {
      delete component;
      continue;
    }
    RTTIType* type = component->GetType();
    // Only the first transform is placed. This happens after its compiled attributes and before
    // its overrides, so the placement replaces a compiled position, while an override of the
    // position replaces the placement.
    if (placementPending && IsTransform(component)) {
      PlaceTransform(component, position, rotation, bodyScale);
      placementPending = false;
    }
    if (scalePending && renderMesh != nullptr && IsA(type, renderMesh)) {
      GetEffectsHooks().SetRenderMeshScale(component, scale);
      scalePending = false;
    }
    for (u32 i = 0; i < overrideCount && i < done.Count(); ++i) {
      // An override written for a base class also matches a derived component, and the first match
      // in record order takes it.
      if (done[i] || !IsA(type, record.Overrides[i]->ComponentType)) continue;
      ApplyOverride(*record.Overrides[i], component);
      done[i] = 1;
    }
    entity->AddComponent(component);
  }
  // Overrides for components the entity had before.
  for (u32 i = 0; i < overrideCount && i < done.Count(); ++i) {
    if (done[i]) continue;
    // If the entity has no component of that class, the override is dropped without a message.
    if (Component* component = entity->GetComponentOfType(record.Overrides[i]->ComponentType))
      ApplyOverride(*record.Overrides[i], component);
    done[i] = 1;
  }
  if (placementPending) {
    // No transform came from the record, so the placement goes to the one the entity already had.
    // Without that either, the placement is dropped.
    if (Component* transform = entity->GetCachedComponent(kSLOT_Transform))
      PlaceTransform(transform, position, rotation, bodyScale);
  }
  if (scalePending && renderMesh != nullptr) {
    if (Component* mesh = entity->GetComponentOfType(renderMesh))
      GetEffectsHooks().SetRenderMeshScale(mesh, scale);
  }
  entity->EndConstruction(false);
  // As the reading path's last step does.
  if (record.RegisterForDebug) GetAppSimHooks().AddDebugEntity(entity, false);
}

// Entries go before overrides, so an override has the last word on a value both set. A false from
// a failed entry does not roll back: entries applied before it stay in the component.
bool ApplyCompiledToComponent(Component* component, const CompiledPrototype& record) {
  if (component == nullptr) return false;
  RTTIType* type = component->GetType();
  bool any = false;
  for (const CompiledAttributes* entry : record.Components) {
    if (!IsA(type, entry->ObjectType)) continue;
    if (!entry->Apply(component->AttributeBase(), type)) return false;
    any = true;
  }
  for (const CompiledOverride* override : record.Overrides) {
    if (!IsA(type, override->ComponentType)) continue;
    ApplyOverride(*override, component);
    any = true;
  }
  return any;
}

Entity* CreateEntityFromPrototype(SimWorld* world, RTTIPrototype* prototype, Domain* domain,
                                  bool placed, const vec3& position, const quat& rotation) {
  if (prototype == nullptr) return nullptr;
  if (CompiledPrototype* record = GetCompiledPrototype(prototype)) {
    // An abstract prototype builds nothing on the reading path; the switch
    // must not change which prototypes build.
    if (domain == nullptr || !prototype->Concrete) return nullptr;
    // Entity::Create is given the world, so the prototype's own world has to be resolved before
    // the call.
    if (world == nullptr) world = WorldOfIndex(record->World);
    Entity* entity = Entity::Create(record->Type != nullptr ? record->Type->Name : Name(), world, domain);
    if (entity == nullptr) return nullptr;
    PrototypeBeingAppliedScope applying(prototype);
    ApplyCompiledPrototype(*record, entity, placed, position, rotation, 1.0f);
    return entity;
  }
  if (domain == nullptr || !prototype->Concrete) return nullptr;

  Entity* entity = nullptr;
  // With a world, the entity is created by its type name. Without one, a bare object of the
  // prototype's class is made and added to the domain, and AddComponentsAndWorld later gives it
  // the world named by World.
  if (world != nullptr) {
    entity = Entity::Create(prototype->OwnType != nullptr ? prototype->OwnType->Name : Name(), world, domain);
  } else {
    RTTIType* type = FindClassType(prototype);
    RTTIObject* object = type != nullptr ? type->CreateObject() : nullptr;
    entity = AsEntity(object);
    // The prototype's class may build something that is no entity. AsEntity then gives null and
    // the object is deleted here, before the domain hears of it.
    if (entity == nullptr) {
      delete object;
      return nullptr;
    }
    domain->AddEntity(entity);
  }
  if (entity == nullptr) return nullptr;
  entity->EndConstruction(true);
  const bool built = prototype->Apply(entity, placed, position, rotation, 1.0f);
  entity->EndConstruction(false);
  if (!built) {
    // An entity that never reached a world would wait for a deletion that
    // no world flushes: it is new and known to nobody else, so it goes now.
    if (entity->GetWorld() == nullptr) {
      delete entity;
      return nullptr;
    }
    // With an empty list, Undo destroys no components and only queues the entity for deletion.
    Array<RTTIObject*> none(kMEMTAG_Container);
    prototype->Undo(entity, none);
    return nullptr;
  }
  return entity;
}

// --- Prototype's steps ---------------------------------------------------------

bool Prototype::Apply(RTTIObject* object, bool placed, const vec3& position, const quat& rotation,
                      f32 scale) {
  // Only entities can use a compiled record. Any other object goes straight to
  // RTTIPrototype::Apply.
  Entity* entity = AsEntity(object);
  if (entity != nullptr) {
    if (CompiledPrototype* record = GetCompiledPrototype(this)) {
      PrototypeBeingAppliedScope applying(this);
      RTTIPrototype* outer = g_currentAnonymousPrototype;
      g_currentAnonymousPrototype = nullptr;
      ApplyCompiledPrototype(*record, entity, placed, position, rotation, scale);
      g_currentAnonymousPrototype = outer;
      return true;
    }
  }
  RTTIPrototype* outer = g_currentAnonymousPrototype;
  // A prototype without OwnType is anonymous and becomes the current one. A named prototype sets
  // null, so a component built inside it does not pick up an anonymous prototype from an outer
  // build.
  g_currentAnonymousPrototype = OwnType == nullptr ? this : nullptr;
  const bool ok = RTTIPrototype::Apply(object, placed, position, rotation, scale);
  g_currentAnonymousPrototype = outer;
  return ok;
}

void Prototype::SetObjectIdentity(RTTIObject* object, Array<RTTIObject*>& created) {
  Entity* entity = AsEntity(object);
  if (entity == nullptr) return;
  const RTTIPrototype* named = this;
  while (named != nullptr && named->OwnType == nullptr) named = named->ParentPrototype;
  // The loop above climbs to the nearest ancestor with an OwnType: for an anonymous prototype
  // whose parent is also anonymous and whose grandparent is named, the entity takes the
  // grandparent's name and type.
  if (named != nullptr && entity->GetType() == Entity::GetStaticType()) {
    entity->SetPrototypeName(named->OwnType->Name);
    entity->Type = named->OwnType;
  }
  // Existing components join the list so that placement reaches them too. They are already owned
  // by the entity, so AddComponentsAndWorld passes them over, but Undo destroys them with the
  // rest.
  for (u32 i = 0; i < entity->GetComponentCount(); ++i) created.PushBack(entity->GetComponentAt(i));
}

// Order in the list decides the outcome. For transform, mesh, transform with scale 2, the first
// transform is placed, the mesh is scaled and the walk stops at the second transform. For mesh,
// transform, the mesh is passed before a transform was placed and keeps its scale. With scale 1 no
// mesh is scaled, so every transform in the list is placed.
void Prototype::PlaceObject(RTTIObject* object, Array<RTTIObject*>& created, const vec3& position,
                            const quat& rotation, f32 scale) {
  (void)object;
  RTTIType* renderMesh = scale != 1.0f ? RenderMeshType() : nullptr;
  bool transformPlaced = false;
  bool meshScaled = false;
  for (RTTIObject* item : created) {
    Component* component = AsComponent(item);
    if (component == nullptr) continue;
    if (IsTransform(component)) {
      // The walk ends at the first transform after the scaled mesh.
      if (meshScaled) break;
      PlaceTransform(component, position, rotation, scale);
      transformPlaced = true;
    } else if (transformPlaced && !meshScaled && renderMesh != nullptr &&
               IsA(component->GetType(), renderMesh)) {
      GetEffectsHooks().SetRenderMeshScale(component, scale);
      meshScaled = true;
    }
  }
}

void Prototype::AddComponentsAndWorld(RTTIObject* object, Array<RTTIObject*>& created) {
  Entity* entity = AsEntity(object);
  if (entity == nullptr) return;
  if (entity->GetWorld() == nullptr) entity->SetWorld(WorldOfIndex(World));
  for (RTTIObject* item : created) {
    Component* component = AsComponent(item);
    // The owner test keeps a component that is already attached from being added twice.
    if (component != nullptr && component->GetOwner() != entity) entity->AddComponent(component);
  }
}

void Prototype::OnObjectBuilt(RTTIObject* object) {
  if (!RegisterForDebug) return;
  if (Entity* entity = AsEntity(object)) GetAppSimHooks().AddDebugEntity(entity, false);
}

void Prototype::Undo(RTTIObject* object, Array<RTTIObject*>& created) {
  Entity* entity = AsEntity(object);
  if (entity != nullptr) {
    for (RTTIObject* item : created)
      if (Component* component = AsComponent(item)) entity->DestroyComponent(component);
  } else {
    for (RTTIObject* item : created) delete item;
  }
  // The listed pointers are dead now, so the caller gets an empty list back.
  created.SetCount(0);
  if (entity != nullptr) entity->QueueDelete();
  else if (object != nullptr) delete object;
}
