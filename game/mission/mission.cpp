/*
 * Keeps a tree of missions, each of which may have loaded data, a domain and a Lua table that
 * receives events. Tick drives the tree from the parent down: it starts an unstarted mission,
 * updates notifications, ticks the children and removes those that ended. Ending goes in stages:
 * Complete, Fail or Cancel records a reason, FinishEnd tells the mission's script, and Cleanup
 * tells the parent's script and gives up resources. Since a script event can remove missions,
 * DeleteMission queues them while a MissionDeleteGuard exists, and walks that send events use
 * copied lists checked again with HoldsChild. A tree read from a save gets its data and script in
 * ReadExtraData, its domains and objects in RestoreState.
 */
#include "game/mission/mission.h"

#include "game/mission/dialog/dialog_set.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "app/script/call_script_function.h"
#include "app/script/script_host.h"
#include "app/script/script_marshalling.h"
#include "core/log/log.h"
#include "core/memory/memory.h"
#include "core/text/data_stream.h"
#include "core/text/string.h"
#include "game/mission/mission_data.h"
#include "game/mission/mission_notification.h"
#include "game/mission/mission_rules.h"
#include "game/mission/settled_table.h"
#include "game/mission/vivid_objective_type.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/reflection/container_kinds.h"
#include "object/reflection/object_text.h"
#include "object/reflection/enum_kinds.h"
#include "object/reflection/object_kinds.h"
#include "object/reflection/typed_attribute.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "object/values/reference_value_kinds.h"
#include "nav/high_level_graph.h"
#include "nav/path_regions.h"
#include "render/scene/scene_graph.h"
#include "world/tiles/tile_manager.h"

namespace {

// The position of a notification pointer in a list, compared as an
// address only (scripts hand pointers back that may name nothing).
s32 FindNotification(const Array<MissionNotification*>& list, const void* notification) {
  for (u32 i = 0; i < list.Count(); ++i)
    if (static_cast<const void*>(list[i]) == notification) return s32(i);
  return -1;
}

// Deletes every notification of the list. The list is emptied first: a
// notification's destructor asks its mission to remove it again.
void DeleteNotifications(Array<MissionNotification*>& list) {
  Array<MissionNotification*> doomed(static_cast<Array<MissionNotification*>&&>(list));
  // The walk below works on `doomed`, so the list must be empty whatever the move left in it. A
  // destructor that calls RemoveNotification then finds nothing to remove and cannot disturb the
  // loop.
  list.SetCount(0);
  for (MissionNotification* notification : doomed) delete notification;
}

// The hooks stay null until someone installs them, so each use here tests for null first. Without
// the lookup there are no current rules, and CreateChildMission creates nothing.
CurrentMissionRulesLookup g_rulesLookup = nullptr;
MissionCheckpointHook g_checkpointHook = nullptr;
MissionLoadingScreenHook g_loadingScreenHook = nullptr;

// Every mission that exists and is still in a tree: a script table's
// "__cpp_ref" is believed only for these.
Array<Mission*>& LiveMissions() {
  // Both constructors add to this list. The destructor takes the mission out, or DeleteMission
  // does so earlier when it queues one. The swap removal does not keep the order, so nothing may
  // rely on it.
  static Array<Mission*> s_live(kMEMTAG_Gameplay);
  return s_live;
}

// Missions taken out of the tree while an event or a tick ran; freed when
// the outermost of them returns.
Array<Mission*>& PendingDeletes() {
  static Array<Mission*> s_pending(kMEMTAG_Gameplay);
  return s_pending;
}

// Counts the MissionDeleteGuards that exist now. At zero DeleteMission frees at once, above zero
// it queues.
u32 g_busyDepth = 0;

// Each pointer leaves the queue before its mission is deleted, so a flush started from inside that
// destructor cannot meet it again. The count is read afresh on each round, which also catches
// missions queued meanwhile.
void FlushPendingDeletes() {
  Array<Mission*>& pending = PendingDeletes();
  while (pending.Count() > 0) {
    Mission* mission = pending[pending.Count() - 1];
    pending.SetCount(pending.Count() - 1);
    delete mission;
  }
}

// A copy of a list made for one walk: N entries inline, the heap only for
// longer lists, so a steady tick allocates nothing. Without heap the copy
// keeps the first N entries.
template <class T, u32 N>
class LocalCopy {
public:
  LocalCopy() = default;
  ~LocalCopy() {
    // Only the first m_count slots hold constructed objects. The storage is freed only when
    // Reserve moved to the heap; the inline buffer goes with the object.
    for (u32 i = 0; i < m_count; ++i) m_data[i].~T();
    if (m_data != Inline()) MemDelete(m_data);
  }
  // A member-wise copy would leave m_data pointing into the other object's inline buffer, so
  // copying is forbidden.
  LocalCopy(const LocalCopy&) = delete;
  LocalCopy& operator=(const LocalCopy&) = delete;

