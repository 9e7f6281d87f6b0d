/*
 * Makes MissionData a loadable text resource and turns a mission's data into spawned objects and
 * preloaded clumps. RegisterMissionDataType has to run first, since a path resolves to a handle
 * only once the descriptor has a type index; GetMissionData then loads the object behind the
 * handle, blocking. InstantiateObjects spawns the base objects into the mission's own domain,
 * while LoadMissionDataState exchanges the object sets, each in a domain of its own, as phases
 * change. The state lives in the Mission: its clump tables hold one reference per entry, taken
 * when the clump is preloaded and given back through DropClump, for all of them at the latest in
 * ReleaseResources.
 */
#include "game/mission/mission_data.h"

extern "C" {
#include <lua.h>
}

#include <cstdio>

#include "app/script/script_host.h"
#include "game/mission/settled_table.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/entity/co_transform.h"
#include "object/reflection/container_kinds.h"
#include "object/reflection/enum_kinds.h"
#include "object/reflection/object_text.h"
#include "object/reflection/typed_attribute.h"
#include "object/simulation/simulation_manager.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/reference_value_kinds.h"
#include "resource/clumps/clump.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/instances/rs_loading.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_object_manager.h"
#include "resource/types/rs_type_descriptor.h"
#include "world/level/placed_objects.h"
#include "world/objects/object_data.h"
#include "world/tiles/tile_manager.h"

void CallMissionLoadingScreenHook(bool show);

namespace {

// MissionData objects are RTTI objects: the manager makes them as such.
class MissionDataManager : public RsObjectManager<MissionData> {};

MissionDataManager g_missionDataManager;

// The size the data was built for (an object header, names, references,
// the type, the flag and three tables): it seeds the type hash of the
// data's resource names, so it never follows sizeof.
constexpr u32 kMissionDataObjectSize = 128;

RsTypeDescriptor g_missionDataDescriptor{"MissionData",
                                         "MisDt",
                                         "Mission",
                                         kMissionDataObjectSize,
                                         kRSC_World,
                                         kRSF_ReaderCreates,
                                         0,
                                         kRSK_Text,
                                         &g_missionDataManager};

// The strings are the names used in the data's text, so renaming one cuts off existing data, while
// the members may be renamed freely. A new table attribute also needs its SettleReadTable call in
// ReadExtraData.
void MissionDataAttributeTable(Array<Attribute*>& list) {
  using D = MissionData;
  AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<Name>(KW_ATTRIBUTE_OFFSET(D, MissionName), "MissionName"));
  AddAttribute(list, new (kMEMTAG_Attribute)
                         ReferenceAttribute<Name>(KW_ATTRIBUTE_OFFSET(D, MissionFocusName), "MissionFocusName"));
  AddAttribute(list, new (kMEMTAG_Attribute)
                         ReferenceAttribute<RsRef<ObjectData>>(KW_ATTRIBUTE_OFFSET(D, MissionObjects), "MissionObjects"));
  AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<MissionType>(KW_ATTRIBUTE_OFFSET(D, Type_), "MissionType"));
  AddAttribute(list, new (kMEMTAG_Attribute)
                         ReferenceAttribute<HashTable<Name, vec3>>(KW_ATTRIBUTE_OFFSET(D, ObjectOffsets), "ObjectOffsets"));
  AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<HashTable<Name, RsRef<ObjectData>>>(
                         KW_ATTRIBUTE_OFFSET(D, ObjectSets), "ObjectSets"));
  AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<HashTable<Name, Array<Name>>>(
                         KW_ATTRIBUTE_OFFSET(D, PhaseAliases), "PhaseAliases"));
}

void WriteMissionDataText(const void* object, OutputDataStream& stream) {
  if (object == nullptr) {
    stream.WriteNull();
    return;
  }
  WriteObjectText(stream, const_cast<MissionData*>(static_cast<const MissionData*>(object)), 0x4);
}

