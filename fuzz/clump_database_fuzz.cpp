// libFuzzer target: the clump database reader on random bytes.
//
// The input is split at its first byte: the low bit picks lazy or
// resolve-now mode, and the rest is loaded as one database and then again
// as a second one (which merges). Whatever loads must keep every
// definition's runs inside the shared member list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "resource/clumps/clump_database.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/resource_types.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = [] {
    RegisterResourceTypes();
    return true;
  }();
  (void)registered;
  if (size < 1) return 0;
  RsNameSettings settings;
  settings.usePackfiles = (data[0] & 1) != 0;
  SetResourceNameSettings(settings);
  const u8* bytes = data + 1;
  const u32 length = u32(size - 1);
  for (int pass = 0; pass < 2; ++pass) {
    if (!ClumpDatabase::LoadBytes(bytes, length, "fuzz.Clumps")) break;
    const u32 members = ClumpDatabase::GetMemberCount();
    for (u32 i = 0; i < ClumpDatabase::GetDefinitionCount(); ++i) {
      ClumpDefinition* definition = ClumpDatabase::GetDefinition(i);
      ClumpDefinition::EnsureResolved(definition);
      for (u32 run : definition->runs)
        if ((run >> 8) + (run & 0xFFu) > members) std::abort();
      for (u32 m = 0; m <= definition->memberCount; ++m) ClumpDefinition::GetMember(definition, m);
    }
    ClumpDatabase::ResolveSome();
  }
  ClumpDatabase::Clear();
  ClearRememberedNames();
  return 0;
}
