#include "world/level/level.h"

#include "object/reflection/rtti_type.h"

Level::Level() { Type = GetStaticType(); }

Level::~Level() = default;

RTTIType* Level::GetStaticType() {
  return StaticTypeRecord<Level>(&RTTIObject::GetStaticType, &ClassFactory<Level>, &RTTIObject::GetAttributes,
                                 kMEMTAG_Object);
}
