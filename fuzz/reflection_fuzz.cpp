// libFuzzer target: reflected attribute text over arbitrary bytes.
//
// The text (handed over in an exact-size heap block without a terminator,
// so that the address sanitizer catches any read past its end) is compiled
// as an attribute block against small classes holding every scalar, Name,
// String and C text, accessors and fixed arrays (plain, enum-keyed, of
// Names, of none); every record that compiles is applied to a fresh object
// of the class, of a subclass (same descriptors) and of an unrelated class
// (remapped by name). The same text is then read into an object through
// each descriptor's ReadMember. Nothing may crash, hang or write outside a
// value.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/memory/memory.h"
#include "core/text/enum_registry.h"
#include "core/text/name.h"
#include "core/text/string.h"
#include "core/text/text_input_data_stream.h"
#include "object/reflection/compiled_attributes.h"
#include "object/reflection/typed_attribute.h"

namespace {

enum FuzzIndex : s32 { kFUZZ_A = 0, kFUZZ_B = 1, kFUZZ_C = 2, kFUZZ_Bad = 7 };

}  // namespace

KW_TYPE_NAME(FuzzIndex, "FuzzIndex");

namespace {

EnumTypeKey FuzzEnum() {
  static const EnumTypeKey key = [] {
    const EnumTypeKey k = TypeIdentityOf<FuzzIndex>();
    EnumRegistry::Register(k, "A", 0);
    EnumRegistry::Register(k, "B", 1);
    EnumRegistry::Register(k, "C", 2);
    EnumRegistry::Register(k, "Bad", 7);
    return k;
  }();
  return key;
}

class FuzzTarget : public RTTIObject {
public:
  static constexpr const char* kTypeName = "FuzzTarget";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<FuzzTarget>(&RTTIObject::GetStaticType, &ClassFactory<FuzzTarget>,
                                        &FuzzTarget::GetAttributes, kMEMTAG_Object);
  }
  static Array<Attribute*>* GetAttributes() {
    return ClassAttributeList<FuzzTarget, RTTIObject>(&Table);
  }
  FuzzTarget() { Type = GetStaticType(); }
  ~FuzzTarget() override { MemDelete(const_cast<char*>(note)); }

  bool flag = false;
  s8 tiny = 0;
  u8 byte = 0;
  s16 shortValue = 0;
  u16 ushortValue = 0;
  s32 count = 0;
  u32 mask = 0;
  u64 wide = 0;
  f32 speed = 0.0f;
  Name label;
  String title;
  const char* note = nullptr;
  f32 keyed[3] = {};
  u32 slots[2] = {};
  Name tags[2];
  String texts[2];
  u32 none[1] = {};
  f32 scale = 0.0f;
  f32 GetScale() const { return scale; }
  void SetScale(const f32& value) { scale = value; }
  s32 GetLevel() const { return 3; }

  // A C text member read or applied over another leaves the old block to
  // its owner; here the owner is the setter, which frees what it replaces.
  const char* GetNote() const { return note; }
  void SetNote(const char* text) {
    if (text == note) return;
    MemDelete(const_cast<char*>(note));
    note = text;
  }

private:
  static void Table(Array<Attribute*>& list);
};

class FuzzChild : public FuzzTarget {
public:
  static constexpr const char* kTypeName = "FuzzChild";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<FuzzChild>(&FuzzTarget::GetStaticType, &ClassFactory<FuzzChild>,
                                       &FuzzChild::GetAttributes, kMEMTAG_Object);
  }
  static Array<Attribute*>* GetAttributes() {
    return ClassAttributeList<FuzzChild, FuzzTarget>(nullptr);
  }
  FuzzChild() { Type = GetStaticType(); }
};

class FuzzOther : public RTTIObject {
public:
  static constexpr const char* kTypeName = "FuzzOther";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<FuzzOther>(&RTTIObject::GetStaticType, &ClassFactory<FuzzOther>,
                                       &FuzzOther::GetAttributes, kMEMTAG_Object);
  }
  static Array<Attribute*>* GetAttributes() {
    return ClassAttributeList<FuzzOther, RTTIObject>([](Array<Attribute*>& list) {
      AddAttribute(list, new (kMEMTAG_Attribute)
                             ReferenceAttribute<s32>(KW_ATTRIBUTE_OFFSET(FuzzOther, count), "Count"));
      AddAttribute(list, new (kMEMTAG_Attribute)
                             ReferenceAttribute<String>(KW_ATTRIBUTE_OFFSET(FuzzOther, title), "Title"));
    });
  }
  FuzzOther() { Type = GetStaticType(); }
  s32 count = 0;
  String title;
};

template <class T>
void Member(Array<Attribute*>& list, s32 offset, const char* name) {
  AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<T>(offset, name));
}

