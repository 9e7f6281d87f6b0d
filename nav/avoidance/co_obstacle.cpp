/*
 * Builds the type record that lets reflection create this component, passing on the attribute list
 * of Component unchanged.
 */
#include "nav/avoidance/co_obstacle.h"

#include "object/reflection/attribute.h"

RTTIType* CoObstacle::GetStaticType() {
  return StaticTypeRecord<CoObstacle>(&Component::GetStaticType, &ClassFactory<CoObstacle>, &CoObstacle::GetAttributes,
                                      kMEMTAG_Object);
}

Array<Attribute*>* CoObstacle::GetAttributes() { return Component::GetAttributes(); }
