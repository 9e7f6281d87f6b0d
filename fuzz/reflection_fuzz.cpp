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
//
// Then the text is read as a reflected object (any of the classes here,
// among them one holding every container, enum, line-code and object-list
// kind and one holding every compound kind, nested records and arrays of
// records), written, read back from what was written and written again: the
// two written texts must be the same (floats as the writer's 8 digits;
// hash tables compared as sets, since their slot order depends on how they
// were filled; a curve's coefficients, fitted at full precision, may move
// in their last digits and its spread words by one).
//
// Curves and attribute modifiers: a key list read from the text is fitted
// into a curve; when every key value is finite and within a million, every
// coefficient must be finite (other keys, NaN among them, must only not
// crash). Modifiers read from the text are bound to a small record, updated
// and applied, and their curves evaluated.
//
// The light components (CoLight, CoPointLight, CoProjectedLight) take every
// block that compiles against them, then update and test themselves.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "camera/camera_operator_data.h"
#include "camera/camera_shake_data.h"
#include "anim/co_soft_shadow.h"
#include "core/memory/memory.h"
#include "core/text/enum_registry.h"
#include "core/text/name.h"
#include "core/text/string.h"
#include "core/text/text_input_data_stream.h"
#include <string>
#include <vector>
#include <algorithm>

#include "core/text/line_code.h"
#include "core/text/text_output_data_stream.h"
#include "object/curves/attribute_curve.h"
#include "object/curves/attribute_modifier.h"
#include "object/reflection/compiled_attributes.h"
#include "object/reflection/container_kinds.h"
#include "object/reflection/enum_kinds.h"
#include "object/reflection/object_kinds.h"
#include "object/reflection/object_text.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/compound_value_kinds.h"
#include "object/startup/object_model_startup.h"
#include "object/values/record_value_kinds.h"
#include "render/environment/co_includer.h"
#include "render/environment/co_light.h"
#include "render/environment/co_occluder.h"
#include "render/scene/scene_frame.h"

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

class FuzzItem : public RTTIObject {
public:
  static constexpr const char* kTypeName = "FuzzItem";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<FuzzItem>(&RTTIObject::GetStaticType, &ClassFactory<FuzzItem>,
                                      &FuzzItem::GetAttributes, kMEMTAG_Object);
  }
  static Array<Attribute*>* GetAttributes() {
    return ClassAttributeList<FuzzItem, RTTIObject>([](Array<Attribute*>& list) {
      AddAttribute(list, new (kMEMTAG_Attribute)
                             ReferenceAttribute<s32>(KW_ATTRIBUTE_OFFSET(FuzzItem, value), "Value"));
      AddAttribute(list, new (kMEMTAG_Attribute)
                             ReferenceAttribute<Name>(KW_ATTRIBUTE_OFFSET(FuzzItem, tag), "Tag"));
    });
  }
  FuzzItem() { Type = GetStaticType(); }
  s32 value = 0;
  Name tag;
};

// Every container, enum and identifier kind.
class FuzzKinds : public RTTIObject {
public:
  static constexpr const char* kTypeName = "FuzzKinds";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<FuzzKinds>(&RTTIObject::GetStaticType, &ClassFactory<FuzzKinds>,
                                       &FuzzKinds::GetAttributes, kMEMTAG_Object);
  }
  static Array<Attribute*>* GetAttributes();
  FuzzKinds() { Type = GetStaticType(); }
  ~FuzzKinds() override {
    for (FuzzItem* item : items) delete item;
  }
  Array<u32> list;
  Array<Name> names;
  Array<String> texts;
  Array<Array<f32>> nested;
  SortedArray<Name, s32> sorted;
  SortedArray<Name, SortedArray<Name, s32>> sortedNested;
  HashTable<Name, s32> byName;
  HashTable<String, Array<s32>> byText;
  Tuple<String, String> pair;
  Array<Tuple<Name, s32, f32>> triples;
  FuzzIndex index = kFUZZ_A;
  LineCode line;
  Array<LineCode> lines;
  FuzzIndex keyedEnums[3] = {};
  // The list does not own its objects: this class does, so the setter
  // deletes what it replaces.
  Array<FuzzItem*> items;
  Array<FuzzItem*> GetItems() const { return items; }
  void SetItems(const Array<FuzzItem*>& value) {
    for (FuzzItem* item : items)
      if (value.Find(item) < 0) delete item;
    items = value;
  }
};

