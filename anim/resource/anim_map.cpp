/*
 * Connects the AnimMap resource to the resource system and answers look-ups in its table.
 * Registration ties the descriptor to a text reader and writer driven by the attribute list; after
 * that a name resolves to a handle, and a handle to a loaded map whose Find translates one
 * animation at a time.
 */
#include "anim/resource/anim_map.h"

#include "anim/resource/anim_resource.h"
#include "object/reflection/container_kinds.h"
#include "object/reflection/record_resource_text.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/reference_value_kinds.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/instances/rs_loading.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_object_manager.h"

namespace {

RsObjectManager<AnimMap> g_animMapManager;

// The map's size in the stored layout; it seeds the type hash of every map
// name.
constexpr u32 kAnimMapObjectSize = 32;

RsTypeDescriptor g_animMapDescriptor{
    "AnimMap", "AnMap", "Animation Map", kAnimMapObjectSize, kRSC_Animation, 0, 1, kRSK_Text, &g_animMapManager};

}  // namespace

AnimMap::AnimMap() : Map(kMEMTAG_Container) {}

Array<Attribute*>* AnimMap::GetAttributes() {
  return ClassAttributeList<AnimMap>([](Array<Attribute*>& list) {
    AddReferenceAttribute<HashTable<RsRef<AnimResource>, RsRef<AnimResource>>>(
        list, KW_ATTRIBUTE_OFFSET(AnimMap, Map), "Map");
  });
}

// On a miss `to` is left untouched, so callers must test the result. The look-up takes a single
// step: with Walk=Run and Run=Sprint, Walk gives Run, not Sprint.
bool AnimMap::Find(RsRef<AnimResource> from, RsRef<AnimResource>& to) const {
  const RsRef<AnimResource>* mapped = Map.Find(from);
  if (mapped == nullptr) return false;
  to = *mapped;
  return true;
}

RsTypeDescriptor* RsTypeOf<AnimMap>::Descriptor() { return &g_animMapDescriptor; }

void WriteAnimMapText(const void* object, OutputDataStream& stream) {
  WriteRecordResourceText<AnimMap>(object, stream);
}
void ReadAnimMapText(void** object, InputDataStream& stream) { ReadRecordResourceText<AnimMap>(object, stream); }

RsRef<AnimMap> AnimMapFromName(const char* name) {
  if (name == nullptr || name[0] == 0) return RsRef<AnimMap>();
  return RsRef<AnimMap>(ResolveResourceIdLocked(name, &g_animMapDescriptor));
}

AnimMap* GetAnimMap(RsRef<AnimMap> handle) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  // The row is checked against the table's size first because the descriptor look-up below indexes
  // by it.
  if (!handle.IsValid() || table == nullptr || handle.Row() >= table->GetRowCount()) return nullptr;
  // The handle's type exists only at compile time. A row that belongs to another resource type
  // must be turned away here, or the cast below would treat a foreign object as an AnimMap.
  if (table->GetRowDescriptor(handle.Row()) != &g_animMapDescriptor) return nullptr;
  return static_cast<AnimMap*>(
      GetResourceInstance(table, handle.Row(), &g_animMapDescriptor, kRsPriority_Blocking, false, true, false));
}

void RegisterAnimMapType() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  AnimMap::GetAttributes();
  Rs_DescriptorRegistry::Register(&g_animMapDescriptor, &AnimMap::GetAttributes, &WriteAnimMapText,
                                  &ReadAnimMapText);
}