// Reads into *object when there is one; otherwise a null in the text leaves it null and anything
// else makes a new object. The null test is made only in the second case.
void ReadMissionDataText(void** object, InputDataStream& stream) {
  // A void pointer must be cast back to MissionData first; only from there may it convert to the
  // base class.
  RTTIObject* target = static_cast<MissionData*>(*object);
  if (target == nullptr) {
    if (stream.ReadNull()) return;
    void* made = g_missionDataManager.CreateObject(&g_missionDataDescriptor);
    if (made == nullptr) {
      // Without an object the value is still consumed, so the stream stands at whatever follows
      // it.
      stream.SkipValue();
      return;
    }
    target = static_cast<MissionData*>(made);
    *object = made;
  }
  ReadObjectText(stream, target);
}

TileManager* GameTileManager() {
  SimulationManager* simulation = SimulationManager::Get();
  return simulation != nullptr ? static_cast<TileManager*>(simulation->GetGameWorldTileManager()) : nullptr;
}

ObjectData* LoadObjectDataBlocking(RsRef<ObjectData> handle) {
  if (!handle.IsValid()) return nullptr;
  return GetObjectData(handle);
}

// A clump of a resource's dependencies, referenced once and asked to load.
Clump* MakePreloadedClump(s32 handle) {
  Clump* clump = Clump::CreateFromRef(handle);
  if (clump == nullptr) return nullptr;
  // This is the reference that DropClump gives back; every clump kept in a mission's tables relies
  // on the pair.
  Clump::AdjustReference(1, clump);
  Clump::PreloadFiltered(clump, 1);
  return clump;
}

// Gives up the reference before deleting. The caller's pointer is dead afterwards, so its table
// entry or member has to be replaced, removed or nulled.
void DropClump(Clump* clump) {
  if (clump == nullptr) return;
  Clump::AdjustReference(-1, clump);
  Clump::Delete(clump);
}

// Spawns an object data's placed objects and occluders into `domain` at
// `offset`; the references to the spawned entities are let go at once.
void SpawnObjectData(const ObjectData& data, Domain* domain, const vec3& offset) {
  Array<EntityRef> spawned(kMEMTAG_Gameplay);
  SpawnPlacedObjects(data.prototypes, offset, domain, WORLD_Game, &spawned);
  SpawnOccluders(WORLD_Game, data.occluders, offset, domain, &spawned);
}

vec3 SetOffset(const MissionData& data, const Name& set) {
  // A set without an entry in ObjectOffsets is placed with no offset of its own.
  const vec3* offset = data.ObjectOffsets.Find(set);
  return offset != nullptr ? *offset : vec3(0, 0, 0);
}

// Makes the domain of a set, spawns the set into it at its offset plus
// `position`; null when the set's object data does not load.
Domain* SpawnSet(const MissionData& data, const Name& set, const vec3& position, Domain* domain) {
  const RsRef<ObjectData>* reference = data.ObjectSets.Find(set);
  ObjectData* objects = reference != nullptr ? LoadObjectDataBlocking(*reference) : nullptr;
  if (objects == nullptr) return nullptr;
  // A domain is made only once the object data has loaded, so a failure leaves none to free. The
  // offset and position add up: a set offset of (10, 0, 0) with position (0, 0, 5) spawns at (10,
  // 0, 5).
  if (domain == nullptr) domain = new Domain(set);
  SpawnObjectData(*objects, domain, SetOffset(data, set) + position);
  return domain;
}

void PreloadSetClump(Mission* mission, const MissionData& data, const Name& set) {
  const RsRef<ObjectData>* reference = data.ObjectSets.Find(set);
  if (reference == nullptr) return;
  // The new clump is referenced before the old one is dropped and its entry replaced. If none can
  // be made, the old entry stays as it was.
  if (Clump* clump = MakePreloadedClump(reference->Handle())) {
    if (Clump** old = mission->GetSetClumps().Find(set)) DropClump(*old);
    mission->GetSetClumps().Set(set, clump);
  }
}

}  // namespace

// ---- Type -------------------------------------------------------------------------