template <class T>
void KindsMember(Array<Attribute*>& list, s32 offset, const char* name) {
  AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<T>(offset, name));
}

Array<Attribute*>* FuzzKinds::GetAttributes() {
  return ClassAttributeList<FuzzKinds, RTTIObject>([](Array<Attribute*>& list) {
    KindsMember<Array<u32>>(list, KW_ATTRIBUTE_OFFSET(FuzzKinds, list), "List");
    KindsMember<Array<Name>>(list, KW_ATTRIBUTE_OFFSET(FuzzKinds, names), "Names");
    KindsMember<Array<String>>(list, KW_ATTRIBUTE_OFFSET(FuzzKinds, texts), "Texts");
    KindsMember<Array<Array<f32>>>(list, KW_ATTRIBUTE_OFFSET(FuzzKinds, nested), "Nested");
    KindsMember<SortedArray<Name, s32>>(list, KW_ATTRIBUTE_OFFSET(FuzzKinds, sorted), "Sorted");
    KindsMember<SortedArray<Name, SortedArray<Name, s32>>>(
        list, KW_ATTRIBUTE_OFFSET(FuzzKinds, sortedNested), "SortedNested");
    KindsMember<HashTable<Name, s32>>(list, KW_ATTRIBUTE_OFFSET(FuzzKinds, byName), "ByName");
    KindsMember<HashTable<String, Array<s32>>>(list, KW_ATTRIBUTE_OFFSET(FuzzKinds, byText), "ByText");
    KindsMember<Tuple<String, String>>(list, KW_ATTRIBUTE_OFFSET(FuzzKinds, pair), "Pair");
    KindsMember<Array<Tuple<Name, s32, f32>>>(list, KW_ATTRIBUTE_OFFSET(FuzzKinds, triples), "Triples");
    KindsMember<FuzzIndex>(list, KW_ATTRIBUTE_OFFSET(FuzzKinds, index), "Index");
    KindsMember<LineCode>(list, KW_ATTRIBUTE_OFFSET(FuzzKinds, line), "Line");
    KindsMember<Array<LineCode>>(list, KW_ATTRIBUTE_OFFSET(FuzzKinds, lines), "Lines");
    AddAttribute(list, new (kMEMTAG_Attribute) ArrayAttribute<FuzzIndex>(
                           3, "KeyedEnums", FuzzEnum(), KW_ATTRIBUTE_OFFSET(FuzzKinds, keyedEnums)));
    AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<Array<FuzzItem*>, FuzzKinds>(
                           "Items", &FuzzKinds::GetItems, &FuzzKinds::SetItems));
  });
}

// A record holding a sound cue through accessors, and one holding that
// record, a vector through accessors and a list of the first.
struct FuzzImpact {
  static constexpr const char* kTypeName = "FuzzImpact";
  static Array<Attribute*>* GetAttributes() {
    return ClassAttributeList<FuzzImpact>([](Array<Attribute*>& list) {
      AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<SoundCue, FuzzImpact>(
                             "Sound", &FuzzImpact::GetSound, &FuzzImpact::SetSound));
      AddAttribute(list, new (kMEMTAG_Attribute)
                             ReferenceAttribute<f32>(KW_ATTRIBUTE_OFFSET(FuzzImpact, speed), "Speed"));
    });
  }
  const SoundCue& GetSound() const { return sound; }
  void SetSound(const SoundCue& value) { sound = value; }
  SoundCue sound;
  f32 speed = 0;
};

