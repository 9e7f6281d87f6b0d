/*
 * Registers InstallManifest with the reflection system: a type record that leads to its base type,
 * factory and attribute list, and a table that ties each of its three string lists to a name and a
 * byte offset.
 */
#include "resource/files/install_manifest.h"

#include "object/reflection/container_kinds.h"
#include "object/reflection/typed_attribute.h"

namespace {

// The quoted names are separate from the C++ members, so renaming a member leaves the registered
// name as it was unless the string changes too.
void InstallManifestTable(Array<Attribute*>& list) {
  AddAttribute(list, new (kMEMTAG_Attribute)
                         ReferenceAttribute<Array<String>>(KW_ATTRIBUTE_OFFSET(InstallManifest, Ps3Sfo), "Ps3Sfo"));
  AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<Array<String>>(
                         KW_ATTRIBUTE_OFFSET(InstallManifest, Packfiles), "Packfiles"));
  AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<Array<String>>(
                         KW_ATTRIBUTE_OFFSET(InstallManifest, SoundBanks), "SoundBanks"));
}

}  // namespace

RTTIType* InstallManifest::GetStaticType() {
  return StaticTypeRecord<InstallManifest>(&RTTIObject::GetStaticType, &ClassFactory<InstallManifest>,
                                           &InstallManifest::GetAttributes, kMEMTAG_RsrcSystem);
}

Array<Attribute*>* InstallManifest::GetAttributes() {
  return ClassAttributeList<InstallManifest, RTTIObject>(&InstallManifestTable);
}
