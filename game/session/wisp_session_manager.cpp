/*
 * Pairs each session with setup data whose slots are allocated before anyone receives it, and
 * builds the type records that creation by class name relies on.
 */
#include "game/session/wisp_session_manager.h"

#include "game/session/setup_data.h"
#include "game/session/wisp_rules.h"
#include "object/reflection/rtti_object.h"

GameSession* WispSessionManager::CreateSession() { return new WispSession(this); }

SetupData* WispSessionManager::CreateSetupData() {
  SetupData* setup = new WispSetupData;
  if (setup != nullptr) setup->AllocateSlots();
  return setup;
}

RTTIType* WispSessionManager::GetStaticType() {
  // The base type is passed as a function, so its record need not exist yet.
  return StaticTypeRecord<WispSessionManager>(&SessionManager::GetStaticType, &ClassFactory<WispSessionManager>,
                                              &RTTIObject::GetAttributes, kMEMTAG_Object);
}

void RegisterSessionManagerTypes() {
  SessionManager::GetStaticType();
  WispSessionManager::GetStaticType();
  // The game's sessions make their rules by this name.
  WispRules::GetStaticType();
}