MissionData::MissionData() { Type = GetStaticType(); }
void MissionData::ReadExtraData(InputDataStream& stream) {
  // The tables must be filled from the stream before they are settled, and settled before the
  // alias lists are walked below.
  ReadRemainingAttributes(stream, AttributeBase(), *GetAttributes());
  SettleReadTable(ObjectOffsets);
  SettleReadTable(ObjectSets);
  SettleReadTable(PhaseAliases);
  // An empty name in an alias list (", ]" in the text) names no set, and a
  // last one would not survive being written and read again: all go.
  for (u32 i = 0; i < PhaseAliases.Capacity(); ++i) {
    if (!PhaseAliases.IsUsed(i)) continue;
    Array<Name>& sets = PhaseAliases.ValueAt(i);
    // Walks backwards so that a removal cannot disturb an index still to be visited. For [A,
    // empty, B] it keeps index 2, removes index 1 and keeps index 0; an empty list never enters
    // the loop.
    for (u32 j = sets.Count(); j-- > 0;)
      if (sets[j].IsEmpty()) sets.RemoveAt(j);
  }
}

MissionData::~MissionData() = default;

RTTIType* MissionData::GetStaticType() {
  static RTTIType* const s_type = [] {
    RegisterMissionEnums();
    return StaticTypeRecord<MissionData>(&RTTIObject::GetStaticType, &ClassFactory<MissionData>,
                                         &MissionData::GetAttributes, kMEMTAG_GameRsrc);
  }();
  return s_type;
}

Array<Attribute*>* MissionData::GetAttributes() {
  return ClassAttributeList<MissionData, RTTIObject>(&MissionDataAttributeTable);
}

RsTypeDescriptor* RsTypeOf<MissionData>::Descriptor() { return &g_missionDataDescriptor; }

void RegisterMissionDataType() {
  static bool registered = false;
  if (registered) return;
  // Set before the calls below, so a nested call returns at once. The flag is a plain bool, which
  // is enough because registration happens before any thread starts.
  registered = true;
  RegisterObjectDataType();
  MissionData::GetStaticType();
  MissionData::GetAttributes();
  Rs_DescriptorRegistry::Register(&g_missionDataDescriptor, &MissionData::GetAttributes, &WriteMissionDataText,
                                  &ReadMissionDataText);
}

RsRef<MissionData> FindMissionDataRef(const char* path) {
  // An empty path, or a call before the type is registered, gives the invalid reference instead of
  // a look-up.
  if (path == nullptr || path[0] == '\0' || g_missionDataDescriptor.TypeIndex == kRsNoType)
    return RsRef<MissionData>();
  return RsRef<MissionData>(ResolveResourceIdLocked(path, &g_missionDataDescriptor));
}

MissionData* GetMissionData(RsRef<MissionData> data) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  // The row is checked against the table before it is used: with 100 rows only 0 to 99 pass. The
  // load below has blocking priority, so the caller may wait here.
  if (!data.IsValid() || table == nullptr || data.Row() >= table->GetRowCount()) return nullptr;
  return static_cast<MissionData*>(
      GetResourceInstance(table, data.Row(), &g_missionDataDescriptor, kRsPriority_Blocking, false, true, false));
}

// ---- Objects ----------------------------------------------------------------------

void InstantiateObjects(Mission* mission) {
  if (mission == nullptr) return;
  MissionData* data = GetMissionData(mission->GetData());
  TileManager* tiles = GameTileManager();
  if (data == nullptr || tiles == nullptr) return;
  // A fixed mission moves the tile manager before anything is spawned. A focus entity with a
  // transform gives the position; one without a transform changes nothing. A focus name that finds
  // no entity resets to the origin only if it is Skirmish_MissionOrigin, and an empty focus name
  // only for the mission named SkirmishMission.
  if (mission->GetMissionType() == MissionType::kMT_Fixed) {
    static const Name kSkirmishOrigin = Name::Intern("Skirmish_MissionOrigin", kNAME_Static);
    static const Name kSkirmishMission = Name::Intern("SkirmishMission", kNAME_Static);
    if (!data->MissionFocusName.IsEmpty()) {
      SimulationManager* simulation = SimulationManager::Get();
      Entity* focus = simulation != nullptr ? simulation->FindEntityByName(data->MissionFocusName) : nullptr;
      CoTransform* transform = focus != nullptr ? focus->GetComponent<CoTransform>() : nullptr;
      if (transform != nullptr)
        tiles->ResetAt(transform->GetWorldPosition());
      else if (focus == nullptr && data->MissionFocusName == kSkirmishOrigin)
        tiles->ResetAt(vec3(0, 0, 0));
    } else if (mission->GetName() == kSkirmishMission) {
      tiles->ResetAt(vec3(0, 0, 0));
    }
  }
  if (!data->MissionObjects.IsValid()) return;
  Clump*& objectsClump = mission->ObjectsClump();
  // An existing clump is kept, so a repeated call takes no second reference.
  if (objectsClump == nullptr) objectsClump = MakePreloadedClump(data->MissionObjects.Handle());
  ObjectData* objects = LoadObjectDataBlocking(data->MissionObjects);
  if (objects == nullptr) return;
  // Called only after the object data has loaded, so a mission whose objects fail to load brings
  // up no loading screen.
  if (!mission->HasNoLoadingScreen()) CallMissionLoadingScreenHook(true);
  // These objects go into the mission's own domain, which is not in LoadedSets, so phase changes
  // leave them alone.
  SpawnObjectData(*objects, mission->GetDomain(), vec3(0, 0, 0));
}

