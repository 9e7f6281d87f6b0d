#include "game/session/wisp_session_manager.h"

#include "object/reflection/rtti_object.h"

RTTIType* WispSessionManager::GetStaticType() {
  return StaticTypeRecord<WispSessionManager>(&SessionManager::GetStaticType, &ClassFactory<WispSessionManager>,
                                              &RTTIObject::GetAttributes, kMEMTAG_Object);
}

void RegisterSessionManagerTypes() {
  SessionManager::GetStaticType();
  WispSessionManager::GetStaticType();
}