  void Reserve(u32 count) {
    // Growing works only before the first PushBack, because elements already stored are not moved
    // to the new storage. With N = 32, a request for 32 stays inline and one for 33 goes to the
    // heap.
    if (count <= m_capacity || m_count != 0) return;
    if (T* heap = static_cast<T*>(MemNew(sizeof(T) * count, kMEMTAG_Gameplay))) {
      m_data = heap;
      m_capacity = count;
    }
  }
  void PushBack(const T& value) {
    // A value beyond the capacity is dropped without notice, so call Reserve with the full count
    // first.
    if (m_count < m_capacity) ::new (m_data + m_count++) T(value);
  }
  u32 Count() const { return m_count; }
  const T& operator[](u32 index) const { return m_data[index]; }

private:
  T* Inline() { return reinterpret_cast<T*>(m_inline); }
  alignas(T) unsigned char m_inline[sizeof(T) * N];
  T* m_data = Inline();
  u32 m_count = 0;
  u32 m_capacity = N;
};

struct ChildEntry {
  Mission* mission = nullptr;
  Name key;
};

// The children of a mission in table order, with their keys: a child that
// a step of the walk removed is recognised by its entry, never through the
// pointer.
void CopyChildren(const HashTable<Name, Mission*>& children, LocalCopy<ChildEntry, 32>& out) {
  // Holds the pointers and keys as they were at this moment. A child added during the walk is not
  // in the copy, and a removed one still is, so the walker must ask HoldsChild before it touches
  // an entry.
  out.Reserve(children.Count());
  for (u32 i = 0; i < children.Capacity(); ++i)
    if (children.IsUsed(i)) out.PushBack(ChildEntry{children.ValueAt(i), children.KeyAt(i)});
}

f32 GameWorldSeconds() {
  SimulationManager* simulation = SimulationManager::Get();
  SimWorld* world = simulation != nullptr && simulation->GetWorldCount() > 0 ? simulation->GetWorld(WORLD_Game)
                                                                              : nullptr;
  // Time is counted in simulation steps, not read from a clock: 600 steps of 1/60 second give
  // about 10 seconds. Without a simulation or a game world the result is 0.
  return world != nullptr ? f32(world->GetStepCount()) * world->GetStepLength() : 0.0f;
}

TileManager* GameWorldTiles() {
  SimulationManager* simulation = SimulationManager::Get();
  return simulation != nullptr ? static_cast<TileManager*>(simulation->GetGameWorldTileManager()) : nullptr;
}

// The domain of the nearest mission from `from` towards the root that has
// one.
Domain* NearestDomain(const Mission* from) {
  // The search includes `from` itself. To leave a mission's own domain out, pass its parent, as
  // GetParentDomain does.
  for (const Mission* m = from; m != nullptr; m = m->GetParent())
    if (m->GetDomain() != nullptr) return m->GetDomain();
  return nullptr;
}

bool HasFixedChild(const Mission* parent) {
  // Reads through each child pointer without a null test. That relies on ReadExtraData having
  // dropped the null entries a save may produce.
  const HashTable<Name, Mission*>& children = parent->GetActiveChildren();
  for (u32 i = 0; i < children.Capacity(); ++i)
    if (children.IsUsed(i) && children.ValueAt(i)->GetMissionType() == MissionType::kMT_Fixed) return true;
  return false;
}

bool ReadFlag(lua_State* state, int table, const char* key) {
  lua_getfield(state, table, key);
  // Follows Lua's idea of truth: a missing key is nil and reads as false, while 0 and the empty
  // string read as true.
  const bool value = lua_toboolean(state, -1) != 0;
  lua_pop(state, 1);
  return value;
}

void SendNamed(Mission* mission, const char* event, const Name& name) {
  const ScriptCallArg args[] = {ScriptCallArg::Text(name.Text() != nullptr ? name.Text() : "")};
  mission->CallScriptEvent(event, "s", args, 1);
}

}  // namespace

// The children and set domains a mission reads from a save are its own: an
// entry that a later duplicate key replaces is deleted, not leaked. The
// tables are only ever read from text, never compiled into records.
template <class T>
struct OwningTableKind {
  using Table = HashTable<Name, T*>;
  static constexpr u32 kKind = 3;
  static constexpr bool kFixedSize = false;
  static constexpr bool kHasDefaultTest = false;

  static void Write(OutputDataStream& stream, const Table& value) {
    stream.BeginBlock(nullptr);
    for (u32 i = 0; i < value.Capacity(); ++i) {
      if (!value.IsUsed(i)) continue;
      ValueKind<Name>::Write(stream, value.KeyAt(i));
      stream.WriteToken(kTOKEN_Equals);
      ValueKind<T*>::Write(stream, value.ValueAt(i));
    }
    stream.EndBlock();
  }
  static void Read(InputDataStream& stream, Table& value) {
    if (!container_kind_detail::OpenBlock(stream)) return;
    while (!container_kind_detail::Closes(stream, kTOKEN_BlockClose)) {
      // The position is remembered so that the end of the loop can tell whether this round
      // consumed anything.
      const size_t before = stream.GetPosition();
      Name key;
      T* element = nullptr;
      container_kind_detail::MapKey<Name>::Read(stream, key);
      ValueKind<T*>::Read(stream, element);
      if (T** held = value.Find(key)) {
        // The later of two equal keys wins and the earlier object is deleted. If both entries gave
        // the same pointer it must survive, since it is stored again right after.
        if (*held != element) delete *held;
        *held = element;
      } else {
        value.Set(key, element);
      }
      // Text that neither reader can consume would otherwise keep the loop on the same spot for
      // good.
      if (stream.GetPosition() == before) break;
    }
  }
  static bool Compile(Array<Any>& values, Array<u8>& bytes, InputDataStream& stream) {
    return container_kind_detail::CompileKeyedBlock<Name, T*>(values, bytes, stream);
  }
  static bool Apply(Table&, CompiledReader&) { return false; }
  static bool Equal(const Table&, const Table&) { return false; }
};

// These specialisations must come before the first use that would instantiate ValueKind for the
// two tables. Moving them below such a use makes the program ill-formed.
template <>
struct ValueKind<HashTable<Name, Mission*>> : OwningTableKind<Mission> {};
template <>
struct ValueKind<HashTable<Name, Domain*>> : OwningTableKind<Domain> {};

// ---- Hooks -------------------------------------------------------------------

void SetCurrentMissionRulesLookup(CurrentMissionRulesLookup lookup) { g_rulesLookup = lookup; }
// Asks the lookup on each call instead of keeping the pointer, so the answer follows whatever
// rules the lookup names now. Callers must expect null.
MissionRules* GetCurrentMissionRules() { return g_rulesLookup != nullptr ? g_rulesLookup() : nullptr; }
void SetMissionCheckpointHook(MissionCheckpointHook hook) { g_checkpointHook = hook; }
MissionCheckpointHook GetMissionCheckpointHook() { return g_checkpointHook; }
void SetMissionLoadingScreenHook(MissionLoadingScreenHook hook) { g_loadingScreenHook = hook; }
MissionLoadingScreenHook GetMissionLoadingScreenHook() { return g_loadingScreenHook; }

void CallMissionLoadingScreenHook(bool show) {
  if (g_loadingScreenHook != nullptr) g_loadingScreenHook(show);
}

// ---- Type ----------------------------------------------------------------------

