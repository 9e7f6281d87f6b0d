/*
 * Turns one text block into a record of descriptors, values and bytes, and replays that record
 * onto objects. Compile settles the type and its attribute list first, then lets each named
 * descriptor append its own data. Apply hands one shared reader to the same descriptors in the
 * same order, so their order is the only thing that ties data to attributes. MakeObjectFromRecord
 * creates an object of the record's class and applies the record to it.
 */
#include "object/reflection/compiled_attributes.h"

#include <cstring>

#include "core/text/data_stream.h"
#include "core/text/name.h"
#include "core/text/string.h"
#include "object/reflection/attribute.h"
#include "object/reflection/object_kinds.h"
#include "object/reflection/rtti_object.h"
#include "object/reflection/rtti_type.h"
#include "object/reflection/typed_attribute.h"

namespace {

// Starting room for Compile, which trims the three arrays to their counts when it succeeds.
constexpr u32 kReserveAttributes = 100;
constexpr u32 kReserveValues = 1024;
constexpr u32 kReserveBytes = 4096;
constexpr u32 kRemapRoom = 10;

const char* TypeNameForMessages(const RTTIType* type, const TypeIdentity* typeInfo) {
  if (type != nullptr) return type->Name.Text() ? type->Name.Text() : "";
  return typeInfo != nullptr ? typeInfo->name : "";
}

}  // namespace

bool MatchTypeName(const TypeIdentity* typeInfo, const char* text, const char** stripped) {
  const char* name = typeInfo != nullptr ? typeInfo->name : "";
  if (stripped != nullptr) *stripped = name;
  return text != nullptr && std::strcmp(name, text) == 0;
}

// When no holder can be allocated, value comes back null, so test it before filling the record.
Any& Any::NewCompiledAttributesHolder(Any& slot, CompiledAttributes*& value) {
  _TypedHolder<CompiledAttributes>* holder = NewHolder<CompiledAttributes>(kMEMTAG_Object);
  value = holder != nullptr ? &holder->Value : nullptr;
  slot = Adopt(holder);
  return slot;
}

CompiledAttributes::CompiledAttributes()
    : Attributes(kMEMTAG_Container), Values(kMEMTAG_Container), Bytes(kMEMTAG_Container) {}

CompiledAttributes::~CompiledAttributes() = default;

CompiledAttributes::CompiledAttributes(const CompiledAttributes& other)
    : ObjectTypeInfo(other.ObjectTypeInfo),
      ObjectType(other.ObjectType),
      Attributes(other.Attributes),
      Values(other.Values),
      Bytes(other.Bytes) {}

CompiledAttributes& CompiledAttributes::operator=(const CompiledAttributes& other) {
  if (this != &other) {
    ObjectTypeInfo = other.ObjectTypeInfo;
    ObjectType = other.ObjectType;
    Attributes = other.Attributes;
    Values = other.Values;
    Bytes = other.Bytes;
  }
  return *this;
}

