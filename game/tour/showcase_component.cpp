/*
 * Describes the showcase records and classes to the reflection system and runs the component's
 * light modifiers. Each GetAttributes gives ClassAttributeList a function that adds an attribute
 * for each listed member, made from its offset and its name as text; each GetStaticType ties a
 * class to its parent type, a factory and that list. At run time OnPostConstruction binds
 * LightModifiers against ShowcaseLight's list into m_boundLight and copies Light, and Update then
 * rebuilds Light from that copy. Until something is bound, Update leaves Light alone.
 */
#include "game/tour/showcase_component.h"

#include "object/curves/attribute_modifier.h"
#include "object/prototype/rtti_prototype.h"
#include "object/reflection/container_kinds.h"
#include "object/reflection/enum_kinds.h"
#include "object/reflection/object_kinds.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/record_value_kinds.h"
#include "object/values/reference_value_kinds.h"

namespace {

// T must be the member's declared type: the attribute receives only an offset and a name, and
// nothing here compares T with what lies at that offset.
template <class T, class C>
void ShowcaseMember(Array<Attribute*>& list, s32 offset, const char* name) {
  AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<T>(offset, name));
}

}  // namespace

Array<Attribute*>* ShowcaseDetail::GetAttributes() {
  return ClassAttributeList<ShowcaseDetail>([](Array<Attribute*>& list) {
    ShowcaseMember<f32, ShowcaseDetail>(list, KW_ATTRIBUTE_OFFSET(ShowcaseDetail, Weight), "Weight");
    ShowcaseMember<Name, ShowcaseDetail>(list, KW_ATTRIBUTE_OFFSET(ShowcaseDetail, Kind), "Kind");
  });
}

Array<Attribute*>* ShowcaseLight::GetAttributes() {
  return ClassAttributeList<ShowcaseLight>([](Array<Attribute*>& list) {
    using L = ShowcaseLight;
    ShowcaseMember<f32, L>(list, KW_ATTRIBUTE_OFFSET(L, Brightness), "Brightness");
    ShowcaseMember<vec3, L>(list, KW_ATTRIBUTE_OFFSET(L, Colour), "Colour");
    ShowcaseMember<bool, L>(list, KW_ATTRIBUTE_OFFSET(L, Lit), "Lit");
    ShowcaseMember<Name, L>(list, KW_ATTRIBUTE_OFFSET(L, Mood), "Mood");
  });
}

RTTIType* ShowcaseNote::GetStaticType() {
  return StaticTypeRecord<ShowcaseNote>(&RTTIObject::GetStaticType, &ClassFactory<ShowcaseNote>,
                                        &ShowcaseNote::GetAttributes, kMEMTAG_Object);
}

Array<Attribute*>* ShowcaseNote::GetAttributes() {
  // The second template argument names the same parent as GetStaticType does, so a change of base
  // class has to be made in both places. The plain records above have no parent and pass only
  // themselves.
  return ClassAttributeList<ShowcaseNote, RTTIObject>([](Array<Attribute*>& list) {
    ShowcaseMember<String, ShowcaseNote>(list, KW_ATTRIBUTE_OFFSET(ShowcaseNote, Text), "Text");
    ShowcaseMember<s32, ShowcaseNote>(list, KW_ATTRIBUTE_OFFSET(ShowcaseNote, Page), "Page");
  });
}

RTTIType* ShowcaseIdle::GetStaticType() {
  return StaticTypeRecord<ShowcaseIdle>(&KW::State::GetStaticType, &ClassFactory<ShowcaseIdle>,
                                        &ShowcaseIdle::GetAttributes, kMEMTAG_Entity);
}

Array<Attribute*>* ShowcaseIdle::GetAttributes() {
  return ClassAttributeList<ShowcaseIdle, KW::State>([](Array<Attribute*>& list) {
    ShowcaseMember<f32, ShowcaseIdle>(list, KW_ATTRIBUTE_OFFSET(ShowcaseIdle, Wait), "Wait");
  });
}

RTTIType* CoShowcase::GetStaticType() {
  return StaticTypeRecord<CoShowcase>(&Component::GetStaticType, &ClassFactory<CoShowcase>,
                                      &CoShowcase::GetAttributes, kMEMTAG_Object);
}

