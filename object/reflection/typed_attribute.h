// The typed attribute family: TypedAttribute<T> adds GetValue, SetValue and
// CloneWithDefault to the descriptor interface; three templates implement
// it for every value type:
//   ReferenceAttribute<T>    a member of the object at Offset;
//   AccessorAttribute<T,C>   a value reached through a getter and a setter
//                            of class C (without setter: not saved, every
//                            write ignored, input still consumed);
//   ArrayAttribute<T>        Count elements of T inside the object, whose
//                            value is the Array<T> of them; the elements may
//                            be named by the values of an index enum.
// How a value is written, read, compiled and compared is its ValueKind<T>
// (value_kind.h and the container, enum and object kinds).
//
// Include this header only in files that declare attributes: it is heavy.
//
// Ownership: descriptors are made by class tables (tag 43) and live until
// process exit (attribute.h). Threads: descriptors are immutable; values
// are reached on the caller's thread. Failures: as attribute.h.
#pragma once

#include <cstddef>
#include <type_traits>

#include "core/containers/array.h"
#include "core/text/data_stream.h"
#include "core/text/enum_registry.h"
#include "core/text/string.h"
#include "object/reflection/any.h"
#include "object/reflection/attribute.h"
#include "object/reflection/rtti_object.h"
#include "object/reflection/value_kind.h"

// The attribute base's distance from the start of an object of class C:
// the offset of the Type word for reflected objects, 0 for plain records.
template <class C>
constexpr size_t AttributeBaseOffsetOf() {
  if constexpr (std::is_base_of_v<RTTIObject, C>) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
    return offsetof(C, Type);
#pragma GCC diagnostic pop
  } else {
    return 0;
  }
}

// A member's offset from the attribute base of its class (single,
// non-virtual inheritance, as every reflected class has).
#define KW_ATTRIBUTE_OFFSET(Class, member)                                                    \
  ([]() constexpr -> s32 {                                                                    \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Winvalid-offsetof\"") \
        return static_cast<s32>(offsetof(Class, member)) -                                   \
               static_cast<s32>(AttributeBaseOffsetOf<Class>());                              \
    _Pragma("GCC diagnostic pop")                                                             \
  }())

template <class T>
class TypedAttribute : public Attribute {
public:
  using ValueType = T;
  TypedAttribute(const char* name, bool readOnly) : Attribute(name, readOnly) {}

  virtual T GetValue(const void* base) const = 0;
  // A copy of this descriptor (tag 3) whose Default holds a copy of value;
  // this descriptor's own default is untouched. Null where no default can
  // be given (fixed arrays) or nothing could be allocated.
  virtual TypedAttribute* CloneWithDefault(const T& value) const = 0;
  virtual void SetValue(void* base, const T& value) const = 0;

protected:
  explicit TypedAttribute(typename Attribute::CopyTag tag) : Attribute(tag) {}
};

// The slots that reach the object only through GetValue and SetValue, shared
// by the member and accessor forms.
template <class T>
class KindAttribute : public TypedAttribute<T> {
public:
  using Kind = ValueKind<T>;
  KindAttribute(const char* name, bool readOnly) : TypedAttribute<T>(name, readOnly) {}

