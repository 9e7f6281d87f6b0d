// HostType: what kind of session a NetSessionInfo describes. Only kHT_None
// (a game of one, no remote machine) and kHT_LAN can be hosted or joined
// here; the other kinds name services this platform does not have, and
// there is deliberately no value 2 (tests such as "host type 2 or more"
// mean "a kind that needs a service").
//
// RegisterHostTypeEnum gives the values their names in the enum registry
// (once per process; later calls change nothing). Main thread, start-up.
#pragma once

#include "core/types.h"
#include "object/reflection/type_identity.h"

enum HostType : s32 {
  kHT_None = 0,
  kHT_LAN = 1,
  kHT_Private = 3,
  kHT_Public = 4,
  kHT_Party = 5,
  kHT_PartyMatch = 6,
  kHT_NUM = 7,
};

KW_TYPE_NAME(HostType, "HostType");

void RegisterHostTypeEnum();
