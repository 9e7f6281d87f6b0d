// Domain: a named group of entities that live and die together (the
// player's party, the terrain, each loaded scope, each mission).
//
// Every entity belongs to at most one domain; a domain holds a counted
// reference to each member. Domains may form a tree (the parent does not
// own its children) and are found by name in one process-wide table; a
// domain whose name is already taken still exists but is not found by
// name. A domain is released by request and deleted later, at a safe point
// of the world step (FlushReleasedDomains), because requests come from
// component updates and scripts. Deleting a domain queues its entities for
// deletion in their worlds; they go at the worlds' next FlushDeletions.
//
// Scripts reach domains through the "domain", "debug" and "game" script
// tables as light userdata; every domain pointer a script hands back is
// checked against the domains that exist before it is used.
//
// The five known domains (Player, Terrain, WorldState, an empty mission
// slot, Debug) live from CreateKnownDomains to ShutdownKnownDomains; only
// in between do deleted domains queue their entities for deletion.
//
// Threads: the main thread only.
// Failures: none reported; lookups answer null.
#pragma once

#include "core/containers/array.h"
#include "core/text/name.h"
#include "core/types.h"
#include "object/entity/entity_ref.h"
#include "object/reflection/rtti_object.h"
#include "object/reflection/type_identity.h"

class Entity;
struct lua_State;

enum KnownDomain : s32 {
  kKD_Player = 0,
  kKD_Terrain = 1,
  kKD_WorldState = 2,
  kKD_GameMission = 3,
  kKD_Debug = 4,
  kKD_Count = 5,
};
KW_TYPE_NAME(KnownDomain, "KnownDomain");

class Domain : public RTTIObject {
public:
  static constexpr const char* kTypeName = "Domain";
  // "Domain": parent RTTIObject, a factory, tag 41 "Object".
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  // "DefaultDomain", not entered into the domain table.
  Domain();
  // Entered into the domain table when no domain holds the name yet.
  explicit Domain(const Name& name);
  ~Domain() override;

  void SetName(const Name& name);
  // Takes the entity from its current domain into this one; the entity's
  // persistent flag becomes this domain's.
  void AddEntity(Entity* entity);
  void RemoveEntity(Entity* entity);
  // While the known domains exist: every member still alive leaves the
  // domain, is marked released and queued for deletion; the list empties.
  void DeleteEntities();
  void SetParent(Domain* parent);
  void AddChild(Domain* child);
  // Requests deletion: marks the domain released and takes it out of the
  // table into the release queue. Nothing when released already.
  void Release();

  const Name& GetName() const { return m_name; }
  Domain* GetParent() const { return m_parent; }
  u32 GetChildCount() const { return m_children.Count(); }
  Domain* GetChild(u32 index) const { return m_children[index]; }
  u32 GetEntityCount() const { return m_entities.Count(); }
  // The member at `index`, or null when it is gone.
  Entity* GetEntity(u32 index) { return m_entities[index].Get(); }
  bool IsReleased() const { return m_released != 0; }
  bool ContainsPersistentEntities() const { return m_containsPersistentEntities != 0; }
  void SetContainsPersistentEntities(bool value) { m_containsPersistentEntities = value; }

private:
  friend void UnregisterDomain(Domain* domain);

  void Enter();

  Name m_name;
  Array<EntityRef> m_entities;
  Domain* m_parent;
  Array<Domain*> m_children;
  u8 m_released;
  u8 m_containsPersistentEntities;
};

// Takes the domain's name out of the table when the entry is this domain;
// a released domain then joins the release queue (once).
void UnregisterDomain(Domain* domain);
// Deletes every released domain; true when any was deleted.
bool FlushReleasedDomains();
// The domain entered under the name, or null.
Domain* FindDomain(const Name& name);
// The slot index of the Name in the domain name table, -1 when absent.
s32 FindDomainEntry(const Name& name);
// Registers the KnownDomain names (kKD_Player ... kKD_Debug, in order).
void RegisterKnownDomainEnum();
// Registers the WorldType names (WORLD_Game ... WORLD_Anvilworks, in order).
void RegisterWorldTypeEnum();
// The known domain of the slot, or null (also outside 0 to 4).
Domain* GetKnownDomain(s32 index);
// Puts a domain (or null) in a known slot; nothing outside 0 to 4. The
// slot does not own it: whoever set it releases it.
void SetKnownDomain(s32 index, Domain* domain);
// Whether the pointer is a domain that exists now.
bool IsLiveDomain(const void* pointer);
bool AreDomainsReady();
u32 GetReleaseQueueCount();

// Sets the domains-ready flag, creates the known domains and grows the
// entity handle table to its starting size.
void CreateKnownDomains();
// Deletes the known domains, empties the table and the release queue,
// queues every remaining entity for deletion, clears the entity handle
// table and the domains-ready flag.
void ShutdownKnownDomains();

// A script argument as a domain: a light userdata that is a live domain,
// or a non-empty string naming one in the table; null otherwise.
Domain* ToDomainArg(lua_State* state, int index);

// Script function (one argument, an entity): the entity's domain as light
// userdata, or nil when the entity has none or the argument names no live
// entity. The entity is a light userdata checked against the live entities
// or a name searched in the simulation worlds in order. Registered as
// "GetDomainFromEntity" in "domain"; the game bindings register the same
// function as "GetDomain".
int GetDomainFromEntity(lua_State* state);

// The name every domain made without one takes; interned at start-up and
// held until exit.
const Name& DefaultDomainName();

// Appends the domain script functions to the "domain", "debug" and "game"
// tables, "GetDomainFromEntity" second in "domain". Part of the object
// model's start-up registration; a second call does nothing.
void RegisterDomainScriptBindings();

// Called first when a domain is destroyed, so that the cutscene manager can
// drop its settings for that domain. The slot is empty until the cutscene
// subsystem fills it; null empties it again.
using CutsceneDomainHook = void (*)(Domain* domain);
void SetCutsceneDomainHook(CutsceneDomainHook hook);
CutsceneDomainHook GetCutsceneDomainHook();