struct FuzzPart {
  static constexpr const char* kTypeName = "Fuzz::Part";
  static Array<Attribute*>* GetAttributes() {
    return ClassAttributeList<FuzzPart>([](Array<Attribute*>& list) {
      AddAttribute(list, new (kMEMTAG_Attribute)
                             ReferenceAttribute<Name>(KW_ATTRIBUTE_OFFSET(FuzzPart, name), "Name"));
      AddAttribute(list, new (kMEMTAG_Attribute)
                             ReferenceAttribute<FuzzImpact>(KW_ATTRIBUTE_OFFSET(FuzzPart, impact), "Impact"));
      AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<Array<FuzzImpact>>(
                             KW_ATTRIBUTE_OFFSET(FuzzPart, impacts), "Impacts"));
      AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<vec3, FuzzPart>(
                             "Offset", &FuzzPart::GetOffset, &FuzzPart::SetOffset));
    });
  }
  vec3 GetOffset() const { return offset; }
  void SetOffset(const vec3& value) { offset = value; }
  Name name;
  FuzzImpact impact;
  Array<FuzzImpact> impacts;
  vec3 offset;
};

}  // namespace

template <>
struct IsRelocatable<FuzzImpact> : std::true_type {};
template <>
struct IsRelocatable<FuzzPart> : std::true_type {};

namespace {

// Every compound kind, a nested record and an array of records.
class FuzzCompound : public RTTIObject {
public:
  static constexpr const char* kTypeName = "FuzzCompound";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<FuzzCompound>(&RTTIObject::GetStaticType, &ClassFactory<FuzzCompound>,
                                          &FuzzCompound::GetAttributes, kMEMTAG_Object);
  }
  static Array<Attribute*>* GetAttributes();
  FuzzCompound() { Type = GetStaticType(); }
  vec2 flat;
  vec3 point;
  vec4 four;
  quat turn;
  Color colour;
  Euler angles;
  Range<f32> spread;
  Range<s32> count;
  Pair<s32> cell{};
  TimeOfDay time;
  Box3 box;
  Sphere sphere;
  Capsule capsule;
  OrientedBox3 orientedBox{mat4::Identity(), vec3()};
  SoundCue sound;
  FuzzPart part;
  Array<FuzzPart> parts;
};

Array<Attribute*>* FuzzCompound::GetAttributes() {
  return ClassAttributeList<FuzzCompound, RTTIObject>([](Array<Attribute*>& list) {
    using C = FuzzCompound;
    KindsMember<vec2>(list, KW_ATTRIBUTE_OFFSET(C, flat), "Flat");
    KindsMember<vec3>(list, KW_ATTRIBUTE_OFFSET(C, point), "Point");
    KindsMember<vec4>(list, KW_ATTRIBUTE_OFFSET(C, four), "Four");
    KindsMember<quat>(list, KW_ATTRIBUTE_OFFSET(C, turn), "Turn");
    KindsMember<Color>(list, KW_ATTRIBUTE_OFFSET(C, colour), "Colour");
    KindsMember<Euler>(list, KW_ATTRIBUTE_OFFSET(C, angles), "Angles");
    KindsMember<Range<f32>>(list, KW_ATTRIBUTE_OFFSET(C, spread), "Spread");
    KindsMember<Range<s32>>(list, KW_ATTRIBUTE_OFFSET(C, count), "Count");
    KindsMember<Pair<s32>>(list, KW_ATTRIBUTE_OFFSET(C, cell), "Cell");
    KindsMember<TimeOfDay>(list, KW_ATTRIBUTE_OFFSET(C, time), "Time");
    KindsMember<Box3>(list, KW_ATTRIBUTE_OFFSET(C, box), "Box");
    KindsMember<Sphere>(list, KW_ATTRIBUTE_OFFSET(C, sphere), "Sphere");
    KindsMember<Capsule>(list, KW_ATTRIBUTE_OFFSET(C, capsule), "Capsule");
    KindsMember<OrientedBox3>(list, KW_ATTRIBUTE_OFFSET(C, orientedBox), "OrientedBox");
    KindsMember<SoundCue>(list, KW_ATTRIBUTE_OFFSET(C, sound), "Sound");
    KindsMember<FuzzPart>(list, KW_ATTRIBUTE_OFFSET(C, part), "Part");
    KindsMember<Array<FuzzPart>>(list, KW_ATTRIBUTE_OFFSET(C, parts), "Parts");
  });
}