  const TypeIdentity* GetTypeInfo() const override { return TypeIdentityOf<T>(); }
  void ToAny(Any& out, const void* base) const override {
    out = Any::From<T>(this->GetValue(base));
  }
  bool FromAny(void* base, const Any& value) const override {
    const T* held = value.GetExact<T>();
    if (held == nullptr) return false;
    this->SetValue(base, *held);
    return true;
  }
  bool IsDefault(const void* base) const override {
    if constexpr (!Kind::kHasDefaultTest) {
      return false;
    } else {
      const T* held = this->Default.template GetExact<T>();
      if (held == nullptr) return false;
      return Kind::Equal(this->GetValue(base), *held);
    }
  }
  void WriteAny(const Any& value, OutputDataStream& stream) const override {
    const T* held = value.GetExact<T>();
    if (held != nullptr)
      Kind::Write(stream, *held);
    else
      stream.WriteNull();
  }
  void WriteValue(const void* base, OutputDataStream& stream) const override {
    Kind::Write(stream, this->GetValue(base));
  }
  void ReadValue(Any& out, InputDataStream& stream) const override {
    auto* holder = Any::NewHolder<T>();
    if (holder == nullptr) {
      T local{};
      Kind::Read(stream, local);  // the text is consumed all the same
      return;
    }
    // Kinds with a start value of their own (an oriented box starts from
    // the identity) set it before reading.
    if constexpr (requires(T& v) { Kind::Start(v); }) Kind::Start(holder->Value);
    Kind::Read(stream, holder->Value);
    Any made = Any::Adopt(holder);
    Any::Assign(out, made);
  }
  bool Compile(Array<Any>& values, Array<u8>& bytes, InputDataStream& stream) const override {
    return Kind::Compile(values, bytes, stream);
  }
  // A pointer to a reflected class names that class as its sub-object.
  const TypeIdentity* GetSubObjectTypeInfo() const override {
    if constexpr (requires { typename Kind::PointedClass; })
      return TypeIdentityOf<typename Kind::PointedClass>();
    else
      return TypedAttribute<T>::GetSubObjectTypeInfo();
  }
  RTTIType* GetSubObjectType() const override {
    if constexpr (requires { typename Kind::PointedClass; })
      return Kind::PointedClass::GetStaticType();
    else
      return TypedAttribute<T>::GetSubObjectType();
  }

protected:
  explicit KindAttribute(typename Attribute::CopyTag tag) : TypedAttribute<T>(tag) {}

  static constexpr u32 MemberFlags() {
    if constexpr (Kind::kKind == 0 && Kind::kFixedSize)
      return 0x810000;
    else if constexpr (Kind::kKind == 5)
      return 0x1010000;
    else if constexpr (Kind::kKind == 4)
      return 0x210000;
    else
      return 0x10000;
  }
  static constexpr u32 AccessorFlags() {
    if constexpr (Kind::kKind == 0 && Kind::kFixedSize)
      return 0x820000;
    else if constexpr (Kind::kKind == 5)
      return 0x1020000;
    else
      return 0x20000;
  }
  static constexpr u32 FixedSize() { return Kind::kKind == 0 && Kind::kFixedSize ? sizeof(T) : 0; }
};

template <class T>
class ReferenceAttribute final : public KindAttribute<T> {
public:
  using Kind = ValueKind<T>;

  ReferenceAttribute(s32 offset, const char* name) : KindAttribute<T>(name, false) {
    this->Flags |= KindAttribute<T>::MemberFlags();
    this->Offset = offset;
    this->Size = KindAttribute<T>::FixedSize();
  }

  T GetValue(const void* base) const override { return Member(base); }
  void SetValue(void* base, const T& value) const override {
    T& member = Member(base);
    if (&member != &value) member = value;
  }
  // Kinds whose writing may change the value (a reference that finds its
  // target gone empties itself) write the member, not a copy.
  void WriteValue(const void* base, OutputDataStream& stream) const override {
    if constexpr (requires(T& v) { Kind::WriteInPlace(stream, v); })
      Kind::WriteInPlace(stream, const_cast<T&>(Member(base)));
    else
      KindAttribute<T>::WriteValue(base, stream);
  }
  void ReadMember(void* base, InputDataStream& stream) const override {
    Kind::Read(stream, Member(base));
  }
  // A nested record's member is the record's attribute base; a pointed
  // object's is its own, the object made first through the class's factory
  // when the member is null and the caller asks for it.
  void* GetSubObject(void* base, void* context, bool create) const override {
    if constexpr (requires { Kind::kRecordSubObject; }) {
      (void)context;
      (void)create;
      return base != nullptr ? &Member(base) : nullptr;
    } else if constexpr (requires { typename Kind::PointedClass; }) {
      (void)context;
      if (base == nullptr) return nullptr;
      T& member = Member(base);
      if (member == nullptr && create) {
        RTTIObject* made = Kind::PointedClass::GetStaticType()->CreateObject();
        member = static_cast<T>(made);
      }
      return member != nullptr ? member->AttributeBase() : nullptr;
    } else
      return KindAttribute<T>::GetSubObject(base, context, create);
  }
  // For a nested record: its identity, under which its attribute list is
  // registered (built here when nothing has asked for it yet).
  const TypeIdentity* GetSubObjectTypeInfo() const override {
    if constexpr (requires { Kind::kRecordSubObject; }) {
      T::GetAttributes();
      return TypeIdentityOf<T>();
    } else {
      return KindAttribute<T>::GetSubObjectTypeInfo();
    }
  }
  bool ApplyFrom(CompiledReader& reader, void* base) const override {
    return Kind::Apply(Member(base), reader);
  }
  TypedAttribute<T>* CloneWithDefault(const T& value) const override {
    auto* clone = new (kMEMTAG_TitleMisc) ReferenceAttribute(*this, typename Attribute::CopyTag{});
    if (clone != nullptr) clone->Default = Any::From<T>(value);
    return clone;
  }

private:
  ReferenceAttribute(const ReferenceAttribute& other, typename Attribute::CopyTag tag)
      : KindAttribute<T>(tag) {
    this->CopyFrom(other);
  }
  T& Member(void* base) const { return *reinterpret_cast<T*>(static_cast<char*>(base) + this->Offset); }
  const T& Member(const void* base) const {
    return *reinterpret_cast<const T*>(static_cast<const char*>(base) + this->Offset);
  }
};