Array<Attribute*>* CoShowcase::GetAttributes() {
  return ClassAttributeList<CoShowcase, Component>([](Array<Attribute*>& list) {
    using C = CoShowcase;
    ShowcaseMember<bool, C>(list, KW_ATTRIBUTE_OFFSET(C, Flag), "Flag");
    ShowcaseMember<s8, C>(list, KW_ATTRIBUTE_OFFSET(C, Tiny), "Tiny");
    ShowcaseMember<u8, C>(list, KW_ATTRIBUTE_OFFSET(C, Byte), "Byte");
    ShowcaseMember<s16, C>(list, KW_ATTRIBUTE_OFFSET(C, Short), "Short");
    ShowcaseMember<u16, C>(list, KW_ATTRIBUTE_OFFSET(C, UShort), "UShort");
    ShowcaseMember<s32, C>(list, KW_ATTRIBUTE_OFFSET(C, Count), "Count");
    ShowcaseMember<u32, C>(list, KW_ATTRIBUTE_OFFSET(C, Mask), "Mask");
    ShowcaseMember<u64, C>(list, KW_ATTRIBUTE_OFFSET(C, Wide), "Wide");
    ShowcaseMember<f32, C>(list, KW_ATTRIBUTE_OFFSET(C, Speed), "Speed");
    ShowcaseMember<Name, C>(list, KW_ATTRIBUTE_OFFSET(C, Label), "Label");
    ShowcaseMember<String, C>(list, KW_ATTRIBUTE_OFFSET(C, Title), "Title");
    // The 3 repeats the length of the member Weights[3]. Change both together, since a larger
    // number here would describe elements past the end of the member.
    AddAttribute(list, new (kMEMTAG_Attribute)
                           ArrayAttribute<f32>(3, "Weights", nullptr, KW_ATTRIBUTE_OFFSET(C, Weights)));
    ShowcaseMember<WorldType, C>(list, KW_ATTRIBUTE_OFFSET(C, Home), "Home");
    ShowcaseMember<LineCode, C>(list, KW_ATTRIBUTE_OFFSET(C, Line), "Line");
    ShowcaseMember<Array<s32>, C>(list, KW_ATTRIBUTE_OFFSET(C, Steps), "Steps");
    ShowcaseMember<Array<Name>, C>(list, KW_ATTRIBUTE_OFFSET(C, Tags), "Tags");
    ShowcaseMember<SortedArray<Name, s32>, C>(list, KW_ATTRIBUTE_OFFSET(C, Scores), "Scores");
    ShowcaseMember<HashTable<Name, f32>, C>(list, KW_ATTRIBUTE_OFFSET(C, Heights), "Heights");
    ShowcaseMember<Tuple<Name, s32>, C>(list, KW_ATTRIBUTE_OFFSET(C, Pairing), "Pairing");
    ShowcaseMember<vec2, C>(list, KW_ATTRIBUTE_OFFSET(C, Flat), "Flat");
    ShowcaseMember<vec3, C>(list, KW_ATTRIBUTE_OFFSET(C, Offset), "Offset");
    ShowcaseMember<vec4, C>(list, KW_ATTRIBUTE_OFFSET(C, Tint4), "Tint4");
    ShowcaseMember<quat, C>(list, KW_ATTRIBUTE_OFFSET(C, Turn), "Turn");
    ShowcaseMember<Color, C>(list, KW_ATTRIBUTE_OFFSET(C, Tint), "Tint");
    ShowcaseMember<Euler, C>(list, KW_ATTRIBUTE_OFFSET(C, Angles), "Angles");
    ShowcaseMember<Range<f32>, C>(list, KW_ATTRIBUTE_OFFSET(C, Spread), "Spread");
    ShowcaseMember<Pair<s32>, C>(list, KW_ATTRIBUTE_OFFSET(C, Cell), "Cell");
    ShowcaseMember<TimeOfDay, C>(list, KW_ATTRIBUTE_OFFSET(C, Time), "Time");
    ShowcaseMember<Box3, C>(list, KW_ATTRIBUTE_OFFSET(C, Bounds), "Bounds");
    ShowcaseMember<Sphere, C>(list, KW_ATTRIBUTE_OFFSET(C, Reach), "Reach");
    ShowcaseMember<Capsule, C>(list, KW_ATTRIBUTE_OFFSET(C, Body), "Body");
    ShowcaseMember<SoundCue, C>(list, KW_ATTRIBUTE_OFFSET(C, Chime), "Chime");
    ShowcaseMember<ShowcaseDetail, C>(list, KW_ATTRIBUTE_OFFSET(C, Detail), "Detail");
    ShowcaseMember<Array<ShowcaseDetail>, C>(list, KW_ATTRIBUTE_OFFSET(C, Details), "Details");
    ShowcaseMember<EntityRef, C>(list, KW_ATTRIBUTE_OFFSET(C, Follow), "Follow");
    ShowcaseMember<PrototypeRef, C>(list, KW_ATTRIBUTE_OFFSET(C, Spawn), "Spawn");
    ShowcaseMember<RTTIPrototype*, C>(list, KW_ATTRIBUTE_OFFSET(C, Template), "Template");
    ShowcaseMember<RsRef<Blob>, C>(list, KW_ATTRIBUTE_OFFSET(C, Data), "Data");
    ShowcaseMember<ShowcaseNote*, C>(list, KW_ATTRIBUTE_OFFSET(C, Note), "Note");
    ShowcaseMember<AttributeCurve, C>(list, KW_ATTRIBUTE_OFFSET(C, Glow), "Glow");
    // Update overwrites Light while modifiers are bound, so a value written here after
    // OnPostConstruction lasts only until the next step.
    ShowcaseMember<ShowcaseLight, C>(list, KW_ATTRIBUTE_OFFSET(C, Light), "Light");
    // Only the modifiers as configured are reflected; their bound counterparts stay in the private
    // m_boundLight.
    ShowcaseMember<Array<AttributeModifier*>, C>(list, KW_ATTRIBUTE_OFFSET(C, LightModifiers),
                                                 "LightModifiers");
  });
}

