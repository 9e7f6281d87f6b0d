/*
 * Turns a stored level description into a form the running game can query. The attribute table
 * names the members that the object text reads and writes; once the text is read, BuildAggregates
 * copies the tiles' data into per-cell tables and measures the grid's extent, with WasCached
 * deciding whether that work is still to be done. The lookups and the iterator then work on those
 * aggregate tables and on PodScopes, without loading anything. The rest connects the class to the
 * resource system: one descriptor, shared by registration and handle resolution, and a pair of
 * text functions that create, fill and write the object.
 */
#include "world/level/level_data.h"

#include <climits>

#include "camera/camera_settings.h"
#include "core/text/string.h"
#include "nav/nav_mesh_data.h"
#include "nav/nav_resource_refs.h"
#include "nav/navigation_system_graph.h"
#include "nav/path_tile_data.h"
#include "object/reflection/container_kinds.h"
#include "object/reflection/enum_kinds.h"
#include "object/reflection/object_kinds.h"
#include "object/reflection/object_text.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/record_value_kinds.h"
#include "object/values/reference_value_kinds.h"
#include "physics/collision_shape.h"
#include "render/environment/tile_render_refs.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/instances/rs_loading.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_object_manager.h"
#include "world/climate/audio_environment.h"
#include "world/climate/climate.h"
#include "world/climate_refs.h"
#include "world/objects/object_data.h"
#include "world/tiles/heightfield.h"

namespace {

RsObjectManager<LevelData> g_levelDataManager;

// The object's size in the stored layout; it seeds the type hash of every
// level name.
constexpr u32 kLevelDataObjectSize = 0x19C;

// Handle resolution, RsTypeOf and registration all pass the address of this one object, so it must
// stay a single instance.
RsTypeDescriptor g_levelDataDescriptor{"LevelData", "LevelData,Level", "Level Data", kLevelDataObjectSize, kRSC_World,
                                       0, 0, kRSK_Text, &g_levelDataManager};

// Room reserved for the aggregates: 256 and 128 entries under the tables'
// seven-eighths load limit, which the tables round up to 512 and 256 slots.
constexpr u32 kAggregateTileSlots = 256 * 8 / 7 + 1;
// Integer division makes 128 * 8 / 7 equal 146, and seven eighths of 146 is 127.75, just short of
// 128 entries. The added one gives 147, whose seven eighths is 128.6.
constexpr u32 kAggregateOverrideSlots = 128 * 8 / 7 + 1;

// Returns the new attribute so that the caller can set its default, limits or flags in the same
// statement.
template <class T>
Attribute* AddLevelAttribute(Array<Attribute*>& list, s32 offset, const char* name) {
  return AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<T>(offset, name));
}

// Default, minimum and maximum of a numeric attribute.
template <class T>
void SetLevelLimits(Attribute* attribute, T defaultValue, T minimum, T maximum) {
  if (attribute == nullptr) return;
  attribute->Default = Any::From<T>(defaultValue);
  attribute->Minimum = Any::From<T>(minimum);
  attribute->Maximum = Any::From<T>(maximum);
}

// What the post-load step derives: read-only for the editor.
void MarkLevelDerived(Attribute* attribute) {
  // Changes just these two flags; whatever else the attribute's constructor set stays as it was.
  if (attribute != nullptr) attribute->Flags = (attribute->Flags & ~kATTR_Flag2) | kATTR_ReadOnly;
}