// The record modifiers are bound to: one attribute of each modifier type.
struct FuzzLight {
  static constexpr const char* kTypeName = "FuzzLight";
  static Array<Attribute*>* GetAttributes() {
    return ClassAttributeList<FuzzLight>([](Array<Attribute*>& list) {
      using L = FuzzLight;
      KindsMember<f32>(list, KW_ATTRIBUTE_OFFSET(L, brightness), "Brightness");
      KindsMember<vec2>(list, KW_ATTRIBUTE_OFFSET(L, flat), "Flat");
      KindsMember<vec3>(list, KW_ATTRIBUTE_OFFSET(L, colour), "Colour");
      KindsMember<vec4>(list, KW_ATTRIBUTE_OFFSET(L, tint), "Tint");
      KindsMember<Name>(list, KW_ATTRIBUTE_OFFSET(L, mood), "Mood");
      KindsMember<String>(list, KW_ATTRIBUTE_OFFSET(L, title), "Title");
      KindsMember<bool>(list, KW_ATTRIBUTE_OFFSET(L, lit), "Lit");
    });
  }
  f32 brightness = 1;
  vec2 flat;
  vec3 colour;
  vec4 tint;
  Name mood;
  String title;
  bool lit = false;
};

// A curve, a key list and a list of modifiers (owned: the setter deletes
// what it replaces, as FuzzKinds does).
class FuzzCurves : public RTTIObject {
public:
  static constexpr const char* kTypeName = "FuzzCurves";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<FuzzCurves>(&RTTIObject::GetStaticType, &ClassFactory<FuzzCurves>,
                                        &FuzzCurves::GetAttributes, kMEMTAG_Object);
  }
  static Array<Attribute*>* GetAttributes() {
    return ClassAttributeList<FuzzCurves, RTTIObject>([](Array<Attribute*>& list) {
      KindsMember<AttributeCurve>(list, KW_ATTRIBUTE_OFFSET(FuzzCurves, curve), "Curve");
      KindsMember<Array<CurveKeyframe>>(list, KW_ATTRIBUTE_OFFSET(FuzzCurves, keys), "Keys");
      AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<Array<AttributeModifier*>, FuzzCurves>(
                             "Modifiers", &FuzzCurves::GetModifiers, &FuzzCurves::SetModifiers));
    });
  }
  FuzzCurves() { Type = GetStaticType(); }
  ~FuzzCurves() override {
    for (AttributeModifier* modifier : modifiers) delete modifier;
  }
  Array<AttributeModifier*> GetModifiers() const { return modifiers; }
  void SetModifiers(const Array<AttributeModifier*>& value) {
    for (AttributeModifier* modifier : modifiers)
      if (value.Find(modifier) < 0) delete modifier;
    modifiers = value;
  }
  AttributeCurve curve;
  Array<CurveKeyframe> keys;
  Array<AttributeModifier*> modifiers;
};

bool FuzzCurveIsFinite(const AttributeCurve& curve) {
  for (const vec4& row : curve.rows)
    if (!std::isfinite(row.x) || !std::isfinite(row.y) || !std::isfinite(row.z) || !std::isfinite(row.w))
      return false;
  for (u16 word : curve.variance)
    if (!std::isfinite(AttributeCurve::DecodeVariance(word))) return false;
  return true;
}

bool FuzzKeysAreSane(const Array<CurveKeyframe>& keys) {
  for (const CurveKeyframe& key : keys)
    for (f32 v : {key.Time, key.Value, key.Tangent, key.Variance})
      if (!std::isfinite(v) || std::fabs(v) > 1e6f) return false;
  return true;
}

