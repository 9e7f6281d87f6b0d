#include "nav/co_controller.h"

RTTIType* CoController::GetStaticType() {
  return StaticTypeRecord<CoController>(&Component::GetStaticType, nullptr, &CoController::GetAttributes,
                                        kMEMTAG_Object);
}

Array<Attribute*>* CoController::GetAttributes() { return Component::GetAttributes(); }
