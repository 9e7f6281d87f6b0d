/*
 * Describes camera operator records to the resource system and turns names into handles and
 * handles into loaded objects. The attribute lists tie text names to field offsets, and the
 * generic record reader and writer handed over at registration work for this type. Registration
 * has to come first: until the descriptor has a type index, name lookups give an invalid handle.
 * After that a caller resolves a name once and passes the handle to GetCameraOperatorData, which
 * may block while loading.
 */
#include "camera/camera_operator_data.h"

#include "object/reflection/container_kinds.h"
#include "object/reflection/record_resource_text.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/record_value_kinds.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/instances/rs_loading.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_object_manager.h"
#include "resource/types/rs_type_descriptor.h"

namespace camera_operator_data {

RsObjectManager<CameraOperatorData> g_manager;

RsTypeDescriptor g_descriptor{"CameraOperatorData",
                              "CamOp",
                              "Camera operator data",
                              static_cast<u32>(sizeof(CameraOperatorData)),
                              kRSC_Game,
                              0,
                              0,
                              kRSK_Text,
                              &g_manager};

}  // namespace camera_operator_data

// The strings are the names used in the resource text, and unknown names are skipped on reading.
// Renaming one here without converting the data would therefore leave that field at its default
// instead of raising an error. A new field needs an entry here to be read at all.
Array<Attribute*>* CamOpEntry::GetAttributes() {
  return ClassAttributeList<CamOpEntry>([](Array<Attribute*>& list) {
    using E = CamOpEntry;
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(E, FOV), "FOV");
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(E, Roll), "Roll");
    AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(E, Position), "Position");
    AddReferenceAttribute<String>(list, KW_ATTRIBUTE_OFFSET(E, Anchor), "Anchor");
    AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(E, AnchorOffset), "AnchorOffset");
    AddReferenceAttribute<String>(list, KW_ATTRIBUTE_OFFSET(E, MotionAnchor), "MotionAnchor");
    AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(E, PositionRelative), "PositionRelative");
    AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(E, RotationRelative), "RotationRelative");
    AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(E, MotionScale), "MotionScale");
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(E, MotionLag), "MotionLag");
    AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(E, TrackingScale), "TrackingScale");
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(E, TrackingLag), "TrackingLag");
  });
}

Array<Attribute*>* CameraOperatorData::GetAttributes() {
  // Entries holds CamOpEntry values, so the entry's own attribute list is built before the list
  // that refers to it.
  CamOpEntry::GetAttributes();
  return ClassAttributeList<CameraOperatorData>([](Array<Attribute*>& list) {
    using D = CameraOperatorData;
    AddReferenceAttribute<HashTable<String, CamOpEntry>>(list, KW_ATTRIBUTE_OFFSET(D, Entries), "Entries");
    AddReferenceAttribute<Array<Link>>(list, KW_ATTRIBUTE_OFFSET(D, Links), "Links");
  });
}

RsTypeDescriptor* RsTypeOf<CameraOperatorData>::Descriptor() { return &camera_operator_data::g_descriptor; }

CameraOperatorData* GetCameraOperatorData(RsRef<CameraOperatorData> handle) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  // The row must lie inside the instance table: with 10 rows, row 9 is accepted and row 10 gives
  // null.
  if (!handle.IsValid() || table == nullptr || handle.Row() >= table->GetRowCount()) return nullptr;
  return static_cast<CameraOperatorData*>(GetResourceInstance(table, handle.Row(), &camera_operator_data::g_descriptor,
                                                              kRsPriority_Blocking, false, true, false));
}

RsRef<CameraOperatorData> ResolveCameraOperatorData(const char* name) {
  // A descriptor without a type index has not been registered yet, so there is no type to resolve
  // the name under.
  if (name == nullptr || name[0] == '\0' || camera_operator_data::g_descriptor.TypeIndex == kRsNoType)
    return RsRef<CameraOperatorData>();
  return RsRef<CameraOperatorData>(ResolveResourceIdLocked(name, &camera_operator_data::g_descriptor));
}

void RegisterCameraOperatorDataType() {
  static bool registered = false;
  if (registered) return;
  // Later calls return early, so the descriptor is registered once. The flag is a plain bool,
  // which is enough as long as start-up calls this from one thread.
  registered = true;
  CameraOperatorData::GetAttributes();
  Rs_DescriptorRegistry::Register(&camera_operator_data::g_descriptor, &CameraOperatorData::GetAttributes,
                                  &WriteRecordResourceText<CameraOperatorData>,
                                  &ReadRecordResourceText<CameraOperatorData>);
}