// Builds the attribute list that GetAttributes hands out. The defaults set here repeat the member
// initialisers of the class, such as 2 for MaxNumPlayers and -100 for WaterPlaneHeight, so change
// both together.
void LevelDataTable(Array<Attribute*>& list) {
  using L = LevelData;
  using QuadList = Array<RsRef<QuadTileData>>;
  AddLevelAttribute<TerrainTilingType>(list, KW_ATTRIBUTE_OFFSET(L, Tiling), "Tiling")->Default =
      Any::From<TerrainTilingType>(kTTT_None);
  SetLevelLimits<s32>(AddLevelAttribute<s32>(list, KW_ATTRIBUTE_OFFSET(L, ActiveWindowSize), "ActiveWindowSize"), 0, 0,
                 10);
  SetLevelLimits<s32>(AddLevelAttribute<s32>(list, KW_ATTRIBUTE_OFFSET(L, VisualWindowSize), "VisualWindowSize"), 0, 0,
                 11);
  SetLevelLimits<s32>(AddLevelAttribute<s32>(list, KW_ATTRIBUTE_OFFSET(L, PrecacheWindowSize), "PrecacheWindowSize"), 0,
                 0, 12);
  SetLevelLimits<u32>(AddLevelAttribute<u32>(list, KW_ATTRIBUTE_OFFSET(L, MaxNumPlayers), "MaxNumPlayers"), 2, 1, 8);
  SetLevelLimits<u32>(AddLevelAttribute<u32>(list, KW_ATTRIBUTE_OFFSET(L, MaxNumFactions), "MaxNumFactions"), 2, 1, 4);
  // The source tables are written with the rest: a level written (or
  // packed) before its tiles could be loaded has no aggregates to stand in
  // for them, and reading it back would leave a level without ground.
  AddLevelAttribute<LevelTileTable>(list, KW_ATTRIBUTE_OFFSET(L, Tiles), "Tiles");
  AddLevelAttribute<LevelOverrideTileTable>(list, KW_ATTRIBUTE_OFFSET(L, OverrideTiles), "OverrideTiles");
  // BuildAggregates does not read this table: its cells neither widen the ranges nor get an
  // aggregate.
  AddLevelAttribute<LevelTileTable>(list, KW_ATTRIBUTE_OFFSET(L, DefaultTiles), "DefaultTiles");
  AddLevelAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(L, TerrainHeightOffset), "TerrainHeightOffset");
  AddLevelAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(L, Scale), "Scale");
  AddLevelAttribute<vec2>(list, KW_ATTRIBUTE_OFFSET(L, TileSize), "TileSize");
  AddLevelAttribute<vec2>(list, KW_ATTRIBUTE_OFFSET(L, OriginOffset), "OriginOffset");
  AddLevelAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(L, WaterPlaneHeight), "WaterPlaneHeight")->Default =
      Any::From<f32>(-100.0f);
  AddLevelAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(L, MaxFlyHeight), "MaxFlyHeight")->Default = Any::From<f32>(0.0f);
  AddLevelAttribute<RsRef<ObjectData>>(list, KW_ATTRIBUTE_OFFSET(L, GlobalObjects), "GlobalObjects");
  AddLevelAttribute<ObjectDataByName>(list, KW_ATTRIBUTE_OFFSET(L, WorldStateGlobalObjects),
                                      "WorldStateGlobalObjects");
  AddLevelAttribute<PodScopeTable>(list, KW_ATTRIBUTE_OFFSET(L, PodScopes), "PodScopes");
  AddLevelAttribute<RsRef<Climate>>(list, KW_ATTRIBUTE_OFFSET(L, Climate), "Climate");
  AddLevelAttribute<QuadList>(list, KW_ATTRIBUTE_OFFSET(L, QuadTileLevel0), "QuadTileLevel0");
  AddLevelAttribute<QuadList>(list, KW_ATTRIBUTE_OFFSET(L, QuadTileLevel1), "QuadTileLevel1");
  AddLevelAttribute<QuadList>(list, KW_ATTRIBUTE_OFFSET(L, QuadTileLevel2), "QuadTileLevel2");
  AddLevelAttribute<QuadList>(list, KW_ATTRIBUTE_OFFSET(L, QuadTileLevel3), "QuadTileLevel3");
  AddLevelAttribute<RsRef<NavigationSystemGraph>>(list, KW_ATTRIBUTE_OFFSET(L, NavigationSystemGraph),
                                                  "NavigationSystemGraph");
  AddLevelAttribute<RsRef<AudioEnvironment>>(list, KW_ATTRIBUTE_OFFSET(L, DefaultAudioEnvironment),
                                             "DefaultAudioEnvironment");
  AddLevelAttribute<RsRef<OceanData>>(list, KW_ATTRIBUTE_OFFSET(L, Ocean), "Ocean");
  AddLevelAttribute<RsRef<CameraSettings>>(list, KW_ATTRIBUTE_OFFSET(L, CameraSettings), "CameraSettings");
  // Derived members are still written with the level. A stored WasCached of true makes
  // BuildAggregates keep the stored tables and ranges, so these five attributes have to travel
  // together.
  MarkLevelDerived(AddLevelAttribute<AggregateTileTable>(list, KW_ATTRIBUTE_OFFSET(L, AggregateTiles), "AggregateTiles"));
  MarkLevelDerived(AddLevelAttribute<AggregateOverrideTable>(list, KW_ATTRIBUTE_OFFSET(L, AggregateOverrideTiles),
                                                    "AggregateOverrideTiles"));
  MarkLevelDerived(AddLevelAttribute<Range<s32>>(list, KW_ATTRIBUTE_OFFSET(L, XRange), "XRange"));
  MarkLevelDerived(AddLevelAttribute<Range<s32>>(list, KW_ATTRIBUTE_OFFSET(L, ZRange), "ZRange"));
  MarkLevelDerived(AddLevelAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(L, WasCached), "WasCached"));
}

