#include "game/interaction/co_zipline.h"

#include "object/reflection/attribute.h"

RTTIType* CoZipline::GetStaticType() {
  return StaticTypeRecord<CoZipline>(&CoInteraction::GetStaticType, &ClassFactory<CoZipline>,
                                     &CoZipline::GetAttributes, kMEMTAG_Gameplay);
}

Array<Attribute*>* CoZipline::GetAttributes() { return ClassAttributeList<CoZipline, CoInteraction>(nullptr); }