void MissionAttributeTable(Array<Attribute*>& list) {
  // The strings are the names used in the text, and two differ from their members: Type_ goes by
  // "Type" and Status by "MissionStatus". Members not listed, such as the end reason, the mission
  // code and the script flags, are not attributes; the code and the flags come back from the
  // script when ReadExtraData loads it.
  AddAttribute(list, new (kMEMTAG_Attribute)
                         ReferenceAttribute<Name>(KW_ATTRIBUTE_OFFSET(Mission, MissionName), "MissionName"));
  AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<MissionType>(KW_ATTRIBUTE_OFFSET(Mission, Type_), "Type"));
  AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<HashTable<Name, Mission*>>(
                         KW_ATTRIBUTE_OFFSET(Mission, ActiveChildren), "ActiveChildren"));
  AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<HashTable<Name, Domain*>>(
                         KW_ATTRIBUTE_OFFSET(Mission, LoadedSets), "LoadedSets"));
  AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<bool>(KW_ATTRIBUTE_OFFSET(Mission, Completed), "Completed"));
  AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<bool>(KW_ATTRIBUTE_OFFSET(Mission, Optional), "Optional"));
  AddAttribute(list, new (kMEMTAG_Attribute)
                         ReferenceAttribute<MissionStatus>(KW_ATTRIBUTE_OFFSET(Mission, Status), "MissionStatus"));
  AddAttribute(list, new (kMEMTAG_Attribute)
                         ReferenceAttribute<Name>(KW_ATTRIBUTE_OFFSET(Mission, TitleLineCode), "TitleLineCode"));
  AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<Name>(
                         KW_ATTRIBUTE_OFFSET(Mission, DescriptionLineCode), "DescriptionLineCode"));
  AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<HashTable<Name, RsRef<VividObjective>>>(
                         KW_ATTRIBUTE_OFFSET(Mission, CurrentObjectives), "CurrentObjectives"));
  AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<Name>(
                         KW_ATTRIBUTE_OFFSET(Mission, MissionContactName), "MissionContactName"));
}

void RegisterMissionEnums() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  EnumRegistry::Register(EnumKeyOf<MissionType>(), "kMT_Roving", s32(MissionType::kMT_Roving));
  EnumRegistry::Register(EnumKeyOf<MissionType>(), "kMT_Fixed", s32(MissionType::kMT_Fixed));
  EnumRegistry::Register(EnumKeyOf<MissionStatus>(), "kMS_Unstarted", kMS_Unstarted);
  EnumRegistry::Register(EnumKeyOf<MissionStatus>(), "kMS_New", kMS_New);
  EnumRegistry::Register(EnumKeyOf<MissionStatus>(), "kMS_Active", kMS_Active);
  EnumRegistry::Register(EnumKeyOf<MissionStatus>(), "kMS_Ended", kMS_Ended);
}

RTTIType* Mission::GetStaticType() {
  // The enums go with the type: no mission is written or read before its
  // status and type have their names.
  static RTTIType* const s_type = [] {
    RegisterMissionEnums();
    return StaticTypeRecord<Mission>(&RTTIObject::GetStaticType, &ClassFactory<Mission>, &Mission::GetAttributes,
                                     kMEMTAG_Gameplay);
  }();
  return s_type;
}

Array<Attribute*>* Mission::GetAttributes() {
  return ClassAttributeList<Mission, RTTIObject>(&MissionAttributeTable);
}

void RegisterMissionTypes() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  Mission::GetStaticType();
  Mission::GetAttributes();
  RegisterVividObjectiveType();
  RegisterMissionDataType();
  RegisterDialogSetTypes();
}

// ---- Construction ---------------------------------------------------------------

Mission::Mission() {
  // A mission made this way has no script, data, parent or domain yet. ReadExtraData supplies the
  // first two and links children to their parent; RestoreState makes the domain.
  Type = GetStaticType();
  LiveMissions().PushBack(this);
}

Mission::Mission(Mission* parent, const Name& name, Domain* domain, RsRef<MissionData> data)
    : MissionName(name), m_data(data), m_domain(domain), m_parent(parent) {
  Type = GetStaticType();
  // Entered before the script and objects are loaded, so that a call back from either through the
  // mission's table already passes the test in ScriptToMission.
  LiveMissions().PushBack(this);
  // Without loaded data, Optional and Type_ keep their defaults. The mission still exists and can
  // be driven by its script alone.
  if (const MissionData* loaded = GetMissionData(data)) {
    Optional = loaded->Optional;
    Type_ = loaded->Type_;
  }
  LoadScript(name);
  LoadScriptClumps(this);
  InstantiateObjects(this);
}

Mission::~Mission() {
  LiveMissions().RemoveValueSwap(this);
  // Children are deleted directly, not through DeleteMission. A child must therefore be out of its
  // parent's table before it is queued, or both this loop and the flush would free it. Its parent
  // link is cut first so that nothing run by its destructor can climb into this half-destroyed
  // mission.
  for (u32 i = 0; i < ActiveChildren.Capacity(); ++i) {
    if (!ActiveChildren.IsUsed(i)) continue;
    Mission* child = ActiveChildren.ValueAt(i);
    child->m_parent = nullptr;
    delete child;
  }
  ActiveChildren.Clear();
  for (u32 i = 0; i < LoadedSets.Capacity(); ++i)
    if (LoadedSets.IsUsed(i)) delete LoadedSets.ValueAt(i);
  LoadedSets.Clear();
  DeleteNotifications(m_activeNotifications);
  DeleteNotifications(m_retiredNotifications);
  if (m_domain != nullptr) {
    m_domain->Release();
    m_domain = nullptr;
  }
  ReleaseResources(this);
  // A registry reference is a number that means something only in the state that issued it. If
  // that state is no longer the current one, neither it nor the reference is touched.
  if (m_tableRef >= 0 && m_tableState != nullptr && m_tableState == GetCurrentScriptState()) {
    lua_rawgeti(m_tableState, LUA_REGISTRYINDEX, m_tableRef);
    if (lua_istable(m_tableState, -1)) {
      // Scripts may still hold the table, so its pointer is cleared. The live list alone would not
      // be enough: a later mission allocated at the same address would pass the test, and the old
      // table would act on the wrong mission.
      lua_pushnil(m_tableState);
      lua_setfield(m_tableState, -2, "__cpp_ref");
    }
    lua_pop(m_tableState, 1);
    luaL_unref(m_tableState, LUA_REGISTRYINDEX, m_tableRef);
  }
  m_tableRef = -1;
  m_tableState = nullptr;
}

void DeleteMission(Mission* mission) {
  // The mark is set before anything else happens, so a second request for the same mission does
  // nothing, whether it comes from an event or from the destructor.
  if (mission == nullptr || mission->m_removed != 0) return;
  mission->m_removed = 1;
  if (g_busyDepth == 0) {
    delete mission;
    return;
  }
  // The memory stays until the outermost guard ends, but scripts must stop finding the mission
  // now. Callers take it out of the parent's table before they come here.
  LiveMissions().RemoveValueSwap(mission);
  PendingDeletes().PushBack(mission);
}

namespace {

template <class Table>
void DropNullEntries(Table& table) {
  Array<Name> empty(kMEMTAG_Gameplay);
  for (u32 i = 0; i < table.Capacity(); ++i)
    if (table.IsUsed(i) && table.ValueAt(i) == nullptr) empty.PushBack(table.KeyAt(i));
  for (const Name& key : empty) table.Remove(key);
}

}  // namespace