// Fits the keys, evaluates the curves and runs every modifier against a
// record.
void ExerciseCurves(FuzzCurves& object) {
  AttributeCurve fitted;
  fitted.SetKeys(object.keys);
  if (FuzzKeysAreSane(object.keys) && !FuzzCurveIsFinite(fitted)) {
    std::fprintf(stderr, "finite keys within a million gave a non-finite coefficient\n");
    __builtin_trap();
  }
  for (f32 t : {0.0f, 0.25f, 0.5f, 1.0f}) {
    fitted.Evaluate(t, 1.0f);
    object.curve.Evaluate(t, -1.0f);
  }
  const Array<Attribute*>& list = *FuzzLight::GetAttributes();
  FuzzLight light;
  for (AttributeModifier* modifier : object.modifiers) {
    if (modifier == nullptr) continue;
    AttributeModifier* bound = modifier->Bind(list);
    if (bound == nullptr) continue;
    for (f32 dt : {0.0f, 1.0f / 30.0f, 0.5f, 3.0f}) {
      bound->Update(dt);
      bound->weight = 0.5f;
      bound->Apply(&light);
    }
    delete bound;
  }
}

// A curve read back from its own text may differ a little from the one
// written: its coefficients come from a fit, at full precision, and the
// float reader keeps only the first ten digits of a number (leading zeros
// included), and its spread words keep only the upper half of each float's
// bits, so one may move by one. Anything more is a fault. Then `to` takes
// `from`'s values, so that the next round writes the same text.
bool FuzzNearlyEqual(f32 a, f32 b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  if (a == b) return true;
  return std::fabs(a - b) <= 1e-4f * std::fmax(std::fabs(a), std::fabs(b));
}

void SettleCurve(const AttributeCurve& from, AttributeCurve& to) {
  for (u32 r = 0; r < 5; ++r) {
    const vec4& a = from.rows[r];
    const vec4& b = to.rows[r];
    if (!FuzzNearlyEqual(a.x, b.x) || !FuzzNearlyEqual(a.y, b.y) || !FuzzNearlyEqual(a.z, b.z) ||
        !FuzzNearlyEqual(a.w, b.w)) {
      std::fprintf(stderr, "curve row %u moved from <%.9g,%.9g,%.9g,%.9g> to <%.9g,%.9g,%.9g,%.9g>\n", r, a.x,
                   a.y, a.z, a.w, b.x, b.y, b.z, b.w);
      __builtin_trap();
    }
  }
  for (u32 i = 0; i < 16; ++i) {
    // A not-a-number word reads back as the reader's own NaN.
    const bool bothNaN = std::isnan(AttributeCurve::DecodeVariance(from.variance[i])) &&
                         std::isnan(AttributeCurve::DecodeVariance(to.variance[i]));
    if (!bothNaN && std::abs(s32(from.variance[i]) - s32(to.variance[i])) > 1) {
      std::fprintf(stderr, "spread word %u moved from %04x to %04x\n", i, from.variance[i], to.variance[i]);
      __builtin_trap();
    }
  }
  to = from;
}

std::string WrittenText(RTTIObject* object) {
  TextOutputDataStream out;
  WriteObjectText(out, object);
  return std::string(out.GetText(), out.GetLength());
}