// Appends a member attribute of type T at `offset` named `name` to a class
// list under construction: the usual field of a reflected record.
template <class T>
ReferenceAttribute<T>* AddReferenceAttribute(Array<Attribute*>& list, s32 offset, const char* name) {
  return AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<T>(offset, name));
}

template <class T, class C>
class AccessorAttribute final : public KindAttribute<T> {
public:
  using Kind = ValueKind<T>;
  using Getter = T (C::*)() const;
  using RefGetter = const T& (C::*)() const;
  using Setter = void (C::*)(const T&);
  using ValueSetter = void (C::*)(T);

  AccessorAttribute(const char* name, Getter getter, Setter setter, bool readOnly = false)
      : KindAttribute<T>(name, readOnly), m_getter(getter), m_setter(setter) {
    Init();
  }
  AccessorAttribute(const char* name, RefGetter getter, Setter setter, bool readOnly = false)
      : KindAttribute<T>(name, readOnly), m_refGetter(getter), m_setter(setter) {
    Init();
  }
  AccessorAttribute(const char* name, Getter getter, ValueSetter setter, bool readOnly = false)
      : KindAttribute<T>(name, readOnly), m_getter(getter), m_valueSetter(setter) {
    Init();
  }
  // Without setter: not saved, writes ignored.
  AccessorAttribute(const char* name, Getter getter) : KindAttribute<T>(name, false), m_getter(getter) {
    Init();
  }
  AccessorAttribute(const char* name, RefGetter getter)
      : KindAttribute<T>(name, false), m_refGetter(getter) {
    Init();
  }

  bool HasSetter() const { return m_setter != nullptr || m_valueSetter != nullptr; }

  T GetValue(const void* base) const override {
    const C* object = Object(base);
    if (object == nullptr) return T();
    if (m_getter != nullptr) return (object->*m_getter)();
    if (m_refGetter != nullptr) return (object->*m_refGetter)();
    return T();
  }
  void SetValue(void* base, const T& value) const override {
    C* object = const_cast<C*>(Object(base));
    if (object == nullptr) return;
    if (m_setter != nullptr)
      (object->*m_setter)(value);
    else if (m_valueSetter != nullptr)
      (object->*m_valueSetter)(value);
  }
  void ReadMember(void* base, InputDataStream& stream) const override {
    T local{};
    if constexpr (requires(T& v) { Kind::Start(v); }) Kind::Start(local);
    Kind::Read(stream, local);
    SetValue(base, local);
  }
  bool ApplyFrom(CompiledReader& reader, void* base) const override {
    T local{};
    if (!Kind::Apply(local, reader)) return false;
    SetValue(base, local);
    return true;
  }
  TypedAttribute<T>* CloneWithDefault(const T& value) const override {
    auto* clone = new (kMEMTAG_TitleMisc) AccessorAttribute(*this, typename Attribute::CopyTag{});
    if (clone != nullptr) clone->Default = Any::From<T>(value);
    return clone;
  }

private:
  AccessorAttribute(const AccessorAttribute& other, typename Attribute::CopyTag tag)
      : KindAttribute<T>(tag),
        m_getter(other.m_getter),
        m_refGetter(other.m_refGetter),
        m_setter(other.m_setter),
        m_valueSetter(other.m_valueSetter) {
    this->CopyFrom(other);
  }
  void Init() {
    this->Flags |= KindAttribute<T>::AccessorFlags();
    this->Offset = 0;
    this->Size = KindAttribute<T>::FixedSize();
    if (!HasSetter()) this->Flags &= ~u32(kATTR_Saved);
  }
  static const C* Object(const void* base) {
    if (base == nullptr) return nullptr;
    return reinterpret_cast<const C*>(static_cast<const char*>(base) - AttributeBaseOffsetOf<C>());
  }

