/*
 * Registers the waypoint marker as a component that a class factory can create, with its parent's
 * attribute list unchanged.
 */
#include "nav/co_nav_waypoint.h"

#include "object/reflection/attribute.h"

RTTIType* CoNavWaypoint::GetStaticType() {
  return StaticTypeRecord<CoNavWaypoint>(&Component::GetStaticType, &ClassFactory<CoNavWaypoint>,
                                         &CoNavWaypoint::GetAttributes, kMEMTAG_Object);
}

Array<Attribute*>* CoNavWaypoint::GetAttributes() { return Component::GetAttributes(); }