void Mission::ReadExtraData(InputDataStream& stream) {
  // Offered the first key that is no attribute (a save of an older form),
  // the rest of the block is read here, unknown keys skipped, so that the
  // post-load step below sees every attribute.
  ReadRemainingAttributes(stream, AttributeBase(), *GetAttributes());
  // Neither the data nor the script is part of the save; both are found again through the
  // MissionName just read.
  m_data = LoadMissionDataByName(MissionName);
  LoadScript(MissionName);
  for (u32 i = 0; i < ActiveChildren.Capacity(); ++i) {
    if (!ActiveChildren.IsUsed(i)) continue;
    Mission* child = ActiveChildren.ValueAt(i);
    if (child != nullptr) child->m_parent = this;
  }
  // A null entry (a child that did not read) is no child. The keys are
  // gathered first: a removal may move another entry into a slot already
  // passed, the first one included.
  DropNullEntries(ActiveChildren);
  DropNullEntries(LoadedSets);
  // Written again, the tree gives the text it was read from.
  SettleReadTable(ActiveChildren);
  SettleReadTable(LoadedSets);
  SettleReadTable(CurrentObjectives);
}

// ---- Script ----------------------------------------------------------------------

void Mission::LoadScript(const Name& name) {
  lua_State* state = GetCurrentScriptState();
  if (state == nullptr || name.Text() == nullptr) return;
  // Gives back the reference of an earlier load. One issued by another state is left alone,
  // because in this registry the same number may belong to something else.
  if (m_tableRef >= 0 && m_tableState == state) {
    luaL_unref(state, LUA_REGISTRYINDEX, m_tableRef);
    m_tableRef = -1;
  }
  // A name too long for the buffer gives no script instead of a cut path. The fixed text takes 25
  // characters and the terminator one, so a name may have up to 234.
  char path[260];
  const int length = std::snprintf(path, sizeof(path), "Data/Script/Missions/%s.lua", name.Text());
  if (length < 0 || length >= int(sizeof(path))) return;
  const int top = lua_gettop(state);
  char what[300];
  std::snprintf(what, sizeof(what), "mission script %s", path);
  const int status = LoadScriptResource(state, path);
  if (status == kScriptLoadFileError) {
    // A mission without a script of its own has nothing to say; a script
    // whose resource fails to load is named by the resource system.
    lua_settop(state, top);
    return;
  }
  // The chunk runs only if it loaded. It is asked for exactly one result, so a script that returns
  // nothing leaves nil and is caught by the table test below.
  if (status != 0 || lua_pcall(state, 0, 1, 0) != 0) {
    LogScriptError(state, what);
    lua_settop(state, top);
    return;
  }
  if (!lua_istable(state, -1)) {
    Log::Print(kLOGCHAN_Lua, kLOG_Error, "%s: returns %s, not the mission's table", what,
               lua_typename(state, lua_type(state, -1)));
    lua_settop(state, top);
    return;
  }
  // A light userdata is a bare address: Lua neither owns the mission nor keeps it alive. That is
  // why the destructor clears this field and ScriptToMission checks the pointer.
  lua_pushlightuserdata(state, this);
  lua_setfield(state, -2, "__cpp_ref");
  // Takes the table off the stack and anchors it in the registry, so it is not collected while the
  // mission holds the reference.
  m_tableRef = luaL_ref(state, LUA_REGISTRYINDEX);
  m_tableState = state;
  lua_settop(state, top);
  ReadScriptFlags();
}

void Mission::ReadScriptFlags() {
  // The flags are copied once, when the script loads. A script that changes these fields of its
  // table later does not change the mission.
  lua_State* state = m_tableState;
  if (state == nullptr || m_tableRef < 0) return;
  const int top = lua_gettop(state);
  lua_rawgeti(state, LUA_REGISTRYINDEX, m_tableRef);
  const int table = lua_gettop(state);
  m_checkpoint = ReadFlag(state, table, "IsCheckpoint");
  m_abortCheckpoint = ReadFlag(state, table, "IsAbortCheckpoint");
  m_persistent = ReadFlag(state, table, "IsPersistent");
  m_goMission = ReadFlag(state, table, "IsGoMission");
  m_primary = ReadFlag(state, table, "IsPrimaryMission");
  m_skirmish = ReadFlag(state, table, "IsSkirmishMission");
  m_noLoadingScreen = ReadFlag(state, table, "NoLoadingScreen");
  m_levelMission = ReadFlag(state, table, "IsLevelMission");
  // Unlike the other flags, a missing IsRepeatable counts as true. A primary mission is not
  // repeatable whatever its script says: IsPrimaryMission = true with IsRepeatable = true still
  // gives false.
  lua_getfield(state, table, "IsRepeatable");
  const bool repeatable = lua_isnil(state, -1) || lua_toboolean(state, -1) != 0;
  lua_pop(state, 1);
  m_repeatable = m_primary == 0 && repeatable;
  // A persistent mission cannot be an abort checkpoint, so that flag is dropped even if the script
  // sets both.
  if (m_persistent != 0) m_abortCheckpoint = 0;
  lua_getfield(state, table, "MissionCode");
  // Only a real string is taken; lua_tostring alone would also accept a number. The name copies
  // the text because the string belongs to Lua and leaves the stack on the next line.
  m_code = lua_type(state, -1) == LUA_TSTRING ? Name::Intern(lua_tostring(state, -1), kNAME_Copy) : Name();
  lua_settop(state, top);
}

bool Mission::PushScriptTable(lua_State* state) const {
  // Pushes exactly one value in either case, nil on failure. The caller must pop it even when the
  // answer is false.
  if (m_tableRef < 0 || state != m_tableState) {
    lua_pushnil(state);
    return false;
  }
  lua_rawgeti(state, LUA_REGISTRYINDEX, m_tableRef);
  return true;
}

bool Mission::CallScriptEvent(const char* event, const char* signature, const ScriptCallArg* args, u32 argCount) {
  lua_State* state = m_tableState;
  // An event without a script table, or for a state that is no longer current, counts as not run.
  // The same false comes back when the table has no function of that name, which is normal for
  // optional events.
  if (m_tableRef < 0 || state == nullptr || state != GetCurrentScriptState()) return false;
  // Keeps this mission's memory valid while the handler runs, even if the handler removes it. If
  // this is the outermost guard, the mission may be freed as the call returns, so a caller that
  // goes on using it needs a guard of its own.
  MissionDeleteGuard busy;
  const int top = lua_gettop(state);
  const s32 self = m_tableRef;
  lua_rawgeti(state, LUA_REGISTRYINDEX, self);
  lua_getfield(state, -1, event);
  bool ran = false;
  if (lua_isfunction(state, -1)) {
    char what[300];
    std::snprintf(what, sizeof(what), "mission script Data/Script/Missions/%s.lua (%s)",
                  MissionName.Text() != nullptr ? MissionName.Text() : "", event);
    ran = CallScriptFunction(self, args, argCount, state, signature, what);
  }
  // `this` may be taken out of the tree by the event; only locals from here.
  lua_settop(state, top);
  return ran;
}

