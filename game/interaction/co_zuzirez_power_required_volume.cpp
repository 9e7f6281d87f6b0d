#include "game/interaction/co_zuzirez_power_required_volume.h"

#include "app/script/script_marshalling.h"
#include "object/reflection/typed_attribute.h"

RTTIType* CoZuzirezPowerRequiredVolume::GetStaticType() {
  return StaticTypeRecord<CoZuzirezPowerRequiredVolume>(&CoPlayerTrigger::GetStaticType,
                                                        &ClassFactory<CoZuzirezPowerRequiredVolume>,
                                                        &CoZuzirezPowerRequiredVolume::GetAttributes, kMEMTAG_Gameplay);
}

Array<Attribute*>* CoZuzirezPowerRequiredVolume::GetAttributes() {
  return ClassAttributeList<CoZuzirezPowerRequiredVolume, CoPlayerTrigger>([](Array<Attribute*>& list) {
    AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(CoZuzirezPowerRequiredVolume, ZuzirezAlias),
                                "ZuzirezAlias");
  });
}

bool CoZuzirezPowerRequiredVolume::IsPlayerPresent() { return IsEntityInsideVolume(GetLocalPlayerEntity(), this); }