  Getter m_getter = nullptr;
  RefGetter m_refGetter = nullptr;
  Setter m_setter = nullptr;
  ValueSetter m_valueSetter = nullptr;
};

// Fixed arrays: Count elements of T inside the object at Offset.
template <class T>
class ArrayAttribute final : public TypedAttribute<Array<T>> {
public:
  using Kind = ValueKind<T>;

  ArrayAttribute(u32 count, const char* name, EnumTypeKey indexEnum, s32 offset)
      : TypedAttribute<Array<T>>(name, false), IndexEnum(indexEnum), Count(count) {
    this->Flags = (this->Flags & ~u32(kATTR_Plain | kATTR_NameLike)) | kATTR_FixedArray;
    this->Offset = offset;
    this->Size = count * u32(sizeof(T));
  }

  const TypeIdentity* GetTypeInfo() const override { return TypeIdentityOf<Array<T>>(); }

  Array<T> GetValue(const void* base) const override {
    Array<T> value(kMEMTAG_Container);
    value.Append(Elements(base), Count, true);
    return value;
  }
  // Copies min(n, Count) elements; elements past n keep their values.
  void SetValue(void* base, const Array<T>& value) const override {
    T* elements = Elements(base);
    const u32 n = value.Count() < Count ? value.Count() : Count;
    for (u32 i = 0; i < n; ++i)
      if (&elements[i] != &value[i]) elements[i] = value[i];
  }
  TypedAttribute<Array<T>>* CloneWithDefault(const Array<T>&) const override { return nullptr; }
  bool IsDefault(const void*) const override { return false; }

  void ToAny(Any& out, const void* base) const override { out = Any::From<Array<T>>(GetValue(base)); }
  bool FromAny(void* base, const Any& value) const override {
    const Array<T>* held = value.GetExact<Array<T>>();
    if (held == nullptr) return false;
    SetValue(base, *held);
    return true;
  }

  void WriteAny(const Any& value, OutputDataStream& stream) const override {
    const Array<T>* held = value.GetExact<Array<T>>();
    if (held == nullptr) {
      stream.WriteNull();
      return;
    }
    WriteList(stream, held->Data(), held->Count());
  }
  void WriteValue(const void* base, OutputDataStream& stream) const override {
    WriteList(stream, Elements(base), Count);
  }

  void ReadMember(void* base, InputDataStream& stream) const override {
    T* elements = Elements(base);
    if (IndexEnum != nullptr && stream.IsBlockStart()) {
      ReadKeyed(stream, elements);
      return;
    }
    if (!stream.ExpectToken(kTOKEN_ListOpen)) return;
    u32 i = 0;
    while (!stream.AtEnd() && !stream.ExpectToken(kTOKEN_ListClose, true)) {
      const size_t before = stream.GetPosition();
      T local{};
      Kind::Read(stream, local);
      // Surplus elements land in the last one; an array of none drops them.
      if (Count != 0) elements[i < Count ? i : Count - 1] = local;
      ++i;
      if (stream.GetPosition() == before) break;  // nothing consumed: give up
    }
  }

  void ReadValue(Any& out, InputDataStream& stream) const override {
    auto* holder = Any::NewHolder<Array<T>>();
    if (holder == nullptr) {
      stream.SkipValue();
      return;
    }
    Array<T>& value = holder->Value;
    if (IndexEnum != nullptr && stream.IsBlockStart()) {
      value.Reserve(Count);
      for (u32 i = 0; i < Count; ++i) value.PushBack(T());
      ReadKeyed(stream, value.Data());
    } else if (stream.ExpectToken(kTOKEN_ListOpen)) {
      while (!stream.AtEnd() && !stream.ExpectToken(kTOKEN_ListClose, true)) {
        const size_t before = stream.GetPosition();
        T local{};
        Kind::Read(stream, local);
        value.PushBack(local);
        if (stream.GetPosition() == before) break;
      }
    }
    Any made = Any::Adopt(holder);
    Any::Assign(out, made);
  }

