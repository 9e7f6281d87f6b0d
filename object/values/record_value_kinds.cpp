/*
 * Turns the text of nested records into CompiledAttributes kept in the value list, and applies
 * such a value back onto a record's memory. The list form hands the single-record compile to
 * CompileCountedList as its element callback. That callback captures nothing, so the type identity
 * travels through the untyped context pointer.
 */
#include "object/values/record_value_kinds.h"

#include "core/text/data_stream.h"
#include "object/reflection/compiled_attributes.h"
#include "object/reflection/typed_attribute.h"

bool CompileRecordValue(Array<Any>& values, InputDataStream& stream, const TypeIdentity* typeInfo) {
  const u32 at = values.AddDefault(1);
  // An index at or past the count means nothing was appended, so there is nothing to pop.
  if (at >= values.Count()) return false;
  CompiledAttributes* record = nullptr;
  Any::NewCompiledAttributesHolder(values[at], record);
  // Without a record the element fails as an unreadable value would; either
  // way the array goes back to what it was.
  if (record == nullptr || !record->Compile(stream, typeInfo, nullptr)) {
    values.PopBack();
    return false;
  }
  return true;
}

bool ApplyRecordValue(void* record, const Any& value) {
  const CompiledAttributes* compiled = value.GetExact<CompiledAttributes>();
  if (compiled == nullptr) return false;
  return compiled->Apply(record, nullptr);
}

bool CompileRecordList(Array<Any>& values, Array<u8>& bytes, InputDataStream& stream,
                       const TypeIdentity* typeInfo) {
  return CompileCountedList(
      values, bytes, stream,
      [](Array<Any>& v, Array<u8>&, InputDataStream& s, const void* context) {
        return CompileRecordValue(v, s, static_cast<const TypeIdentity*>(context));
      },
      typeInfo);
}