// The two tests are independent on purpose. Starting from the inverted range {INT_MAX, INT_MIN}, a
// first value of 5 must pass both and give {5, 5}; with an else, max would stay at INT_MIN.
void WidenLevelRange(Range<s32>& range, s32 value) {
  if (value < range.min) range.min = value;
  if (value > range.max) range.max = value;
}

// The tile's data when its handle is valid and it loads.
const TileData* LoadLevelTile(RsRef<TileData> handle) { return handle.IsValid() ? GetTileData(handle) : nullptr; }

}  // namespace

LevelData::LevelData()
    : QuadTileLevel0(kMEMTAG_Terrain),
      QuadTileLevel1(kMEMTAG_Terrain),
      QuadTileLevel2(kMEMTAG_Terrain),
      QuadTileLevel3(kMEMTAG_Terrain),
      Tiles(kMEMTAG_Level),
      AggregateTiles(kMEMTAG_Level),
      AggregateOverrideTiles(kMEMTAG_Level),
      WorldStateGlobalObjects(kMEMTAG_Level) {
  Type = GetStaticType();
  // Reserving up front lets tables of ordinary size fill without growing during BuildAggregates.
  AggregateTiles.Reserve(kAggregateTileSlots);
  AggregateOverrideTiles.Reserve(kAggregateOverrideSlots);
}

LevelData::~LevelData() = default;

RTTIType* LevelData::GetStaticType() {
  return StaticTypeRecord<LevelData>(&RTTIObject::GetStaticType, &ClassFactory<LevelData>, &LevelData::GetAttributes,
                                     kMEMTAG_Object);
}

Array<Attribute*>* LevelData::GetAttributes() {
  return ClassAttributeList<LevelData, RTTIObject>(&LevelDataTable);
}

void LevelData::ReadExtraData(InputDataStream& stream) {
  // The text reader hands over a key it does not know before the block's
  // end: read the rest of the block here, so that the aggregates are built
  // from every attribute, not from those that came before the key.
  ReadRemainingAttributes(stream, AttributeBase(), *GetAttributes());
  // Has to come after the remaining attributes are read, since Tiles, Scale or WasCached itself
  // may stand behind the unknown key.
  BuildAggregates();
}