// A hash table's entries as sorted texts, so that two tables holding the
// same entries in different slots compare equal.
template <class Table>
std::vector<std::string> Entries(Table& table) {
  std::vector<std::string> entries;
  for (u32 i = 0; i < table.Capacity(); ++i) {
    if (!table.IsUsed(i)) continue;
    TextOutputDataStream out;
    ValueKind<typename std::remove_cvref_t<decltype(table.KeyAt(i))>>::Write(out, table.KeyAt(i));
    ValueKind<typename std::remove_cvref_t<decltype(table.ValueAt(i))>>::Write(out, table.ValueAt(i));
    entries.emplace_back(out.GetText(), out.GetLength());
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// Reads the text as an object, then writes it and reads back what was
// written until nothing changes. A round may only lose the last element of
// a list when that element is a missing value: the writer drops the
// delimiter before "]", so "[a,,]" reads as two elements. That is the text
// format's own rule, so each such round must make the text shorter; any
// other change is a fault.
void CheckObjectRoundTrip(const char* start, size_t size) {
  TextInputDataStream in(start, size);
  RTTIObject* current = nullptr;
  if (!ReadObjectText(in, current)) return;
  if (in.GetPosition() > in.GetSize()) __builtin_trap();
  std::string text = WrittenText(current);
  for (;;) {
    TextInputDataStream again(text.c_str(), text.size());
    RTTIObject* next = nullptr;
    if (!ReadObjectText(again, next) || again.HasErrors()) {
      std::fprintf(stderr, "written text does not read back:\n%s\n", text.c_str());
      __builtin_trap();
    }
    if (next->GetType() == FuzzKinds::GetStaticType()) {
      // Hash tables write in slot order, which depends on how they were
      // filled: compare them as sets, then write both from the same slots.
      auto* a = static_cast<FuzzKinds*>(current);
      auto* b = static_cast<FuzzKinds*>(next);
      if (Entries(a->byName) != Entries(b->byName) || Entries(a->byText) != Entries(b->byText))
        __builtin_trap();
      b->byName = a->byName;
      b->byText = a->byText;
    }
    if (next->GetType() == FuzzCurves::GetStaticType()) {
      auto* a = static_cast<FuzzCurves*>(current);
      auto* b = static_cast<FuzzCurves*>(next);
      SettleCurve(a->curve, b->curve);
      if (a->modifiers.Count() == b->modifiers.Count()) {
        for (u32 i = 0; i < a->modifiers.Count(); ++i)
          if (a->modifiers[i] != nullptr && b->modifiers[i] != nullptr)
            SettleCurve(a->modifiers[i]->Curve, b->modifiers[i]->Curve);
      }
    }
    const std::string back = WrittenText(next);
    delete current;
    current = next;
    if (back == text) break;
    if (back.size() >= text.size()) {
      std::fprintf(stderr, "written:\n%s\nread back and written:\n%s\n", text.c_str(), back.c_str());
      __builtin_trap();
    }
    text = back;
  }
  delete current;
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
  FuzzKinds::GetStaticType();
  FuzzItem::GetStaticType();
  FuzzCompound::GetStaticType();
  FuzzCurves::GetStaticType();
  static const bool registered = [] {
    RegisterObjectModel();
    return true;
  }();
  (void)registered;
  // Keep the process-wide tables from filling over millions of inputs.
  LineCode::ClearTable();
  for (int i = 0; i < 4; ++i) Name::CollectGarbage();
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
    CompiledAttributes record;
    if (record.Compile(in, nullptr, FuzzCompound::GetStaticType())) {
      FuzzCompound target;
      record.Apply(target.AttributeBase(), FuzzCompound::GetStaticType());
    }
    if (in.GetPosition() > in.GetSize()) __builtin_trap();
  }
  {
    TextInputDataStream in(start, size);
    CompiledAttributes record;
    if (record.Compile(in, nullptr, FuzzCurves::GetStaticType())) {
      FuzzCurves target;
      record.Apply(target.AttributeBase(), FuzzCurves::GetStaticType());
      ExerciseCurves(target);
    }
    if (in.GetPosition() > in.GetSize()) __builtin_trap();
  }
  {
    TextInputDataStream in(start, size);
    RTTIObject* object = nullptr;
    if (ReadObjectText(in, object) && object != nullptr) {
      if (object->GetType() == FuzzCurves::GetStaticType()) ExerciseCurves(*static_cast<FuzzCurves*>(object));
      if (IsA(object->GetType(), AttributeModifier::GetStaticType())) {
        FuzzCurves holder;
        holder.modifiers.PushBack(static_cast<AttributeModifier*>(object));
        ExerciseCurves(holder);
        object = nullptr;  // the holder deleted it
      }
      delete object;
    }
  }
  {
    // The camera's feedback records, with the rumble nested in the shake:
    // whatever reads writes again and reads back.
    TextInputDataStream in(start, size);
    CameraShakeData shake;
    ReadAttributeBlock(in, &shake, *CameraShakeData::GetAttributes());
    if (in.GetPosition() > in.GetSize()) __builtin_trap();
    TextOutputDataStream out;
    WriteRecordText(out, shake);
    const std::string written(out.GetText(), out.GetLength());
    TextInputDataStream again(written.c_str(), written.size());
    CameraShakeData back;
    ReadAttributeBlock(again, &back, *CameraShakeData::GetAttributes());
    if (again.HasErrors()) __builtin_trap();
    TextInputDataStream rumbleIn(start, size);
    RumbleData rumble;
    ReadAttributeBlock(rumbleIn, &rumble, *RumbleData::GetAttributes());
    if (rumbleIn.GetPosition() > rumbleIn.GetSize()) __builtin_trap();
  }
  {
    // The camera operators: a map of nested records and a list of nested
    // tuples. What reads writes again and reads back to the same entries.
    TextInputDataStream in(start, size);
    CameraOperatorData data;
    CameraOperatorData* read = &data;
    ReadRecordText(in, read);
    if (in.GetPosition() > in.GetSize()) __builtin_trap();
    TextOutputDataStream out;
    WriteRecordText(out, data);
    const std::string written(out.GetText(), out.GetLength());
    TextInputDataStream again(written.c_str(), written.size());
    CameraOperatorData back;
    CameraOperatorData* readBack = &back;
    if (!ReadRecordText(again, readBack) || again.HasErrors()) __builtin_trap();
    if (std::memchr(start, 0, size) == nullptr &&
        (Entries(back.Entries) != Entries(data.Entries) || back.Links.Count() != data.Links.Count()))
      __builtin_trap();
  }
  {
    TextInputDataStream in(start, size);
    FuzzTarget target;
    ReadBlock(in, target);
    if (in.GetPosition() > in.GetSize()) __builtin_trap();
  }
  // The light components: whatever values a block gives them, a frame
  // update and the visibility test neither crash nor let a light that is
  // not a number through.
  for (RTTIType* type : {CoLight::GetStaticType(), CoPointLight::GetStaticType(), CoProjectedLight::GetStaticType()}) {
    TextInputDataStream in(start, size);
    CompiledAttributes record;
    if (!record.Compile(in, nullptr, type)) continue;
    std::unique_ptr<CoLight> lights[2] = {std::make_unique<CoPointLight>(), std::make_unique<CoProjectedLight>()};
    SceneFrame frame;
    for (std::unique_ptr<CoLight>& light : lights) {
      record.Apply(light->AttributeBase(), type);
      light->FrameUpdate(0.5f);
      light->FrameUpdate(1e30f);
      if (light->IsVisible(frame) && !light->worldPosition.IsFinite()) __builtin_trap();
    }
  }
  // The soft shadow and the visibility volumes: whatever a block gives
  // them, sizing, updating and the visibility test do not crash, and a
  // shadow whose bound spheres are all not numbers is never seen.
  {
    TextInputDataStream in(start, size);
    CompiledAttributes record;
    if (record.Compile(in, nullptr, CoSoftShadow::GetStaticType())) {
      CoSoftShadow shadow;
      record.Apply(shadow.AttributeBase(), CoSoftShadow::GetStaticType());
      shadow.OnPostConstruction();
      shadow.UpdateSpheres();
      SceneFrame frame;
      bool anyFinite = false;
      for (const vec4& bound : shadow.BoundSpheres())
        anyFinite = anyFinite || (std::isfinite(bound.x) && std::isfinite(bound.y) && std::isfinite(bound.z) &&
                                  std::isfinite(bound.w));
      if (shadow.IsVisible(frame) && !anyFinite) __builtin_trap();
      SoftShadowRecord sphere;
      for (u32 i = 0; i < shadow.GetSphereCount(); ++i) shadow.GetSphere(i, &sphere);
    }
  }
  for (RTTIType* type : {CoIncluder::GetStaticType(), CoOccluder::GetStaticType()}) {
    TextInputDataStream in(start, size);
    CompiledAttributes record;
    if (!record.Compile(in, nullptr, type)) continue;
    CoIncluder includer;
    CoOccluder occluder;
    if (type == CoIncluder::GetStaticType()) {
      record.Apply(includer.AttributeBase(), type);
      const Box3 box = includer.WorldBox(mat4::Identity());
      (void)box;
    } else {
      record.Apply(occluder.AttributeBase(), type);
    }
  }
  // A zero byte inside a quoted text ends it for every C-text consumer (a
  // Name interned with one hashes bytes its text no longer shows), so only
  // texts without one must survive being written.
  if (std::memchr(start, 0, size) == nullptr) CheckObjectRoundTrip(start, size);
  return 0;
}
