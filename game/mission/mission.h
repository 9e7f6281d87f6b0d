// Mission: one node of the game's mission tree. The root is the game
// mission the rules hold; children are started by name under a parent
// (CreateChildMission) and each runs the Lua table its script
// "Data/Script/Missions/<name>.lua" returns, which receives the mission's
// events ("MissionStart", "Tick", "MissionEnd", ...) as methods.
//
// A mission may own a domain into which the objects of its MissionData are
// spawned (mission_data.h), the domains of its current phase's object
// sets, the clumps it keeps preloaded, notifications that call its script
// back, and the quest objectives shown for it. It is saved as an object
// with its eleven saved attributes, its children nested in ActiveChildren.
//
// Ending: Complete, Fail and Cancel set the end reason and tell the
// script; End ends the mission, which its parent's next tick cleans up and
// deletes (at once with End(true)). The rules take the fail and cancel
// requests and the checkpoint hook makes the autosave.
//
// Ownership: a mission owns its children, notifications, clumps, set
// domains and table reference; its own domain through the domain's
// release. A mission deleted while a script event or a tick runs is taken
// out of the tree at once and freed when the outermost of them returns, so
// no frame above it sees freed memory. Missions are allocated with tag
// Gameplay. Threads: main thread, inside the simulation tick and the
// script calls it makes. Failures: a missing script gives a mission
// without table (reference -1, flags at their initial values); look-ups
// answer null; nothing is logged.
#pragma once

#include "core/containers/array.h"
#include "core/containers/hash_table.h"
#include "core/containers/rs_ref.h"
#include "core/math/vector.h"
#include "core/text/name.h"
#include "core/types.h"
#include "object/entity/entity_ref.h"
#include "object/reflection/rtti_object.h"
#include "object/reflection/type_identity.h"

class Clump;
class Domain;
class Entity;
class Mission;
class MissionData;
struct VividObjective;
struct lua_State;

enum class MissionType : s32 {
  kMT_Roving = 0,
  kMT_Fixed = 1,
};

enum MissionStatus : s32 {
  kMS_Unstarted = 0,
  kMS_New = 1,
  kMS_Active = 2,
  kMS_Ended = 3,
};

enum MissionEndReason : s32 {
  kMER_Interrupted = 0,
  kMER_Failed = 1,
  kMER_Completed = 2,
  kMER_Cancelled = 3,
};

KW_TYPE_NAME(MissionType, "MissionType");
KW_TYPE_NAME(MissionStatus, "MissionStatus");

// Something that may call a mission's script back (a timer, a trigger...):
// mission_notification.h. The mission owns it; its Tick runs once per
// mission tick while it is active.
class MissionNotification;

class Mission : public RTTIObject {
public:
  static constexpr const char* kTypeName = "Mission";
  // "Mission": parent RTTIObject, a factory (an empty mission), tag Gameplay.
  static RTTIType* GetStaticType();
  static Array<class Attribute*>* GetAttributes();

  static void* operator new(size_t size) noexcept { return MemNew(size, kMEMTAG_Gameplay); }
  static void operator delete(void* block) { MemDelete(block); }

  // The empty mission a save is read into.
  Mission();
  // Stores name, domain, parent and data; copies Optional and Type from
  // the data; loads the script table, builds the script clumps and places
  // the data's objects. Not entered in the parent's ActiveChildren (that
  // is CreateChildMission's step).
  Mission(Mission* parent, const Name& name, Domain* domain, RsRef<MissionData> data);
  ~Mission() override;
  Mission(const Mission&) = delete;
  Mission& operator=(const Mission&) = delete;

  RTTIType* GetType() const override { return Type != nullptr ? Type : GetStaticType(); }
  // Post-load: data and script again, children re-parented.
  void ReadExtraData(InputDataStream& stream) override;
  virtual void OnCreated() {}
  virtual void OnCleanupEnd() {}
  virtual void ReadScriptFlags();

  // ---- Script ---------------------------------------------------------------
  // Runs "Data/Script/Missions/<name>.lua" (one result) and keeps the table
  // it returns; nothing kept for a name that does not fit 260 characters,
  // a chunk that fails or a result that is no table.
  void LoadScript(const Name& name);
  // Pushes the mission table (nil without one); false when there is none.
  bool PushScriptTable(lua_State* state) const;
  s32 GetTableReference() const { return m_tableRef; }
  // Calls the table's method `event` with the arguments of `signature`
  // (call_script_function.h letters); true when it ran. The stack height is
  // restored in every case.
  bool CallScriptEvent(const char* event, const char* signature = "", const struct ScriptCallArg* args = nullptr,
                       u32 argCount = 0);

  // ---- Tree -------------------------------------------------------------------
  void Tick(f32 dt);
  void Start(bool restored, bool wasActive);
  void Restart();
  void Complete();
  void Fail();
  void Cancel();
  void End(bool notifyParent);
  void EndChild(Mission* child);
  void InterruptChildren();
  // A mission leaving the tree: its children end, its parent is told, its
  // domain and clumps go.
  void Cleanup();
  void ResetEndReasons();
  void RestoreState();