MissionDeleteGuard::MissionDeleteGuard(Mode mode) : m_mode(mode) { ++g_busyDepth; }

MissionDeleteGuard::~MissionDeleteGuard() {
  // Only the outermost guard flushes. With a parent's Tick at depth 1, a child's Tick at 2 and an
  // event at 3, a mission removed by the event is freed when the count falls from 1 to 0. An
  // outermost guard in another mode leaves the queue for a later flush.
  if (--g_busyDepth == 0 && m_mode == kFree) FlushPendingDeletes();
}

// ---- Tree ---------------------------------------------------------------------------

bool Mission::HoldsChild(const Name& name, const Mission* child) const {
  // Compares addresses and does not read through `child`, so the answer is valid for a child that
  // has already left the tree.
  Mission* const* held = ActiveChildren.Find(name);
  return held != nullptr && *held == child;
}

Mission* Mission::FindChild(const Name& name) const {
  Mission* const* held = ActiveChildren.Find(name);
  return held != nullptr ? *held : nullptr;
}

u32 Mission::GetDepth() const {
  // The root has depth 0, its children 1, their children 2.
  u32 depth = 0;
  for (const Mission* m = m_parent; m != nullptr; m = m->m_parent) ++depth;
  return depth;
}

void Mission::Tick(f32 dt) {
  MissionDeleteGuard busy;
  if (Status == kMS_Unstarted) {
    // The checkpoint hook runs while the status is still kMS_New, and Start runs with kMS_Active.
    // A save written by the hook therefore shows a mission that has not yet received its start
    // event.
    Status = kMS_New;
    if (m_checkpoint != 0 && g_checkpointHook != nullptr) g_checkpointHook();
    Status = kMS_Active;
    Start(false, false);
  }
  // Retired notifications wait until here because one of them may have been retired from its own
  // callback, where deleting it at once would destroy an object still running.
  DeleteNotifications(m_retiredNotifications);

  {
    LocalCopy<MissionNotification*, 128> notifications;
    notifications.Reserve(m_activeNotifications.Count());
    for (MissionNotification* notification : m_activeNotifications) notifications.PushBack(notification);
    // A callback may add or retire notifications, so the walk uses a copy. One added now gets its
    // first update on the next tick. The walk stops once the mission itself has been removed.
    for (u32 i = 0; i < notifications.Count() && m_removed == 0; ++i) {
      // A notification retired by an earlier one's callback stays in the
      // retired list (deleted next tick) and is not updated.
      if (m_activeNotifications.Find(notifications[i]) < 0) continue;
      notifications[i]->Tick(dt);
    }
  }

  // An ended mission leaves its children alone. The parent sees m_ended after this call returns
  // and takes care of the rest.
  if (m_ended != 0) return;
  LocalCopy<ChildEntry, 32> children;
  CopyChildren(ActiveChildren, children);
  for (u32 i = 0; i < children.Count(); ++i) {
    if (m_removed != 0) break;
    Mission* child = children[i].mission;
    const Name& key = children[i].key;
    // Each step below can run script code that removes this child or puts another under its key.
    // The test is therefore repeated after every such step, before the child is used again.
    if (!HoldsChild(key, child)) continue;
    child->Tick(dt);
    if (!HoldsChild(key, child)) continue;
    if (child->m_ended == 0) {
      // A script's "Tick" comes from the parent, after the child's own notifications and children
      // have run, and is left out once the child has ended. The mission at the root gets none from
      // here.
      const ScriptCallArg args[] = {ScriptCallArg::Number(dt)};
      child->CallScriptEvent("Tick", "f", args, 1);
      continue;
    }
    if (child->m_endReason == kMER_Cancelled)
      if (MissionRules* rules = GetCurrentMissionRules()) rules->RequestMissionCheckpointRestart();
    // FinishEnd sends "MissionEnd", so it is left out when the status shows that it has already
    // run.
    if (child->Status != kMS_Ended) child->FinishEnd();
    if (!HoldsChild(key, child)) continue;
    child->Cleanup();
    if (!HoldsChild(key, child)) continue;
    // The entry goes before the mission does, so the table does not keep a pointer to a mission
    // that is queued or freed.
    ActiveChildren.Remove(key);
    DeleteMission(child);
  }
}

void Mission::Start(bool restored, bool wasActive) {
  // The mission's own script hears "MissionStart" before the parent's hears "SubMissionStarted".
  // Tick and Restart hold a guard around this call, which keeps the members readable after a
  // handler removed the mission; m_removed then stops the message to the parent.
  m_startTime = GameWorldSeconds();
  if (m_domain != nullptr) UpdatePathRegions();
  const ScriptCallArg args[] = {ScriptCallArg::Bool(restored), ScriptCallArg::Bool(wasActive)};
  CallScriptEvent("MissionStart", "bb", args, 2);
  if (m_parent != nullptr && m_removed == 0) {
    const ScriptCallArg parentArgs[] = {ScriptCallArg::Text(MissionName.Text() != nullptr ? MissionName.Text() : ""),
                                        ScriptCallArg::Bool(restored), ScriptCallArg::Bool(wasActive)};
    m_parent->CallScriptEvent("SubMissionStarted", "sbb", parentArgs, 3);
  }
}

void Mission::Restart() {
  MissionDeleteGuard busy;
  const bool wasActive = Status == kMS_Active;
  Status = kMS_Active;
  Start(true, wasActive);
  // Copied after Start, so the walk reflects children that the start handler added or removed.
  LocalCopy<ChildEntry, 32> children;
  CopyChildren(ActiveChildren, children);
  // Level missions are restarted before the others. With children A, B and C in table order and
  // only B a level mission, the order is B, A, C.
  for (int pass = 0; pass < 2; ++pass) {
    const bool levelPass = pass == 0;
    for (u32 i = 0; i < children.Count(); ++i) {
      Mission* child = children[i].mission;
      if (m_removed != 0) return;
      if (!HoldsChild(children[i].key, child)) continue;
      if ((child->m_levelMission != 0) == levelPass) child->Restart();
    }
  }
}

