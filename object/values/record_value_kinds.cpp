#include "object/values/record_value_kinds.h"

#include "core/text/data_stream.h"
#include "object/reflection/compiled_attributes.h"
#include "object/reflection/typed_attribute.h"

bool CompileRecordValue(Array<Any>& values, InputDataStream& stream, const TypeIdentity* typeInfo) {
  auto* holder = Any::NewHolder<CompiledAttributes>();
  if (holder == nullptr) return false;
  Any compiled = Any::Adopt(holder);
  const u32 at = values.PushBack(compiled);
  if (at >= values.Count()) return false;
  if (!holder->Value.Compile(stream, typeInfo, nullptr)) {
    values.RemoveAt(at);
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
