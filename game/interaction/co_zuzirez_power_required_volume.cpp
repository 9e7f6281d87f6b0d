/*
 * Gives the volume its reflection data: a type record under CoPlayerTrigger with a factory, and
 * the one attribute through which ZuzirezAlias is set; the trigger behaviour itself comes from the
 * base class.
 */
#include "game/interaction/co_zuzirez_power_required_volume.h"

#include "object/reflection/typed_attribute.h"

RTTIType* CoZuzirezPowerRequiredVolume::GetStaticType() {
  return StaticTypeRecord<CoZuzirezPowerRequiredVolume>(&CoPlayerTrigger::GetStaticType,
                                                        &ClassFactory<CoZuzirezPowerRequiredVolume>,
                                                        &CoZuzirezPowerRequiredVolume::GetAttributes, kMEMTAG_Gameplay);
}

Array<Attribute*>* CoZuzirezPowerRequiredVolume::GetAttributes() {
  return ClassAttributeList<CoZuzirezPowerRequiredVolume, CoPlayerTrigger>([](Array<Attribute*>& list) {
    // The field is reached by offset, so Name must match its declared type.
    AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(CoZuzirezPowerRequiredVolume, ZuzirezAlias),
                                "ZuzirezAlias")
        ->SetDescription("Players must activate the power of this costume to enter");
  });
}
