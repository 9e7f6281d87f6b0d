/*
 * Connects the compile parameters to the reflection system: GetStaticType gives the type record
 * its factory and GetAttributes, which in turn builds the attribute list through the table
 * function.
 */
#include "resource/types/rs_munge_params.h"

#include "object/reflection/typed_attribute.h"

namespace {

void RsMungeParamsTable(Array<Attribute*>& list) {
  auto* compression = AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<bool>(
                                               KW_ATTRIBUTE_OFFSET(RsMungeParams, Compression), "Compression"));
  // Repeats the member's initializer in the class; change both together.
  if (compression != nullptr) compression->Default = Any::From<bool>(true);
}

}  // namespace

bool RsMungeParams::IsValidFor(const char*, u64) const { return true; }

RTTIType* RsMungeParams::GetStaticType() {
  return StaticTypeRecord<RsMungeParams>(&RTTIObject::GetStaticType, &ClassFactory<RsMungeParams>,
                                         &RsMungeParams::GetAttributes, kMEMTAG_RsrcSystem);
}

Array<Attribute*>* RsMungeParams::GetAttributes() {
  return ClassAttributeList<RsMungeParams, RTTIObject>(&RsMungeParamsTable);
}