void FuzzTarget::Table(Array<Attribute*>& list) {
  Member<bool>(list, KW_ATTRIBUTE_OFFSET(FuzzTarget, flag), "Flag");
  Member<s8>(list, KW_ATTRIBUTE_OFFSET(FuzzTarget, tiny), "Tiny");
  Member<u8>(list, KW_ATTRIBUTE_OFFSET(FuzzTarget, byte), "Byte");
  Member<s16>(list, KW_ATTRIBUTE_OFFSET(FuzzTarget, shortValue), "Short");
  Member<u16>(list, KW_ATTRIBUTE_OFFSET(FuzzTarget, ushortValue), "UShort");
  Member<s32>(list, KW_ATTRIBUTE_OFFSET(FuzzTarget, count), "Count");
  Member<u32>(list, KW_ATTRIBUTE_OFFSET(FuzzTarget, mask), "Mask");
  Member<u64>(list, KW_ATTRIBUTE_OFFSET(FuzzTarget, wide), "Wide");
  Member<f32>(list, KW_ATTRIBUTE_OFFSET(FuzzTarget, speed), "Speed");
  Member<Name>(list, KW_ATTRIBUTE_OFFSET(FuzzTarget, label), "Label");
  Member<String>(list, KW_ATTRIBUTE_OFFSET(FuzzTarget, title), "Title");
  AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<const char*, FuzzTarget>(
                         "Note", &FuzzTarget::GetNote, &FuzzTarget::SetNote));
  AddAttribute(list, new (kMEMTAG_Attribute) ArrayAttribute<f32>(
                         3, "Keyed", FuzzEnum(), KW_ATTRIBUTE_OFFSET(FuzzTarget, keyed)));
  AddAttribute(list, new (kMEMTAG_Attribute)
                         ArrayAttribute<u32>(2, "Slots", nullptr, KW_ATTRIBUTE_OFFSET(FuzzTarget, slots)));
  AddAttribute(list, new (kMEMTAG_Attribute)
                         ArrayAttribute<Name>(2, "Tags", FuzzEnum(), KW_ATTRIBUTE_OFFSET(FuzzTarget, tags)));
  AddAttribute(list, new (kMEMTAG_Attribute) ArrayAttribute<String>(
                         2, "Texts", nullptr, KW_ATTRIBUTE_OFFSET(FuzzTarget, texts)));
  AddAttribute(list, new (kMEMTAG_Attribute)
                         ArrayAttribute<u32>(0, "None", FuzzEnum(), KW_ATTRIBUTE_OFFSET(FuzzTarget, none)));
  AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<f32, FuzzTarget>(
                         "Scale", &FuzzTarget::GetScale, &FuzzTarget::SetScale));
  AddAttribute(list, new (kMEMTAG_Attribute)
                         AccessorAttribute<s32, FuzzTarget>("Level", &FuzzTarget::GetLevel));
}

// Reads a block's attributes through ReadMember, bounded by the text.
void ReadBlock(TextInputDataStream& in, FuzzTarget& target) {
  const Array<Attribute*>& list = *FuzzTarget::GetAttributes();
  String typeName;
  in.ReadWord(typeName);
  if (in.ReadNull()) return;
  in.BeginBlock();
  while (!in.AtEnd() && !in.IsBlockEnd()) {
    const size_t before = in.GetPosition();
    Name key;
    in.ReadNameKey(key);
    Attribute* attribute = FindAttribute(key, list);
    if (attribute != nullptr) {
      attribute->ReadMember(target.AttributeBase(), in);
    } else {
      in.SkipValue();
    }
    if (in.GetPosition() == before) break;
  }
  in.EndBlock();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<char[]> text(new char[size ? size : 1]);
  std::memcpy(text.get(), data, size);
  const char* start = size ? text.get() : "";

  FuzzChild::GetStaticType();
  FuzzOther::GetStaticType();
  {
    TextInputDataStream in(start, size);
    CompiledAttributes record;
    if (record.Compile(in, nullptr, FuzzTarget::GetStaticType())) {
      FuzzTarget target;
      record.Apply(target.AttributeBase(), FuzzTarget::GetStaticType());
      FuzzChild child;
      record.Apply(child.AttributeBase(), FuzzChild::GetStaticType());
      FuzzOther other;
      record.Apply(other.AttributeBase(), FuzzOther::GetStaticType());
      // Every copy applies the same.
      CompiledAttributes copy(record);
      FuzzTarget again;
      copy.Apply(again.AttributeBase(), nullptr);
    }
    if (in.GetPosition() > in.GetSize()) __builtin_trap();
  }
  {
    TextInputDataStream in(start, size);
    FuzzTarget target;
    ReadBlock(in, target);
    if (in.GetPosition() > in.GetSize()) __builtin_trap();
  }
  return 0;
}