// Derives TileSize, the ranges and both aggregate tables from the source tables. It runs once per
// object: after changing Tiles or OverrideTiles, WasCached must be cleared before a further call
// has any effect.
void LevelData::BuildAggregates() {
  if (!WasCached) {
    // An untiled level takes its cell size from the ground scale, replacing any TileSize that was
    // read; a Scale of (64, 1, 32) gives (64, 32).
    if (Tiling == kTTT_None) TileSize = vec2(Scale.x, Scale.z);
    // Inverted limits let the first cell set both ends. Base cells (-2, 0) and (3, 1) with an
    // override at (5, 0) end as X -2 to 5 and Z 0 to 1. With no cells at all the ranges stay
    // inverted, min above max.
    XRange = Range<s32>{INT_MAX, INT_MIN};
    ZRange = Range<s32>{INT_MAX, INT_MIN};
    AggregateTiles.Clear();
    for (auto& entry : Tiles) {
      const Pair<s32> key = entry.key;
      const TileData* tile = LoadLevelTile(entry.value);
      // Widened before the null test, so a tile that fails to load still counts towards the
      // level's extent.
      WidenLevelRange(XRange, key.a);
      WidenLevelRange(ZRange, key.b);
      if (tile == nullptr) continue;
      // Work on a copy: the shape filled in below belongs to this level's aggregate and must not
      // alter the loaded tile resource.
      TileData copy = *tile;
      // A tile without a static shape of its own borrows the collision of its placed objects. A
      // shape the tile already has wins, and the object data is then not loaded.
      if (copy.PlacedObjects.IsValid() && !copy.StaticShape.IsValid()) {
        const ObjectData* objects = GetObjectData(copy.PlacedObjects);
        if (objects != nullptr && objects->collision.IsValid()) copy.StaticShape = objects->collision;
      }
      AggregateTiles.Set(key, copy);
    }
    AggregateOverrideTiles.Clear();
    for (auto& state : OverrideTiles) {
      // The state gets its table even if none of its tiles load, so it may be present but empty.
      // The pointer stays usable through the inner loop because nothing is inserted into the outer
      // table there.
      AggregateTileTable* aggregate = AggregateOverrideTiles.FindOrInsert(state.key, AggregateTileTable());
      for (auto& entry : state.value) {
        const TileData* tile = LoadLevelTile(entry.value);
        WidenLevelRange(XRange, entry.key.a);
        WidenLevelRange(ZRange, entry.key.b);
        // Override images are stored just as loaded; the borrowed collision shape is applied to
        // base tiles alone.
        if (tile != nullptr && aggregate != nullptr) aggregate->Set(entry.key, *tile);
      }
    }
  }
  WasCached = true;
}

// Null covers both a state without overrides and a cell the state does not override. Base tiles
// are not consulted, so falling back to AggregateTiles is up to the caller.
const TileData* LevelData::FindOverrideTile(const Name& state, s32 column, s32 row) const {
  const AggregateTileTable* table = AggregateOverrideTiles.Find(state);
  return table != nullptr ? table->Find(Pair<s32>{column, row}) : nullptr;
}

// PodScopes is keyed by scope first and state second, the reverse of the parameter order.
RsRef<ObjectData> LevelData::FindPodScope(const Name& state, const Name& scope) const {
  static const Name kBase = Name::Intern("Base", kNAME_Static);
  const ObjectDataByName* states = PodScopes.Find(scope);
  if (states == nullptr) return RsRef<ObjectData>();
  const Name& wanted = state.IsEmpty() ? kBase : state;
  const RsRef<ObjectData>* found = states->Find(wanted);
  // An entry holding an invalid handle counts as missing, so it too falls through to the "Base"
  // entry.
  if (found != nullptr && found->IsValid()) return *found;
  if (wanted != kBase) {
    found = states->Find(kBase);
    if (found != nullptr && found->IsValid()) return *found;
  }
  return RsRef<ObjectData>();
}