  bool Compile(Array<Any>& values, Array<u8>& bytes, InputDataStream& stream) const override {
    if (IndexEnum != nullptr && stream.IsBlockStart()) {
      bytes.PushBack(1);
      const u32 at = ReserveCompiledCount(bytes);
      stream.BeginBlock();
      u32 count = 0;
      while (!stream.IsBlockEnd()) {
        if (stream.HasErrors()) return false;
        ++count;
        String key;
        stream.ReadString(key);
        if (!stream.ExpectToken(kTOKEN_Equals)) return false;
        const s32 index = IndexOf(key);
        if (static_cast<u32>(index) >= Count) {
          ReportAttributeError(stream, "invalid enum value (%s = %d, limit %u)", key.CStr(), index,
                               Count);
          return false;
        }
        AppendPlainBytes(bytes, static_cast<u32>(index));
        const size_t before = stream.GetPosition();
        if (!Kind::Compile(values, bytes, stream)) return false;
        if (!CompileAdvanced(stream, before)) return false;
      }
      if (stream.HasErrors()) return false;
      stream.EndBlock();
      PatchCompiledCount(bytes, at, count);
      return true;
    }
    bytes.PushBack(0);
    return CompileList(values, bytes, stream);
  }

  bool ApplyFrom(CompiledReader& reader, void* base) const override {
    u8 marker = 0;
    u32 count = 0;
    if (!reader.TakePlain(marker) || !reader.TakePlain(count)) return false;
    T* elements = Elements(base);
    if (marker == 1) {
      for (u32 k = 0; k < count; ++k) {
        u32 index = 0;
        if (!reader.TakePlain(index)) return false;
        T local{};
        if (!Kind::Apply(local, reader)) return false;
        if (index < Count) elements[index] = local;
      }
    } else if (marker == 0) {
      // The list as a whole replaces the first min(n, Count) elements.
      for (u32 k = 0; k < count; ++k) {
        T local{};
        if (!Kind::Apply(local, reader)) return false;
        if (k < Count) elements[k] = local;
      }
    } else {
      return false;
    }
    return true;
  }

  // The index enum's registry key, or null.
  EnumTypeKey IndexEnum;
  u32 Count;

private:
  T* Elements(void* base) const { return reinterpret_cast<T*>(static_cast<char*>(base) + this->Offset); }
  const T* Elements(const void* base) const {
    return reinterpret_cast<const T*>(static_cast<const char*>(base) + this->Offset);
  }
  s32 IndexOf(const String& key) const {
    s32 value = -1;
    if (!EnumRegistry::FindValueByName(IndexEnum, key.CStr(), value)) return -1;
    return value;
  }
  static void WriteList(OutputDataStream& stream, const T* elements, u32 count) {
    stream.WriteToken(kTOKEN_ListOpen);
    for (u32 i = 0; i < count; ++i) Kind::Write(stream, elements[i]);
    stream.WriteToken(kTOKEN_ListClose);
  }
  // Keyed block: entries "name=value;" set the named elements; a name that
  // is not an index of this array is reported and its value dropped.
  void ReadKeyed(InputDataStream& stream, T* elements) const {
    stream.BeginBlock();
    while (!stream.AtEnd() && !stream.IsBlockEnd()) {
      const size_t before = stream.GetPosition();
      String key;
      stream.ReadString(key);
      stream.ExpectToken(kTOKEN_Equals);
      const s32 index = IndexOf(key);
      T local{};
      Kind::Read(stream, local);
      if (static_cast<u32>(index) < Count)
        elements[index] = local;
      else
        ReportAttributeError(stream, "invalid enum value (%s = %d, limit %u)", key.CStr(), index,
                             Count);
      if (stream.GetPosition() == before) break;
    }
    stream.EndBlock();
  }
  static bool CompileList(Array<Any>& values, Array<u8>& bytes, InputDataStream& stream) {
    return CompileCountedList(values, bytes, stream,
                              [](Array<Any>& v, Array<u8>& b, InputDataStream& s, const void*) {
                                return Kind::Compile(v, b, s);
                              });
  }
};