void Mission::Complete() {
  // Records the result but does not end the mission; FinishEnd and Cleanup act on the reason
  // later. The reason is set before the event so that the handler already sees it. A mission
  // without a code is not reported to the rules.
  m_endReason = kMER_Completed;
  if (!m_code.IsEmpty())
    if (MissionRules* rules = GetCurrentMissionRules()) rules->MarkMissionCompleted(m_code, m_primary == 0);
  CallScriptEvent("MissionComplete");
}

void Mission::Fail() {
  m_endReason = kMER_Failed;
  CallScriptEvent("MissionFail");
}

void Mission::Cancel() {
  m_endReason = kMER_Cancelled;
  CallScriptEvent("MissionCancel");
}

void Mission::FinishEnd() {
  MissionDeleteGuard busy;
  switch (m_endReason) {
    case kMER_Completed:
      Completed = true;
      break;
    case kMER_Failed:
      if (MissionRules* rules = GetCurrentMissionRules()) rules->RequestLevelCheckpointRestart();
      break;
    case kMER_Interrupted:
      CallScriptEvent("MissionInterrupted");
      break;
    default:
      break;
  }
  CallScriptEvent("MissionEnd");
  // Set only after "MissionEnd" has run, so during that handler the mission does not yet count as
  // ended. m_ended is what the parent's Tick looks for, and Status is the part that is saved.
  m_ended = 1;
  Status = kMS_Ended;
}

void Mission::End(bool notifyParent) {
  MissionDeleteGuard busy;
  FinishEnd();
  // With notifyParent the parent cleans up and removes the mission at once. Without it the mission
  // stays in the table until the parent's next tick, or until the EndChild that called here goes
  // on.
  if (notifyParent && m_parent != nullptr && m_removed == 0) m_parent->EndChild(this);
}

void Mission::EndChild(Mission* child) {
  if (child == nullptr || child->m_removed != 0) return;
  MissionDeleteGuard busy;
  const Name key = child->MissionName;
  // Passing false keeps End from calling back into this method. End and Cleanup both run scripts
  // that may remove the child by another route, hence the test of m_removed after each.
  if (child->Status != kMS_Ended) child->End(false);
  if (child->m_removed != 0) return;
  child->Cleanup();
  if (child->m_removed != 0) return;
  // The key alone is not enough: a handler may have put a different mission under the same name,
  // and that one must stay.
  if (HoldsChild(key, child)) ActiveChildren.Remove(key);
  DeleteMission(child);
}

void Mission::InterruptChildren() {
  MissionDeleteGuard busy;
  LocalCopy<ChildEntry, 32> children;
  CopyChildren(ActiveChildren, children);
  for (u32 i = 0; i < children.Count(); ++i)
    if (HoldsChild(children[i].key, children[i].mission)) EndChild(children[i].mission);
}

void Mission::Cleanup() {
  MissionDeleteGuard busy;
  // The children end first, while this mission still has its script and domain, so their
  // "SubMission..." events reach a parent that is still intact.
  InterruptChildren();
  RemoveAllNotifications();
  if (m_parent != nullptr) {
    switch (m_endReason) {
      case kMER_Failed:
        SendNamed(m_parent, "SubMissionFail", MissionName);
        break;
      case kMER_Completed:
        SendNamed(m_parent, "SubMissionComplete", MissionName);
        break;
      case kMER_Cancelled:
        SendNamed(m_parent, "SubMissionCancel", MissionName);
        break;
      default:
        SendNamed(m_parent, "SubMissionInterrupted", MissionName);
        break;
    }
  }
  // The mission is still in its parent's table here with Completed set. If a tree in this state is
  // restored, RestoreState drops the completed child instead of bringing it back.
  if (!m_code.IsEmpty() && Completed && g_checkpointHook != nullptr) g_checkpointHook();
  if (Type_ == MissionType::kMT_Fixed) {
    if (TileManager* tiles = GameWorldTiles()) {
      // Leaving mode 0 preloads every tile's objects first (SetMode).
      if (tiles->GetMode() != 1) tiles->SetMode(1);
    }
  }
  if (m_domain != nullptr) {
    if (SceneGraph* scene = SceneGraph::Get()) {
      scene->GetTargets().SetAlphaFadeout(false);
      scene->GetTargets().RaiseHold(0.3f);
    }
    // The pointer is cleared so that neither the destructor nor another Cleanup releases the
    // domain a second time. CommitPathRegions needs only the stored regions and can run after the
    // release.
    m_domain->Release();
    m_domain = nullptr;
    CommitPathRegions();
  }
  ReleaseResources(this);
  OnCleanupEnd();
  m_ended = 0;
}

void Mission::ResetEndReasons() {
  // kMER_Interrupted doubles as "no result yet": the searches below treat a mission with this
  // reason as still open. Resetting the whole branch makes its missions count as open again.
  m_endReason = kMER_Interrupted;
  for (u32 i = 0; i < ActiveChildren.Capacity(); ++i)
    if (ActiveChildren.IsUsed(i)) ActiveChildren.ValueAt(i)->ResetEndReasons();
}

void Mission::RestoreState() {
  MissionDeleteGuard busy;
  // The save holds only the contact's name. If no entity of that name exists now, m_contact is
  // left as it was.
  if (!MissionContactName.IsEmpty())
    if (SimulationManager* simulation = SimulationManager::Get())
      if (Entity* contact = simulation->FindEntityByName(MissionContactName)) m_contact.Assign(contact);
  if (const MissionData* data = GetMissionData(m_data)) {
    // A mission makes its own domain before it restores its children, so each child finds a parent
    // domain to attach to. A domain that already exists is kept.
    if (m_domain == nullptr) {
      m_domain = new Domain(data->MissionName);
      if (Domain* parentDomain = GetParentDomain(this)) m_domain->SetParent(parentDomain);
    }
    InstantiateObjects(this);
    OnCreated();
    for (u32 i = 0; i < LoadedSets.Capacity(); ++i)
      if (LoadedSets.IsUsed(i)) RespawnSet(this, LoadedSets.KeyAt(i), LoadedSets.ValueAt(i));
  }
  LoadScriptClumps(this);
  LocalCopy<ChildEntry, 32> children;
  CopyChildren(ActiveChildren, children);
  for (u32 i = 0; i < children.Count(); ++i) {
    Mission* child = children[i].mission;
    if (!HoldsChild(children[i].key, child)) continue;
    // A completed child has nothing left to restore. It is removed from the table first and then
    // deleted.
    if (child->Completed) {
      ActiveChildren.Remove(children[i].key);
      DeleteMission(child);
    } else {
      child->RestoreState();
    }
  }
}

