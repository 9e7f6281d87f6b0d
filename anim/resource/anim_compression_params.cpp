/*
 * Describes the clip compression settings to the reflection system: a type record that can create
 * the object, and an attribute list that gives its fields their names. The table function is
 * handed to ClassAttributeList, and GetStaticType passes GetAttributes on to the type record, so a
 * field of this class becomes reachable by name through its entry in the table.
 */
#include "anim/resource/anim_compression_params.h"

#include "object/reflection/container_kinds.h"
#include "object/reflection/enum_kinds.h"
#include "object/reflection/typed_attribute.h"

namespace {

void AnimCompressionParamsTable(Array<Attribute*>& list) {
  using P = AnimCompressionParams;
  auto* type = AddReferenceAttribute<AnimCompressionType>(list, KW_ATTRIBUTE_OFFSET(P, CompressionType),
                                                          "CompressionType");
  // Among these entries, this one alone is given an explicit default; it equals the member's own
  // initialiser, kDelta, and the two have to change together.
  if (type != nullptr) type->Default = Any::From<AnimCompressionType>(kDelta);
  AddReferenceAttribute<AnimQuantizationType>(list, KW_ATTRIBUTE_OFFSET(P, RotationCompression),
                                              "RotationCompression");
  AddReferenceAttribute<AnimQuantizationType>(list, KW_ATTRIBUTE_OFFSET(P, ScaleCompression), "ScaleCompression");
  AddReferenceAttribute<AnimQuantizationType>(list, KW_ATTRIBUTE_OFFSET(P, TranslationCompression),
                                              "TranslationCompression");
  AddReferenceAttribute<AnimQuantizationType>(list, KW_ATTRIBUTE_OFFSET(P, MorphCompression), "MorphCompression");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(P, PositionTolerance), "PositionTolerance");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(P, RotationTolerance), "RotationTolerance");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(P, ScaleTolerance), "ScaleTolerance");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(P, MinMorphDelta), "MinMorphDelta");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(P, RootMotionTolerance), "RootMotionTolerance");
  AddReferenceAttribute<Array<String>>(list, KW_ATTRIBUTE_OFFSET(P, RestrictJoints), "RestrictJoints");
}

}  // namespace

RTTIType* AnimCompressionParams::GetStaticType() {
  return StaticTypeRecord<AnimCompressionParams>(&RsMungeParams::GetStaticType, &ClassFactory<AnimCompressionParams>,
                                                 &AnimCompressionParams::GetAttributes, kMEMTAG_Object);
}

// Naming RsMungeParams here and in GetStaticType keeps the attribute list and the type record on
// the same base.
Array<Attribute*>* AnimCompressionParams::GetAttributes() {
  return ClassAttributeList<AnimCompressionParams, RsMungeParams>(&AnimCompressionParamsTable);
}
