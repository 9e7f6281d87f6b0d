/*
 * Decides which collision indices interact, using a table of one 32-bit row per index, and
 * registers the names of the physics enums. BuildCollisionMatrix allocates the table, fills it
 * from a list of pair sets and installs it in two places: a pointer read by queries here and the
 * overlap filter object. Both are meant to see the same table, and neither owns it. Until a table
 * is installed, and again once it is freed, CollisionQueryAccepts turns down every query.
 */
#include "physics/collision_filter.h"

#include "core/memory/memory.h"
#include "core/text/enum_registry.h"
#include "object/reflection/enum_kinds.h"
#include "physics/collision_filter_bullet.h"
#include "physics/team_relations.h"

namespace {

struct PhysicsEnumName {
  const char* name;
  s32 value;
};

// Registered in this order, which is the order the registry lists them
// in: the player character's layer (4) comes before the phantoms' (3).
const PhysicsEnumName kCollisionLayerNames[] = {
    {"kLAYER_All", kLAYER_All},
    {"kLAYER_Character", kLAYER_Character},
    {"kLAYER_LargeCharacter", kLAYER_LargeCharacter},
    {"kLAYER_PlayerCharacter", kLAYER_PlayerCharacter},
    {"kLAYER_ExtraCharacterPhantoms", kLAYER_ExtraCharacterPhantoms},
    {"kLAYER_Rover", kLAYER_Rover},
    {"kLAYER_Vehicle", kLAYER_Vehicle},
    {"kLAYER_LVPlayerOnly", kLAYER_LVPlayerOnly},
    {"kLAYER_AI", kLAYER_AI},
    {"kLAYER_BattleGroupBounds", kLAYER_BattleGroupBounds},
    {"kLAYER_Fixed", kLAYER_Fixed},
    {"kLAYER_FixedPhysicalOnly", kLAYER_FixedPhysicalOnly},
    {"kLAYER_Dressing", kLAYER_Dressing},
    {"kLAYER_Debris", kLAYER_Debris},
    {"kLAYER_FastDebris", kLAYER_FastDebris},
    {"kLAYER_Interactible", kLAYER_Interactible},
    {"kLAYER_Ghost", kLAYER_Ghost},
    {"kLAYER_Building", kLAYER_Building},
    {"kLAYER_SmallObstacle", kLAYER_SmallObstacle},
    {"kLAYER_Breakable", kLAYER_Breakable},
    {"kLAYER_CameraOnly", kLAYER_CameraOnly},
};

// The array order is the order of registration.
const PhysicsEnumName kCollisionQueryNames[] = {
    {"kQUERY_Static", kQUERY_Static},         {"kQUERY_StaticCamera", kQUERY_StaticCamera},
    {"kQUERY_Character", kQUERY_Character},   {"kQUERY_AllMoving", kQUERY_AllMoving},
    {"kQUERY_Interactible", kQUERY_Interactible}, {"kQUERY_AI", kQUERY_AI},
    {"kQUERY_Damageable", kQUERY_Damageable}, {"kQUERY_Obstruction", kQUERY_Obstruction},
    {"kQUERY_ForCharacter", kQUERY_ForCharacter}, {"kQUERY_All", kQUERY_All},
};

const PhysicsEnumName kPhysicalMaterialNames[] = {
    {"kPMT_None", kPMT_None},         {"kPMT_Rubber", kPMT_Rubber},
    {"kPMT_Dirt", kPMT_Dirt},         {"kPMT_Flesh", kPMT_Flesh},
    {"kPMT_Metal", kPMT_Metal},       {"kPMT_Rock", kPMT_Rock},
    {"kPMT_MetalGrate", kPMT_MetalGrate}, {"kPMT_Ice", kPMT_Ice},
    {"kPMT_Composite", kPMT_Composite}, {"kPMT_Wood", kPMT_Wood},
    {"kPMT_MetalThick", kPMT_MetalThick}, {"kPMT_Carpet", kPMT_Carpet},
    {"kPMT_Concrete", kPMT_Concrete}, {"kPMT_Grass", kPMT_Grass},
    {"kPMT_Mud", kPMT_Mud},           {"kPMT_Snow", kPMT_Snow},
    {"kPMT_Cloth", kPMT_Cloth},       {"kPMT_Water", kPMT_Water},
    {"kPMT_Ocean", kPMT_Ocean},       {"kPMT_Ink", kPMT_Ink},
    {"kPMT_Glass", kPMT_Glass},       {"kPMT_Sand", kPMT_Sand},
    {"kPMT_Web", kPMT_Web},           {"kPMT_BeachSand", kPMT_BeachSand},
    {"kPMT_NoFX", kPMT_NoFX},         {"kPMT_Sweat", kPMT_Sweat},
    {"kPMT_Num", kPMT_Num},
};

// The enum type E only selects the registry key; the array length is deduced, so a new entry needs
// no count to be updated.
template <class E, size_t N>
void RegisterPhysicsEnumNames(const PhysicsEnumName (&names)[N]) {
  const EnumTypeKey key = EnumKeyOf<E>();
  for (const PhysicsEnumName& entry : names) EnumRegistry::Register(key, entry.name, entry.value);
}

// Each index interacts with every index of its set, both ways; applied in
// this order over rows that start with bit 0 only (row 0 with every bit).
struct CollisionPairSet {
  u32 index;
  // Must match the number of entries filled in below and never exceed 13; unused entries are zero.
  u32 count;
  u32 others[13];
};

// A pair may appear from both sides, as 1 with 4 does, because the fill only ever sets bits.
// Indices 16 and 31 are in no set, so they interact with index 0 alone.
const CollisionPairSet kCollisionPairSets[] = {
    {1, 9, {4, 6, 10, 11, 12, 17, 18, 19, 3}},
    {2, 8, {2, 6, 10, 11, 12, 17, 18, 19}},
    {4, 11, {1, 4, 6, 7, 10, 11, 12, 17, 18, 19, 3}},
    {3, 3, {1, 4, 6}},
    {9, 1, {9}},
    {6, 6, {6, 10, 11, 12, 17, 19}},
    {8, 3, {10, 11, 17}},
    {10, 5, {12, 13, 14, 15, 19}},
    {17, 6, {12, 13, 14, 15, 18, 19}},
    {11, 4, {12, 13, 15, 18}},
    {13, 7, {10, 11, 12, 13, 17, 18, 19}},
    {14, 5, {10, 12, 17, 18, 19}},
    {15, 6, {10, 11, 12, 17, 18, 19}},
    {21, 3, {10, 11, 17}},
    {22, 3, {10, 17, 20}},
    {23, 5, {1, 2, 3, 4, 6}},
    {24, 9, {1, 2, 3, 4, 6, 12, 13, 18, 19}},
    {25, 7, {1, 2, 3, 4, 6, 15, 17}},
    {26, 2, {5, 8}},
    {29, 6, {10, 11, 12, 17, 18, 19}},
    {27, 7, {1, 2, 3, 4, 6, 17, 19}},
    {28, 9, {1, 2, 3, 4, 6, 10, 11, 17, 19}},
    {30, 13, {1, 2, 3, 4, 6, 10, 11, 12, 13, 15, 17, 18, 19}},
};

// The query filter's holder of the table.
const u32* g_collisionQueryTable = nullptr;

}  // namespace