void LoadMissionDataState(const Name& stateName, Mission* mission, const vec3& position) {
  // The nearest mission upwards that has data owns the sets. A child without data therefore
  // changes the sets of its ancestor.
  Mission* owner = mission;
  while (owner != nullptr && !owner->GetData().IsValid()) owner = owner->GetParent();
  if (owner == nullptr) return;
  MissionData* data = GetMissionData(owner->GetData());
  if (data == nullptr) return;
  HashTable<Name, Domain*>& loaded = owner->GetLoadedSets();
  HashTable<Name, Clump*>& clumps = owner->GetSetClumps();
  const Array<Name>* phase = data->PhaseAliases.Find(stateName);
  // A name that is no phase changes nothing, except the empty name, which unloads every set. There
  // the domains are deleted before the clumps holding their resources are dropped.
  if (phase == nullptr) {
    if (!stateName.IsEmpty()) return;
    for (u32 i = 0; i < loaded.Capacity(); ++i)
      if (loaded.IsUsed(i)) delete loaded.ValueAt(i);
    loaded.Clear();
    for (u32 i = 0; i < clumps.Capacity(); ++i)
      if (clumps.IsUsed(i)) DropClump(clumps.ValueAt(i));
    clumps.Clear();
    return;
  }
  // The names are gathered first because removing entries during the walk would change the table
  // under it. With A and B loaded and a phase listing B, C, C, unload becomes [A] and fresh
  // becomes [C]; B keeps its domain and its objects as they are.
  Array<Name> unload(kMEMTAG_Gameplay);
  for (u32 i = 0; i < loaded.Capacity(); ++i)
    if (loaded.IsUsed(i) && phase->Find(loaded.KeyAt(i)) < 0) unload.PushBack(loaded.KeyAt(i));
  Array<Name> fresh(kMEMTAG_Gameplay);
  for (const Name& set : *phase)
    if (loaded.Find(set) == nullptr && data->ObjectSets.Find(set) != nullptr && fresh.Find(set) < 0)
      fresh.PushBack(set);
  // New clumps are referenced before old ones are dropped, so a resource used by both an old and a
  // new set stays held throughout the change.
  for (const Name& set : fresh) PreloadSetClump(owner, *data, set);
  for (const Name& set : unload) {
    if (Domain** domain = loaded.Find(set)) delete *domain;
    loaded.Remove(set);
    if (Clump** clump = clumps.Find(set)) DropClump(*clump);
    clumps.Remove(set);
  }
  // Only a set that really spawned is entered, so one that failed counts as not loaded and is
  // tried again at the next request.
  for (const Name& set : fresh)
    if (Domain* domain = SpawnSet(*data, set, position, nullptr)) loaded.Set(set, domain);
}

void RespawnSet(Mission* mission, const Name& setName, Domain* domain) {
  if (mission == nullptr || domain == nullptr) return;
  // The domain belongs to the caller and is renamed even when the data has no such set. Unlike
  // LoadMissionDataState this looks only at the mission's own data, and it does not enter the
  // domain in LoadedSets.
  domain->SetName(setName);
  MissionData* data = GetMissionData(mission->GetData());
  if (data == nullptr || data->ObjectSets.Find(setName) == nullptr) return;
  PreloadSetClump(mission, *data, setName);
  SpawnSet(*data, setName, vec3(0, 0, 0), domain);
}

// ---- Clumps -----------------------------------------------------------------------