// Resumes from the table and slot where the previous call stopped. Both are raw slot indices, so
// the tables must not be resized or rehashed between calls. The returned tile points into the
// table, which lets the caller edit the aggregate in place.
bool AggregateTileIterator::Next(Name& state, Pair<s32>& key, TileData*& tile) {
  for (;;) {
    AggregateTileTable* table = nullptr;
    if (m_table < 0) {
      table = &m_level->AggregateTiles;
    } else {
      if (!m_level->AggregateOverrideTiles.IsUsed(u32(m_table))) return false;
      table = &m_level->AggregateOverrideTiles.ValueAt(u32(m_table));
    }
    for (u32 i = u32(m_slot + 1); i < table->Capacity(); ++i) {
      if (!table->IsUsed(i)) continue;
      // Remember the slot before returning; the next call starts its scan one past it.
      m_slot = s32(i);
      state = m_table < 0 ? Name() : m_level->AggregateOverrideTiles.KeyAt(u32(m_table));
      key = table->KeyAt(i);
      tile = &table->ValueAt(i);
      return true;
    }
    // On to the next override table.
    const AggregateOverrideTable& overrides = m_level->AggregateOverrideTiles;
    // From the base table, m_table is -1, so the search begins at override slot 0. Unused slots
    // are skipped.
    u32 next = u32(m_table + 1);
    while (next < overrides.Capacity() && !overrides.IsUsed(next)) ++next;
    if (next >= overrides.Capacity()) {
      m_table = s32(overrides.Capacity());
      return false;
    }
    m_table = s32(next);
    // Restarts the scan at slot 0 of the new table. If that table is empty, the outer loop simply
    // moves on to the next one.
    m_slot = -1;
  }
}

RsTypeDescriptor* RsTypeOf<LevelData>::Descriptor() { return &g_levelDataDescriptor; }

LevelData* ResolveLevelData(RsRef<LevelData> handle) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  // The row is checked against the table's size before it is used, so a handle beyond the end
  // gives null instead of an outside access.
  if (!handle.IsValid() || table == nullptr || handle.Row() >= table->GetRowCount()) return nullptr;
  return static_cast<LevelData*>(
      GetResourceInstance(table, handle.Row(), &g_levelDataDescriptor, kRsPriority_Blocking, false, true, false));
}

void WriteLevelDataText(const void* object, OutputDataStream& stream) {
  if (object == nullptr) {
    stream.WriteNull();
    return;
  }
  WriteObjectText(stream, static_cast<LevelData*>(const_cast<void*>(object)));
}

// Fills the object already in *object, or creates one when that is null. The null mark is looked
// for only in the second case.
void ReadLevelDataText(void** object, InputDataStream& stream) {
  RTTIObject* target = static_cast<LevelData*>(*object);
  if (target == nullptr && stream.ReadNull()) return;
  // Only a LevelData block is read: another class would be made and then
  // taken for a level.
  if (!ReadObjectOfType(stream, target, LevelData::GetStaticType())) return;
  // The downcast relies on the type check made by the read above.
  auto* level = static_cast<LevelData*>(target);
  // A value without an attribute block reads no attributes and so never
  // reaches the post-load step; the level still gets its ranges.
  if (!level->WasCached) level->BuildAggregates();
  // Stored last, so a read that fails leaves a null *object null.
  if (*object == nullptr) *object = level;
}

void RegisterLevelDataType() {
  static bool registered = false;
  if (registered) return;
  // Set before the calls below, so that a nested call from one of them would return at once.
  registered = true;
  RegisterTileDataType();
  RegisterHeightfieldType();
  RegisterPathTileDataType();
  RegisterNavigationSystemGraphType();
  RegisterNavMeshDataType();
  RegisterObjectDataType();
  // The level names its climate and its default audio environment.
  RegisterClimateType();
  RegisterAudioEnvironmentType();
  // Ties the descriptor to the attribute list and the text functions, after the types that the
  // level's attributes refer to have been registered above.
  Rs_DescriptorRegistry::Register(&g_levelDataDescriptor, &LevelData::GetAttributes, &WriteLevelDataText,
                                  &ReadLevelDataText);
}