// The component owns Note and the entries of both modifier arrays, but holds Template through a
// reference that it releases. Bind must return an object separate from the modifier it was called
// on, because both arrays are deleted here.
CoShowcase::~CoShowcase() {
  delete Note;
  // Release is a member call and needs the null check; delete accepts null, so Note and empty
  // entries in LightModifiers need none.
  if (Template != nullptr) Template->Release();
  for (AttributeModifier* modifier : m_boundLight) delete modifier;
  for (AttributeModifier* modifier : LightModifiers) delete modifier;
}

void CoShowcase::OnPostConstruction() {
  // Bindings left from an earlier call are deleted first, so calling this again does not leak
  // them.
  for (AttributeModifier* modifier : m_boundLight) delete modifier;
  // Without this the array would keep the deleted pointers, and the destructor would delete them a
  // second time.
  m_boundLight.SetCount(0);
  const Array<Attribute*>& list = *ShowcaseLight::GetAttributes();
  for (AttributeModifier* modifier : LightModifiers) {
    if (modifier == nullptr) continue;
    // Modifiers that do not bind are dropped, so m_boundLight can be shorter than LightModifiers
    // and an index in one does not carry over to the other.
    if (AttributeModifier* bound = modifier->Bind(list)) m_boundLight.PushBack(bound);
  }
  // The copy has to be taken before Update changes Light, or the modifiers' effect would become
  // part of the base.
  m_lightBase = Light;
  m_elapsed = 0.0f;
}

void CoShowcase::Update(f32 dt) {
  Component::Update(dt);
  // With nothing bound the clock stands still as well.
  if (m_boundLight.Count() == 0) return;
  m_elapsed += dt;
  // The curve position stops at 1. With steps of 0.25 s, t runs 0.25, 0.5, 0.75, 1 and then stays
  // at 1, so the weight holds the curve's value there.
  const f32 t = m_elapsed < 1.0f ? m_elapsed : 1.0f;
  f32 weight = Glow.Evaluate(t, 0.0f);
  // The curve may leave the range 0 to 1, the weight may not: 1.3 becomes 1 and -0.2 becomes 0.
  weight = weight < 0.0f ? 0.0f : (weight > 1.0f ? 1.0f : weight);
  // Modifiers combine with what the record holds, so each step starts
  // again from the record as built.
  Light = m_lightBase;
  // Each modifier works on what the ones before it left in Light, so the order, taken from
  // LightModifiers, can affect the result.
  for (AttributeModifier* modifier : m_boundLight) {
    modifier->Update(dt);
    // Set after the modifier's own Update, so that Apply uses the curve's weight whatever Update
    // did to this field.
    modifier->weight = weight;
    modifier->Apply(&Light);
  }
}

// The calls are made for their effect and their results are dropped. The two records have no
// GetStaticType, so their attribute lists are requested directly; they and the enum come before
// CoShowcase, whose Home, Detail and Light attributes use them.
void RegisterShowcaseTypes() {
  WorldTypeEnum();
  ShowcaseDetail::GetAttributes();
  ShowcaseLight::GetAttributes();
  ShowcaseNote::GetStaticType();
  ShowcaseIdle::GetStaticType();
  CoShowcase::GetStaticType();
}