bool CompiledAttributes::Compile(InputDataStream& stream, const TypeIdentity* typeInfo,
                                 RTTIType* expectedType) {
  // Leaves both type fields unset, so a fresh record stays empty and Apply accepts it without
  // writing.
  if (stream.ReadNull()) return true;

  InlineString<64> typeName;
  stream.ReadWord(typeName);
  RTTIType* found = nullptr;
  {
    const Name name = Name::Intern(typeName.CStr(), kNAME_Find);
    if (!name.IsEmpty()) found = RTTIType::FindByName(name);
  }

  // Set before the type checks, so a failed Compile can leave a record that is no longer IsEmpty;
  // go by the return value.
  ObjectTypeInfo = typeInfo;
  ObjectType = found;
  Attributes.Reserve(kReserveAttributes);
  Values.Reserve(kReserveValues);
  Bytes.Reserve(kReserveBytes);

  Array<Attribute*>* list = nullptr;
  if (expectedType != nullptr) {
    // The null test must come first: found is dereferenced below once this check passes.
    if (found == nullptr || !IsA(found, expectedType)) {
      ReportAttributeError(stream, "'%s' does not match expected RTTI type '%s'", typeName.CStr(),
                           expectedType->Name.Text() ? expectedType->Name.Text() : "");
      return false;
    }
    list = found->GetAttributes ? found->GetAttributes() : nullptr;
  } else {
    const char* stripped = "";
    if (!MatchTypeName(typeInfo, typeName.CStr(), &stripped)) {
      ReportAttributeError(stream, "'%s' does not match expected object type '%s'",
                           typeName.CStr(), stripped);
      return false;
    }
    list = FindAttributeList(typeInfo);
  }
  if (list == nullptr) {
    ReportAttributeError(stream, "unable to find attribute list for type '%s'",
                         TypeNameForMessages(ObjectType, typeInfo));
    return false;
  }

  // A null after the type name gives a typed record without descriptors, which applies as a
  // successful no-op.
  if (!stream.ReadNull()) {
    stream.BeginBlock();
    while (!stream.IsBlockEnd()) {
      if (stream.HasErrors()) return false;
      Name key;
      if (!stream.ReadNameKey(key)) return false;
      Attribute* attribute = FindAttribute(key, *list);
      if (attribute == nullptr) {
        ReportAttributeError(stream, "unknown attribute '%s' for type '%s'",
                             key.Text() ? key.Text() : "", TypeNameForMessages(ObjectType, typeInfo));
        return false;
      }
      // Descriptor order must match data order. If the first attribute appends 4 bytes and the
      // second 8, Apply gives bytes 0-3 to the first and 4-11 to the second.
      Attributes.PushBack(attribute);
      if (!attribute->Compile(Values, Bytes, stream) || stream.HasErrors()) return false;
    }
    if (stream.HasErrors()) return false;
    stream.EndBlock();
    if (stream.HasErrors()) return false;
  }

  Attributes.SetCapacity(Attributes.Count());
  Values.SetCapacity(Values.Count());
  Bytes.SetCapacity(Bytes.Count());
  return true;
}

bool CompiledAttributes::Apply(void* base, RTTIType* targetType) const {
  if (IsEmpty()) return true;

  const Array<Attribute*>* list = &Attributes;
  InlineArray<Attribute*, kRemapRoom> remapped(kMEMTAG_Container);
  // A record of a plain type has no ObjectType, so it is applied with its own descriptors whatever
  // targetType is.
  if (targetType != nullptr && ObjectType != nullptr && ObjectType != targetType) {
    const Array<Attribute*>* targetList =
        targetType->GetAttributes ? targetType->GetAttributes() : nullptr;
    if (targetList == nullptr) return false;
    for (Attribute* attribute : Attributes) {
      Attribute* match = FindAttribute(attribute->Name, *targetList);
      // The bytes carry no tags, so a descriptor of another value type could take a different
      // amount and shift everything after it. The whole list is matched before the first write.
      if (match == nullptr || match->GetTypeInfo() != attribute->GetTypeInfo()) return false;
      const u32 before = remapped.Count();
      remapped.PushBack(match);
      if (remapped.Count() == before) return false;  // no room could be had
    }
    list = &remapped;
  }

  CompiledReader reader(CompiledCursor{Values.Data(), Values.Count(), Bytes.Data(), Bytes.Count()});
  for (Attribute* attribute : *list) {
    // Values stored before a failure stay in the object.
    if (!attribute->ApplyFrom(reader, base)) return false;
  }
  return true;
}

RTTIObject* MakeObjectFromRecord(const CompiledAttributes& record, RTTIType* expected) {
  // An empty record has no ObjectType and so gives null; a subclass of expected is accepted.
  if (record.ObjectType == nullptr || !IsA(record.ObjectType, expected)) return nullptr;
  RTTIObject* object = record.ObjectType->CreateObject();
  if (object == nullptr) return nullptr;
  // Passing the object's own type means remapping happens only if it differs from the record's
  // class.
  record.Apply(object->AttributeBase(), object->GetType());
  return object;
}
