/*
 * Binds the achievement table to the resource system: a static descriptor joins the type's name,
 * extension and object manager, and registration adds the attribute list and the two text
 * functions. A caller first turns a name into a handle, then the handle into a table; the second
 * step may load the resource and so can block.
 */
#include "game/session/achievement_id_map.h"

#include "object/reflection/container_kinds.h"
#include "object/reflection/record_resource_text.h"
#include "object/reflection/typed_attribute.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/instances/rs_loading.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_object_manager.h"

namespace {

RsObjectManager<AchievementIdMap> g_achievementIdMapManager;

// The table's size in the stored layout (a sorted array of three words and
// a flag word); it seeds the type hash of every table name.
constexpr u32 kAchievementIdMapObjectSize = 16;

// The resolver, the instance lookup and the registration are given this one object by address, so
// it has to stay at namespace scope for the life of the process.
RsTypeDescriptor g_achievementIdMapDescriptor{"AchievementIdMap",
                                              "AchId",
                                              "Mapping of achievements to platform ids",
                                              kAchievementIdMapObjectSize,
                                              kRSC_Game,
                                              0,
                                              0,
                                              kRSK_Text,
                                              &g_achievementIdMapManager};

}  // namespace

AchievementIdMap::AchievementIdMap() = default;

// Map is the single attribute, so the text block holds one key, and its entries are read and
// written by the SortedArray kind.
Array<Attribute*>* AchievementIdMap::GetAttributes() {
  return ClassAttributeList<AchievementIdMap>([](Array<Attribute*>& list) {
    AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<SortedArray<Name, s32>>(
                           KW_ATTRIBUTE_OFFSET(AchievementIdMap, Map), "Map"));
  });
}

// The result is a position in Map, not the platform id stored there; a caller reads the value at
// that index after checking for -1.
s32 AchievementIdMap::Find(const Name& achievement) const { return Map.FindIndex(achievement); }

RsTypeDescriptor* RsTypeOf<AchievementIdMap>::Descriptor() { return &g_achievementIdMapDescriptor; }

void WriteAchievementIdMapText(const void* object, OutputDataStream& stream) {
  WriteRecordResourceText<AchievementIdMap>(object, stream);
}
void ReadAchievementIdMapText(void** object, InputDataStream& stream) {
  ReadRecordResourceText<AchievementIdMap>(object, stream);
}

// Null counts as an empty name, so neither reaches the resolver.
RsRef<AchievementIdMap> GetAchievementIdMapRef(const char* name) {
  if (name == nullptr || name[0] == 0) return RsRef<AchievementIdMap>();
  return RsRef<AchievementIdMap>(ResolveResourceIdLocked(name, &g_achievementIdMapDescriptor));
}

// The row is compared with the table's present row count before the lookup, so a handle past the
// end gives null instead of an index out of range.
AchievementIdMap* GetAchievementIdMap(RsRef<AchievementIdMap> handle) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if (!handle.IsValid() || table == nullptr || handle.Row() >= table->GetRowCount()) return nullptr;
  return static_cast<AchievementIdMap*>(GetResourceInstance(table, handle.Row(), &g_achievementIdMapDescriptor,
                                                            kRsPriority_Blocking, false, true, false));
}

// The flag is a plain bool set before the work: a nested call returns at once, but calls from two
// threads must not overlap.
void RegisterAchievementIdMapType() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  AchievementIdMap::GetAttributes();
  Rs_DescriptorRegistry::Register(&g_achievementIdMapDescriptor, &AchievementIdMap::GetAttributes,
                                  &WriteAchievementIdMapText, &ReadAchievementIdMapText);
}
