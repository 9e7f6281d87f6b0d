/*
 * Stores the name of each HostType value in the enum registry, under the key of the enum type.
 */
#include "net/session/host_type.h"

#include "core/text/enum_registry.h"
#include "object/reflection/enum_kinds.h"

namespace {

void RegisterHostTypeNames() {
  const EnumTypeKey key = EnumKeyOf<HostType>();
  EnumRegistry::Register(key, "kHT_None", kHT_None);
  EnumRegistry::Register(key, "kHT_LAN", kHT_LAN);
  EnumRegistry::Register(key, "kHT_Private", kHT_Private);
  EnumRegistry::Register(key, "kHT_Public", kHT_Public);
  EnumRegistry::Register(key, "kHT_Party", kHT_Party);
  EnumRegistry::Register(key, "kHT_PartyMatch", kHT_PartyMatch);
  EnumRegistry::Register(key, "kHT_NUM", kHT_NUM);
}

}  // namespace

void RegisterHostTypeEnum() {
  // The initialiser of a function static runs on the first call only; the comma expression
  // supplies the bool it needs from a void call.
  static const bool registered = (RegisterHostTypeNames(), true);
  (void)registered;
}
