#include "object/reflection/object_text.h"

#include <cstring>

#include "core/text/name.h"
#include "core/text/string.h"
#include "object/reflection/attribute.h"
#include "object/reflection/object_kinds.h"
#include "object/reflection/rtti_object.h"
#include "object/reflection/rtti_type.h"
#include "object/reflection/typed_attribute.h"

namespace {

const Array<Attribute*>& ListOf(const RTTIType* type) {
  static const Array<Attribute*> kEmpty;
  const Array<Attribute*>* list = type->GetAttributes ? type->GetAttributes() : nullptr;
  return list != nullptr ? *list : kEmpty;
}

// Skips the rest of an object's value after its class name.
void SkipObjectValue(InputDataStream& stream) {
  if (stream.AtEnd()) return;
  if (stream.IsBlockStart())
    stream.SkipValue();
  else
    stream.ReadNull();
}

}  // namespace

void WriteAttributes(OutputDataStream& stream, const void* base, const Array<Attribute*>& list,
                     u32 mask) {
  for (const Attribute* attribute : list) {
    if ((attribute->Flags & mask) != mask) continue;
    if (!stream.WriteDefaults && (attribute->Flags & kATTR_OmitDefault) != 0 &&
        attribute->IsDefault(base))
      continue;
    stream.WriteName(attribute->Name);
    stream.WriteToken(kTOKEN_Equals);
    attribute->WriteValue(base, stream);
  }
}

void WriteObjectText(OutputDataStream& stream, RTTIObject* object, u32 mask) {
  RTTIType* type = object->GetType();
  stream.BeginBlock(type->Name.Text());
  WriteAttributes(stream, object->AttributeBase(), ListOf(type), mask);
  object->WriteExtraData(stream);
  stream.EndBlock();
}

namespace {

// Reads the class name that starts an object value. An unknown class skips
// the value too, so that the enclosing list or block goes on at its next
// element.
RTTIType* ReadObjectTextClass(InputDataStream& stream, InlineString<64>& className) {
  stream.ReadWord(className);
  RTTIType* type = nullptr;
  const Name name = Name::Intern(className.CStr(), kNAME_Find);
  if (!name.IsEmpty()) type = RTTIType::FindByName(name);
  if (type == nullptr) SkipObjectValue(stream);
  return type;
}

// Makes the object when there is none yet and reads the value's attributes
// into it as `type`.
bool ReadObjectTextBody(InputDataStream& stream, RTTIObject*& object, RTTIType* type) {
  if (object == nullptr) {
    object = type->CreateObject();
    if (object == nullptr) {  // no factory: nothing to read into
      SkipObjectValue(stream);
      return false;
    }
  }
  if (stream.IsBlockStart()) {
    ReadAttributes(object->AttributeBase(), ListOf(type), stream, object);
  } else if (!stream.AtEnd()) {
    stream.ReadNull();
  }
  return true;
}

}  // namespace

bool ReadObjectText(InputDataStream& stream, RTTIObject*& object) {
  InlineString<64> className;
  RTTIType* type = ReadObjectTextClass(stream, className);
  if (type == nullptr) return false;
  if (object != nullptr && !IsA(object->GetType(), type)) {
    // Reading another class's attributes would write outside the object.
    ReportAttributeError(stream, "'%s' does not match object type '%s'", className.CStr(),
                         object->GetType()->Name.Text());
    SkipObjectValue(stream);
    return false;
  }
  return ReadObjectTextBody(stream, object, type);
}

void ReadAttributes(void* base, const Array<Attribute*>& list, InputDataStream& stream,
                    RTTIObject* object) {
  if (stream.ReadNull()) return;
  stream.BeginBlock();
  const u32 count = list.Count();
  u32 hint = 0;
  bool extraOffered = object == nullptr;
  InlineString<64> key;
  while (!stream.AtEnd() && !stream.IsBlockEnd()) {
    const size_t before = stream.GetPosition();
    stream.ReadString(key);
    stream.ExpectToken(kTOKEN_Equals);
    Attribute* attribute = nullptr;
    if (count != 0 && std::strcmp(list[hint]->Name.Text(), key.CStr()) == 0) {
      // Text this system wrote names the attributes in list order.
      attribute = list[hint];
      hint = hint + 1 < count ? hint + 1 : count - 1;
    } else {
      // A text that was never interned names no attribute.
      const Name name = Name::Intern(key.CStr(), key.Length(), kNAME_Find);
      if (!name.IsEmpty()) attribute = FindAttribute(name, list, &hint);
    }
    if (attribute != nullptr) {
      attribute->ReadMember(base, stream);
    } else if (!extraOffered) {
      // The object's extra data follows its attributes: hand the key over
      // unread, once.
      extraOffered = true;
      stream.RewindTo(before);
      object->ReadExtraData(stream);
      continue;
    } else {
      stream.SkipValue();
    }
    if (stream.GetPosition() == before) break;  // nothing consumed: give up
  }
  if (!extraOffered) object->ReadExtraData(stream);
  stream.EndBlock();
}

void ReadAttributeBlock(InputDataStream& stream, void* base, const Array<Attribute*>& list) {
  InlineString<64> typeName;
  stream.ReadWord(typeName);
  ReadAttributes(base, list, stream);
}

bool ReadObjectOfType(InputDataStream& stream, RTTIObject*& object, RTTIType* expected) {
  InlineString<64> className;
  RTTIType* type = ReadObjectTextClass(stream, className);
  if (type == nullptr) return false;
  // Checked before anything is made: an object of another class would be
  // read (and its factory run) only to be thrown away.
  if (expected != nullptr && !IsA(type, expected)) {
    ReportAttributeError(stream, "'%s' is not a '%s'", className.CStr(),
                         expected->Name.Text() ? expected->Name.Text() : "");
    SkipObjectValue(stream);
    return false;
  }
  if (object != nullptr && object->GetType() != type) {
    // Read in place only as the object's own class: a base class's block
    // would be accepted by no other reader of the text, a subclass's would
    // write outside the object.
    ReportAttributeError(stream, "'%s' does not match object type '%s'", className.CStr(),
                         object->GetType()->Name.Text());
    SkipObjectValue(stream);
    return false;
  }
  return ReadObjectTextBody(stream, object, type);
}

void ReadRemainingAttributes(InputDataStream& stream, void* base, const Array<Attribute*>& list) {
  InlineString<64> key;
  while (!stream.AtEnd() && !stream.IsBlockEnd()) {
    const size_t before = stream.GetPosition();
    stream.ReadString(key);
    stream.ExpectToken(kTOKEN_Equals);
    const Name name = Name::Intern(key.CStr(), key.Length(), kNAME_Find);
    Attribute* attribute = name.IsEmpty() ? nullptr : FindAttribute(name, list);
    if (attribute != nullptr)
      attribute->ReadMember(base, stream);
    else
      stream.SkipValue();
    if (stream.GetPosition() == before) break;
  }
}
