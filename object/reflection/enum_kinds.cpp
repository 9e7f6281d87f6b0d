/*
 * Looks up an enum value's text by type, then by value.
 */
#include "object/reflection/enum_kinds.h"

void WriteEnumValue(OutputDataStream& stream, EnumTypeKey type, s32 value) {
  const EnumRegistry::ValueTable* table = EnumRegistry::FindValueTable(type);
  const char* const* name = table != nullptr ? table->Find(value) : nullptr;
  // An unknown type and an unknown value both pass null.
  stream.WriteText(name != nullptr ? *name : nullptr);
}