  // ---- Notifications ------------------------------------------------------------
  void AddNotification(MissionNotification* notification);
  // Retires a notification of this mission (it will not fire; deleted at
  // the next tick). Only compares the pointer: one that is in neither of
  // this mission's lists (another mission's, a freed one, any pointer a
  // script hands over) changes nothing and is never touched.
  void RemoveNotification(const void* notification);
  bool HasActiveNotification(const void* notification) const;
  void RemoveAllNotifications();
  u32 GetActiveNotificationCount() const { return m_activeNotifications.Count(); }

  // ---- Objectives ---------------------------------------------------------------
  // Enters a loaded objective under its alias unless the alias is there.
  void AddObjective(RsRef<VividObjective> objective);
  bool HasObjective(const Name& alias) const;
  bool RemoveObjective(const Name& alias) { return CurrentObjectives.Remove(alias); }
  // Checked objectives first, then the others, each group in table order.
  void CollectObjectives(Array<const VividObjective*>& out) const;

  // ---- Accessors ------------------------------------------------------------------
  const Name& GetName() const { return MissionName; }
  const Name& GetCode() const { return m_code; }
  Mission* GetParent() const { return m_parent; }
  Domain* GetDomain() const { return m_domain; }
  void SetDomain(Domain* domain) { m_domain = domain; }
  RsRef<MissionData> GetData() const { return m_data; }
  MissionType GetMissionType() const { return Type_; }
  MissionStatus GetStatus() const { return Status; }
  MissionEndReason GetEndReason() const { return m_endReason; }
  bool HasEnded() const { return m_ended != 0; }
  bool IsCompleted() const { return Completed; }
  bool IsOptional() const { return Optional; }
  bool IsCheckpoint() const { return m_checkpoint != 0; }
  bool IsAbortCheckpoint() const { return m_abortCheckpoint != 0; }
  bool IsPersistent() const { return m_persistent != 0; }
  bool IsGoMission() const { return m_goMission != 0; }
  bool IsPrimary() const { return m_primary != 0; }
  bool IsSkirmish() const { return m_skirmish != 0; }
  bool IsRepeatable() const { return m_repeatable != 0; }
  bool IsLevelMission() const { return m_levelMission != 0; }
  bool HasNoLoadingScreen() const { return m_noLoadingScreen != 0; }
  f32 GetStartTime() const { return m_startTime; }
  const Name& GetTitleLineCode() const { return TitleLineCode; }
  const Name& GetDescriptionLineCode() const { return DescriptionLineCode; }
  void SetTitleLineCode(const Name& code) { TitleLineCode = code; }
  void SetDescriptionLineCode(const Name& code) { DescriptionLineCode = code; }
  void SetContact(Entity* entity);
  Entity* GetContact() { return m_contact.Get(); }
  const Name& GetContactName() const { return MissionContactName; }
  // Children in table order: Capacity/IsUsed/ValueAt.
  const HashTable<Name, Mission*>& GetActiveChildren() const { return ActiveChildren; }
  Mission* FindChild(const Name& name) const;
  u32 GetDepth() const;
  HashTable<Name, Domain*>& GetLoadedSets() { return LoadedSets; }
  HashTable<Name, Clump*>& GetSetClumps() { return m_setClumps; }
  HashTable<Name, Clump*>& GetScriptClumps() { return m_scriptClumps; }
  Array<Clump*>& GetCutsceneClumps() { return m_cutsceneClumps; }
  Clump*& ObjectsClump() { return m_objectsClump; }
  const HashTable<Name, RsRef<VividObjective>>& GetObjectives() const { return CurrentObjectives; }

  // ---- Creation and searches ---------------------------------------------------------
  // "Missions/Campaign/<n>", "Missions/Campaign/<after first '/'>",
  // "Missions/<n>": the first that names a MissionData; -16 for none.
  static RsRef<MissionData> LoadMissionDataByName(const Name& name);
  // A new child of `parent` made by the current rules and entered under
  // `name`; null without rules or parent, for a second fixed child, or
  // when an active child already has the name (which would leak it).
  static Mission* CreateChildMission(Mission* parent, const Name& name, const char* title, const char* description,
                                     Entity* contact);
  static Mission* FindMissionByName(Mission* root, const Name& name);
  static Mission* FindMissionByCode(Mission* root, const Name& code);
  static Mission* FindGoMission(Mission* root);
  static Mission* FindExclusiveMission(Mission* root);
  static Mission* FindActiveMission(Mission* mission);
  static bool IsPersistentUp(const Mission* mission);
  static Domain* GetParentDomain(const Mission* mission);
  static void CollectCodedChildren(Mission* mission, Array<Mission*>& out);