void LoadScriptClumps(Mission* mission) {
  if (mission == nullptr) return;
  // The clump is kept by the nearest mission upwards with a domain, under this mission's name, so
  // it lives until that keeper releases its resources or the entry is replaced.
  Mission* keeper = mission;
  while (keeper != nullptr && keeper->GetDomain() == nullptr) keeper = keeper->GetParent();
  const char* name = mission->GetName().Text();
  if (keeper == nullptr || name == nullptr || name[0] == '\0') return;
  char path[260];
  int length = std::snprintf(path, sizeof(path), "Missions/%s.lua", name);
  // A path that was cut off is refused. "Missions/" and ".lua" take 13 characters, which leaves
  // 246 for the name.
  if (length < 0 || length >= int(sizeof(path))) return;
  Clump* clump = Clump::CreateByName(path);
  lua_State* state = GetCurrentScriptState();
  if (state != nullptr && mission->GetTableReference() >= 0) {
    const int top = lua_gettop(state);
    mission->PushScriptTable(state);
    lua_getfield(state, -1, "Parent");
    // Follows the script table's Parent chain to add the clump of each ancestor's script. Each
    // round replaces the table on top of the stack by its own Parent, so the height stays
    // constant, and the first Parent that is no table ends the walk.
    while (lua_istable(state, -1)) {
      lua_getfield(state, -1, "Type");
      const char* type = lua_type(state, -1) == LUA_TSTRING ? lua_tostring(state, -1) : nullptr;
      if (type != nullptr && type[0] != '\0') {
        char converted[260];
        // Lua owns the string, so the dots are replaced in a copy: "Missions.Base" gives
        // "Missions/Base.lua". A longer Type is cut to 259 characters, which with ".lua" makes 263
        // and fails the length test below.
        std::snprintf(converted, sizeof(converted), "%s", type);
        for (char* c = converted; *c != '\0'; ++c)
          if (*c == '.') *c = '/';
        length = std::snprintf(path, sizeof(path), "%s.lua", converted);
        Clump* found = length > 0 && length < int(sizeof(path)) ? Clump::CreateByName(path) : nullptr;
        if (found != nullptr) {
          // A mission without a clump of its own gets an empty one to collect its ancestors'
          // clumps. Each found clump is only a source for AddClump and is deleted straight after.
          if (clump == nullptr) clump = Clump::CreateNamed(name);
          if (clump != nullptr) Clump::AddClump(found, clump);
          Clump::Delete(found);
        }
      }
      lua_pop(state, 1);
      lua_getfield(state, -1, "Parent");
      lua_remove(state, -2);
    }
    lua_settop(state, top);
  }
  if (clump == nullptr) return;
  Clump::AdjustReference(1, clump);
  Clump::PreloadFiltered(clump, 1);
  HashTable<Name, Clump*>& clumps = keeper->GetScriptClumps();
  // The replaced clump is dropped only after the new one is referenced, and the entry is
  // overwritten at once, so no dead pointer stays in the table.
  if (Clump** old = clumps.Find(mission->GetName())) DropClump(*old);
  clumps.Set(mission->GetName(), clump);
}

void PreloadCutsceneClump(Mission* mission, Clump* clump) {
  if (mission == nullptr || clump == nullptr) return;
  // From here the mission owns the clump: ReleaseResources gives back this reference and deletes
  // it, so the caller must not.
  Clump::AdjustReference(1, clump);
  Clump::PreloadFiltered(clump, 1);
  mission->GetCutsceneClumps().PushBack(clump);
}

void ReleaseResources(Mission* mission) {
  if (mission == nullptr) return;
  // Each pointer is nulled or its container emptied after the drop, so a second call finds nothing
  // to release. The domains in LoadedSets are not touched here.
  DropClump(mission->ObjectsClump());
  mission->ObjectsClump() = nullptr;
  for (HashTable<Name, Clump*>* table : {&mission->GetScriptClumps(), &mission->GetSetClumps()}) {
    for (u32 i = 0; i < table->Capacity(); ++i)
      if (table->IsUsed(i)) DropClump(table->ValueAt(i));
    table->Clear();
  }
  for (Clump* clump : mission->GetCutsceneClumps()) DropClump(clump);
  mission->GetCutsceneClumps().SetCount(0);
}