void Mission::SetContact(Entity* entity) {
  if (entity != nullptr) {
    // Both forms are kept together: the reference for use now, the name because it is the part
    // that is saved and lets RestoreState find the entity again.
    m_contact.Assign(entity);
    MissionContactName = entity->GetName();
  } else {
    m_contact.Release();
    MissionContactName = Name();
  }
}

// ---- Notifications ------------------------------------------------------------------

void Mission::AddNotification(MissionNotification* notification) {
  // From here the mission owns the notification and deletes it, either on a tick after it was
  // retired or in the destructor.
  if (notification != nullptr) m_activeNotifications.PushBack(notification);
}

void Mission::RemoveNotification(const void* notification) {
  if (notification == nullptr) return;
  // An address that is not in the active list is ignored without being read, which covers stale
  // pointers from scripts and notifications already retired. The object only changes lists here
  // and is deleted later.
  const s32 active = FindNotification(m_activeNotifications, notification);
  if (active < 0) return;
  MissionNotification* held = m_activeNotifications[u32(active)];
  m_activeNotifications.RemoveAt(u32(active));
  m_retiredNotifications.PushBack(held);
}

bool Mission::HasActiveNotification(const void* notification) const {
  return notification != nullptr && FindNotification(m_activeNotifications, notification) >= 0;
}

// Ends because each call takes the first entry out of the active list. The notifications then sit
// in the retired list until the next tick or the destructor.
void Mission::RemoveAllNotifications() {
  while (m_activeNotifications.Count() > 0) RemoveNotification(m_activeNotifications[0]);
}

// ---- Objectives -------------------------------------------------------------------------

void Mission::AddObjective(RsRef<VividObjective> objective) {
  const VividObjective* loaded = GetVividObjective(objective);
  if (loaded == nullptr) return;
  // The alias is the key and the first objective with it stays; a second one is ignored rather
  // than replacing it. One whose resource is not loaded has no alias to file it under and is not
  // added.
  if (CurrentObjectives.Find(loaded->ObjectiveAlias) != nullptr) return;
  CurrentObjectives.Set(loaded->ObjectiveAlias, objective);
}

bool Mission::HasObjective(const Name& alias) const { return CurrentObjectives.Find(alias) != nullptr; }

void Mission::CollectObjectives(Array<const VividObjective*>& out) const {
  // Checked objectives come before unchecked ones, each group in table order. With A unchecked, B
  // checked and C unchecked the result is B, A, C. They are appended, so entries already in `out`
  // stay.
  for (int pass = 0; pass < 2; ++pass) {
    const bool checked = pass == 0;
    for (u32 i = 0; i < CurrentObjectives.Capacity(); ++i) {
      if (!CurrentObjectives.IsUsed(i)) continue;
      const VividObjective* objective = GetVividObjective(CurrentObjectives.ValueAt(i));
      if (objective != nullptr && objective->bChecked == checked) out.PushBack(objective);
    }
  }
}

// ---- Searches -------------------------------------------------------------------------------

RsRef<MissionData> Mission::LoadMissionDataByName(const Name& name) {
  // Tries up to three paths. "Docks/Intro" is looked for as "Missions/Campaign/Docks/Intro", then
  // "Missions/Campaign/Intro", then "Missions/Docks/Intro". Only the first part is cut off, so
  // "A/B/C" gives "Missions/Campaign/B/C" in the second step. The result may be invalid, which
  // callers treat as a mission without data.
  const char* text = name.Text();
  if (text == nullptr || text[0] == '\0') return RsRef<MissionData>();
  char path[260];
  int length = std::snprintf(path, sizeof(path), "Missions/Campaign/%s", text);
  if (length > 0 && length < int(sizeof(path))) {
    const RsRef<MissionData> found = FindMissionDataRef(path);
    if (found.IsValid()) return found;
  }
  if (const char* slash = std::strchr(text, '/')) {
    length = std::snprintf(path, sizeof(path), "Missions/Campaign/%s", slash + 1);
    if (length > 0 && length < int(sizeof(path))) {
      const RsRef<MissionData> found = FindMissionDataRef(path);
      if (found.IsValid()) return found;
    }
  }
  length = std::snprintf(path, sizeof(path), "Missions/%s", text);
  if (length > 0 && length < int(sizeof(path))) return FindMissionDataRef(path);
  return RsRef<MissionData>();
}

Mission* Mission::CreateChildMission(Mission* parent, const Name& name, const char* title, const char* description,
                                     Entity* contact) {
  MissionRules* rules = GetCurrentMissionRules();
  if (rules == nullptr || parent == nullptr || parent->m_removed != 0) return nullptr;
  // A second mission of a name would replace the entry and leak the first.
  if (parent->FindChild(name) != nullptr) return nullptr;
  const RsRef<MissionData> data = LoadMissionDataByName(name);
  Domain* domain = nullptr;
  if (const MissionData* loaded = GetMissionData(data)) {
    // A parent may have one fixed child at a time. This is tested before the domain is created, so
    // there is nothing to undo on refusal.
    if (loaded->Type_ == MissionType::kMT_Fixed && HasFixedChild(parent)) return nullptr;
    domain = new Domain(loaded->MissionName);
    if (Domain* parentDomain = NearestDomain(parent)) domain->SetParent(parentDomain);
  }
  Mission* mission = rules->CreateMission(parent, name, domain, data, contact);
  if (mission == nullptr) {
    // Without a mission to take it over, the new domain would have no owner left.
    if (domain != nullptr) domain->Release();
    return nullptr;
  }
  if (title != nullptr) mission->TitleLineCode = Name::Intern(title, kNAME_Copy);
  if (description != nullptr) mission->DescriptionLineCode = Name::Intern(description, kNAME_Copy);
  // The mission is filed only once it is built, so its constructor cannot find it through the
  // parent. It is not started here: the parent's tick does that. If the parent is walking its
  // children right now, its copy lacks the new one, which waits for the next tick.
  parent->ActiveChildren.Set(name, mission);
  return mission;
}

Mission* Mission::FindMissionByName(Mission* root, const Name& name) {
  if (root == nullptr) return nullptr;
  if (root->MissionName == name) return root;
  // A direct child is found by its key before any branch is searched, so it wins over a deeper
  // mission of the same name. After that the branches are searched depth first, in table order.
  if (Mission* child = root->FindChild(name)) return child;
  for (u32 i = 0; i < root->ActiveChildren.Capacity(); ++i)
    if (root->ActiveChildren.IsUsed(i))
      if (Mission* found = FindMissionByName(root->ActiveChildren.ValueAt(i), name)) return found;
  return nullptr;
}

