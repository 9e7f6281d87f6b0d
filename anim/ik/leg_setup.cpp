/*
 * Publishes the fields of one leg's setup to the reflection system, so that attribute-driven code
 * can reach them by name. The lambda adds an entry per field, pairing its offset in the struct
 * with its text name, and ClassAttributeList turns the filled list into what GetAttributes
 * returns.
 */
#include "anim/ik/leg_setup.h"

#include "object/reflection/typed_attribute.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/record_value_kinds.h"
#include "object/values/reference_value_kinds.h"

Array<Attribute*>* LegSetup::GetAttributes() {
  return ClassAttributeList<LegSetup>([](Array<Attribute*>& list) {
    using L = LegSetup;
    AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(L, HipJoint), "HipJoint");
    AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(L, KneeJoint), "KneeJoint");
    AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(L, AnkleJoint), "AnkleJoint");
    AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(L, ToeJoint), "ToeJoint");
    // A cosine falls as its angle grows, so the minimum's default of 0.95 (about 18 degrees) is
    // above the maximum's -0.99 (about 172 degrees).
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(L, KneeMinCosAngle), "KneeMinCosAngle");
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(L, KneeMaxCosAngle), "KneeMaxCosAngle");
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(L, FootPlantedScale), "FootPlantedScale");
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(L, FootRaisedScale), "FootRaisedScale");
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(L, MaxExtensionScale), "MaxExtensionScale");
    AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(L, KneeFwd), "KneeFwd");
    AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(L, TriggerFX), "TriggerFX");
    AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(L, TriggerSound), "TriggerSound");
  });
}