  // Path regions: the 2D boxes (xmin, zmin, xmax, zmax) the mission's
  // objects changed in the navigation graph.
  void UpdatePathRegions();
  void CommitPathRegions();
  void RefreshPathRegions();

private:
  friend void MissionAttributeTable(Array<Attribute*>& list);
  friend void DeleteMission(Mission* mission);
  friend Mission* ScriptToMission(lua_State* state, int index);
  // End's own part: the reason's event, "MissionEnd", the ended state.
  void FinishEnd();
  // Whether `child` is still the entry of its name in ActiveChildren.
  bool HoldsChild(const Name& name, const Mission* child) const;

  HashTable<Name, Mission*> ActiveChildren{kMEMTAG_Gameplay};
  Array<MissionNotification*> m_activeNotifications{kMEMTAG_Gameplay};
  Array<MissionNotification*> m_retiredNotifications{kMEMTAG_Gameplay};
  Name MissionName;
  Name m_code;
  MissionType Type_ = MissionType::kMT_Roving;
  RsRef<MissionData> m_data;
  f32 m_startTime = -1.0f;
  Domain* m_domain = nullptr;
  HashTable<Name, Domain*> LoadedSets{kMEMTAG_Gameplay};
  HashTable<Name, Clump*> m_setClumps{kMEMTAG_Gameplay};
  Clump* m_objectsClump = nullptr;
  HashTable<Name, Clump*> m_scriptClumps{kMEMTAG_Gameplay};
  Array<Clump*> m_cutsceneClumps{kMEMTAG_Gameplay};
  Mission* m_parent = nullptr;
  s32 m_tableRef = -1;
  lua_State* m_tableState = nullptr;
  u8 m_ended = 0;
  bool Completed = false;
  bool Optional = false;
  u8 m_noLoadingScreen = 0;
  u8 m_checkpoint = 0;
  u8 m_abortCheckpoint = 0;
  u8 m_persistent = 0;
  u8 m_goMission = 0;
  u8 m_primary = 0;
  u8 m_skirmish = 0;
  u8 m_repeatable = 1;
  u8 m_levelMission = 0;
  // Taken out of the tree, freed once no event or tick runs any more.
  u8 m_removed = 0;
  MissionStatus Status = kMS_Unstarted;
  MissionEndReason m_endReason = kMER_Interrupted;
  Array<vec4> m_pathRegions{kMEMTAG_Gameplay};
  EntityRef m_contact;
  Name MissionContactName;
  HashTable<Name, RsRef<VividObjective>> CurrentObjectives{kMEMTAG_Gameplay};
  Name TitleLineCode;
  Name DescriptionLineCode;
};

// The live mission of a script argument: a table whose raw "__cpp_ref" is
// a light userdata naming a mission that exists now; null otherwise. The
// stack is left as found.
Mission* ScriptToMission(lua_State* state, int index);

// The arguments the mission script functions read: a name (empty for a
// non-text), an entity (null for anything else) and a number (0 for a
// non-number).
Name MissionArgName(lua_State* state, int index);
Entity* MissionArgEntity(lua_State* state, int index);
f32 MissionArgFloat(lua_State* state, int index);

// Pushes the mission's script table and returns 1; nothing (0) without a
// mission or a table.
int ReturnMission(lua_State* state, Mission* mission);

// Holds back the freeing of missions deleted while it lives until the
// outermost such scope (or script event, or mission tick) ends, so that
// code that calls a mission's script may still touch the mission and what
// it owns after the call returns.
//
// A guard made with kHold only holds deletion back: ending it frees
// nothing, and what waits is freed when the next freeing guard, script
// event or mission tick ends. Code that runs inside another's walk over
// objects a mission owns (an entity delivering a message to its
// listeners) uses it, so that nothing the walk still holds is freed.
class MissionDeleteGuard {
public:
  enum Mode : u8 { kFree, kHold };
  explicit MissionDeleteGuard(Mode mode = kFree);
  ~MissionDeleteGuard();
  MissionDeleteGuard(const MissionDeleteGuard&) = delete;
  MissionDeleteGuard& operator=(const MissionDeleteGuard&) = delete;

private:
  Mode m_mode;
};

// Deletes a mission, or, while a script event or a mission tick runs,
// takes it out of the live missions and frees it once the outermost of
// them has returned.
void DeleteMission(Mission* mission);

// Called when a checkpoint mission starts and when a coded mission is
// cleaned up after completion; the rules install it (null: nothing).
using MissionCheckpointHook = void (*)();
void SetMissionCheckpointHook(MissionCheckpointHook hook);
MissionCheckpointHook GetMissionCheckpointHook();

// Called when a mission places its objects and has no no-loading-screen
// flag; the application installs it (null: nothing).
using MissionLoadingScreenHook = void (*)(bool show);
void SetMissionLoadingScreenHook(MissionLoadingScreenHook hook);
MissionLoadingScreenHook GetMissionLoadingScreenHook();

// The names of MissionType and MissionStatus (once; Mission::GetStaticType
// calls it).
void RegisterMissionEnums();
// Registers the type, the two enums and the resource types "MissionData"
// and "VividObjective" (once), before any thread starts.
void RegisterMissionTypes();