Mission* Mission::FindMissionByCode(Mission* root, const Name& code) {
  if (root == nullptr) return nullptr;
  if (root->m_code == code) return root;
  if (Mission* child = root->FindChild(code)) return child;
  for (u32 i = 0; i < root->ActiveChildren.Capacity(); ++i)
    if (root->ActiveChildren.IsUsed(i))
      if (Mission* found = FindMissionByCode(root->ActiveChildren.ValueAt(i), code)) return found;
  return nullptr;
}

Mission* Mission::FindGoMission(Mission* root) {
  if (root == nullptr) return nullptr;
  for (u32 i = 0; i < root->ActiveChildren.Capacity(); ++i) {
    if (!root->ActiveChildren.IsUsed(i)) continue;
    Mission* child = root->ActiveChildren.ValueAt(i);
    if (child->m_goMission != 0 && child->m_endReason == kMER_Interrupted) return child;
  }
  return nullptr;
}

Mission* Mission::FindExclusiveMission(Mission* root) {
  if (root == nullptr) return nullptr;
  for (u32 i = 0; i < root->ActiveChildren.Capacity(); ++i) {
    if (!root->ActiveChildren.IsUsed(i)) continue;
    Mission* child = root->ActiveChildren.ValueAt(i);
    // Looks for a direct child with no result yet that is neither a go mission nor persistent.
    // Deeper missions are not considered.
    if (child->m_goMission == 0 && child->m_persistent == 0 && child->m_endReason == kMER_Interrupted) return child;
  }
  return nullptr;
}

Mission* Mission::FindActiveMission(Mission* mission) {
  if (mission == nullptr) return nullptr;
  for (u32 i = 0; i < mission->ActiveChildren.Capacity(); ++i) {
    if (!mission->ActiveChildren.IsUsed(i)) continue;
    Mission* child = mission->ActiveChildren.ValueAt(i);
    // An ended mission waiting for its parent's tick is no longer active,
    // whatever its reason.
    if (child->m_endReason != kMER_Interrupted || child->Status == kMS_Ended || child->Optional) continue;
    // This looks at the child and all its ancestors, so below a persistent mission no child
    // qualifies and the search gives null.
    if (IsPersistentUp(child)) continue;
    // The first child that qualifies decides the result, and its later siblings are not examined.
    // The deepest open mission of that branch is returned, or the child itself if nothing below it
    // qualifies.
    Mission* deeper = FindActiveMission(child);
    return deeper != nullptr ? deeper : child;
  }
  return nullptr;
}

bool Mission::IsPersistentUp(const Mission* mission) {
  for (const Mission* m = mission; m != nullptr; m = m->m_parent)
    if (m->m_persistent != 0) return true;
  return false;
}

Domain* Mission::GetParentDomain(const Mission* mission) {
  return mission != nullptr ? NearestDomain(mission->m_parent) : nullptr;
}

void Mission::CollectCodedChildren(Mission* mission, Array<Mission*>& out) {
  if (mission == nullptr) return;
  for (u32 i = 0; i < mission->ActiveChildren.Capacity(); ++i) {
    if (!mission->ActiveChildren.IsUsed(i)) continue;
    Mission* child = mission->ActiveChildren.ValueAt(i);
    if (!child->m_code.IsEmpty() && child->m_endReason == kMER_Interrupted) out.PushBack(child);
  }
}

// ---- Path regions ---------------------------------------------------------------------------

void Mission::UpdatePathRegions() {
  // A missing or empty domain leaves the stored regions as they were; they are replaced only when
  // new ones can be computed. They are kept because CommitPathRegions needs them after the domain
  // is gone.
  if (AreNavigationUpdatesSuspended() || m_domain == nullptr || m_domain->GetEntityCount() == 0) return;
  m_pathRegions.SetCount(0);
  if (ComputePathRegions(m_domain, m_pathRegions) > 0) HighLevelGraph::UpdatePathRegions(m_pathRegions);
}

void Mission::CommitPathRegions() {
  if (m_pathRegions.Count() == 0) return;
  MissionRules* rules = GetCurrentMissionRules();
  // While no level is running the regions are not handed on, and they stay in the list.
  if (rules == nullptr || !rules->IsLevelRunning()) return;
  AppendPendingPathRegions(m_pathRegions);
  m_pathRegions.SetCount(0);
}

void Mission::RefreshPathRegions() {
  if (Status == kMS_Active && m_pathRegions.Count() > 0) {
    // Emptied here as well because UpdatePathRegions may return before it clears the list, and old
    // regions must not outlast the refresh. Only missions that had regions before are computed
    // again.
    m_pathRegions.SetCount(0);
    UpdatePathRegions();
  }
  for (u32 i = 0; i < ActiveChildren.Capacity(); ++i)
    if (ActiveChildren.IsUsed(i)) ActiveChildren.ValueAt(i)->RefreshPathRegions();
}

// ---- Script look-up ------------------------------------------------------------------------

Mission* ScriptToMission(lua_State* state, int index) {
  if (state == nullptr || !lua_istable(state, index)) return nullptr;
  lua_pushstring(state, "__cpp_ref");
  // Pushing the key moved the table one place down, so index -1 is now -2. Positive indices and
  // pseudo-indices do not shift. The raw read keeps a metatable from supplying the pointer of some
  // other table.
  lua_rawget(state, index < 0 && index > LUA_REGISTRYINDEX ? index - 1 : index);
  void* pointer = lua_type(state, -1) == LUA_TLIGHTUSERDATA ? lua_touserdata(state, -1) : nullptr;
  lua_pop(state, 1);
  if (pointer == nullptr) return nullptr;
  Mission* mission = static_cast<Mission*>(pointer);
  // The address is looked up in the live list before anything reads through it, so a pointer to a
  // mission that is deleted or waiting for deletion gives null.
  return LiveMissions().Find(mission) >= 0 ? mission : nullptr;
}

Name MissionArgName(lua_State* state, int index) {
  return Name::Intern(LuaToStringOrEmpty(index, state), kNAME_Copy);
}

Entity* MissionArgEntity(lua_State* state, int index) {
  return static_cast<Entity*>(LuaToEntity(index, state, Entity::GetStaticType()));
}

// A missing argument or one that is not a number gives 0, while a numeric string is converted.
f32 MissionArgFloat(lua_State* state, int index) { return f32(lua_tonumber(state, index)); }

int ReturnMission(lua_State* state, Mission* mission) {
  if (mission == nullptr) return 0;
  if (!mission->PushScriptTable(state)) {
    // PushScriptTable left a nil on failure. It is popped so that the script receives no result,
    // the same as for a null mission.
    lua_pop(state, 1);
    return 0;
  }
  return 1;
}