void RegisterPhysicsEnums() {
  // The initialiser of a local static runs once, so later calls register nothing again. The comma
  // chain ends in true just to give the variable a value.
  static const bool registered = (RegisterPhysicsEnumNames<CollisionLayer>(kCollisionLayerNames),
                                  RegisterPhysicsEnumNames<CollisionQuery>(kCollisionQueryNames),
                                  RegisterPhysicsEnumNames<PhysicalMaterialType>(kPhysicalMaterialNames), true);
  (void)registered;
}

// The caller keeps the returned pointer and gives it back through FreeCollisionMatrix. If
// allocation fails, the handler is called and whatever table was installed stays in use.
u32* BuildCollisionMatrix() {
  auto* table = static_cast<u32*>(MemAlloc(kCollisionMatrixWords * sizeof(u32), 16, kMEMTAG_TitleMisc));
  if (table == nullptr) {
    CallOutOfMemoryHandler();
    return nullptr;
  }
  FillCollisionMatrix(table);
  InstallCollisionMatrix(table);
  return table;
}

// The table needs at least 33 words: the team count, then rows 0 to 31, where bit j of row i means
// i and j interact.
void FillCollisionMatrix(u32* table) {
  table[0] = kCollisionMatrixTeamCount;
  u32* rows = table + 1;
  rows[0] = 0xFFFFFFFFu;
  for (u32 i = 1; i < 32; ++i) rows[i] = 1u;
  for (const CollisionPairSet& set : kCollisionPairSets) {
    for (u32 k = 0; k < set.count; ++k) {
      // Both directions are written, so the matrix stays symmetric. The set {3, 3, {1, 4, 6}} adds
      // 0x52 to row 3 and bit 3 (0x8) to each of rows 1, 4 and 6.
      rows[set.index] |= 1u << set.others[k];
      rows[set.others[k]] |= 1u << set.index;
    }
  }
}

// Replaces both pointers together, so queries and overlap filtering agree. A table installed
// earlier is not freed.
void InstallCollisionMatrix(const u32* table) {
  g_collisionQueryTable = table;
  GetCollisionOverlapFilter().table = table;
}

// Takes the address of the owner's pointer so that it can be cleared, which makes a second call
// with the same holder harmless.
void FreeCollisionMatrix(u32** holder) {
  if (holder == nullptr) return;
  u32* table = *holder;
  *holder = nullptr;
  // The table is uninstalled only where it is still the current one, so freeing an old table
  // leaves a newer one in place. This comes before MemFree so that neither user is left pointing
  // at freed memory.
  if (g_collisionQueryTable == table) g_collisionQueryTable = nullptr;
  if (GetCollisionOverlapFilter().table == table) GetCollisionOverlapFilter().table = nullptr;
  if (table != nullptr) MemFree(table);
}

// Restores the first word only; the interaction rows behind it are untouched.
void ResetCollisionMatrixTeamCount(u32* table) {
  if (table != nullptr) table[0] = kCollisionMatrixTeamCount;
}

const u32* GetCollisionMatrix() { return g_collisionQueryTable; }

// One filter object, created on first use, is shared by all callers, so a table installed through
// it reaches everyone holding the reference.
KWbtOverlapFilterCallback& GetCollisionOverlapFilter() {
  static KWbtOverlapFilterCallback filter;
  return filter;
}

// The group and mask halves are joined back into one collision word and tested against the
// object's word. A missing proxy is refused in the same way as a missing table.
bool CollisionQueryAccepts(const btBroadphaseProxy* objectProxy, int queryGroup, int queryMask) {
  const u32* table = g_collisionQueryTable;
  return table != nullptr && objectProxy != nullptr &&
         CollisionTest(GetProxyCollisionWord(objectProxy), JoinCollisionWord(queryGroup, queryMask), table);
}
