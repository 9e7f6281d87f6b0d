// CoShowcase: the game's sample component, whose attributes hold one value
// of every kind the prototype files can set (scalars, names and texts,
// fixed arrays, enums and line codes, lists, tables and tuples, the
// compound values, nested records and lists of them, entity, prototype
// and resource references, and a pointer to an object of its own), so
// that the sample prototypes show each of them built both from compiled
// records and by reading their bodies.
//
// ShowcaseNote is the object the component points to; the component owns
// it and deletes it with itself. ShowcaseIdle is a state its "States" list
// can hold.
//
// The component also shows attribute modifiers at work: "LightModifiers"
// (owned, deleted with the component) act on its own record "Light". Once
// the entity is finished they are bound to the record's class; every
// simulation step then starts from the record as built, updates each bound
// modifier, sets its weight from the curve "Glow" (evaluated at the seconds
// run so far, up to 1) and applies it.
//
// Register with RegisterShowcaseTypes before prototype files are read.
#pragma once

#include "core/containers/array.h"
#include "core/containers/hash_table.h"
#include "core/containers/rs_ref.h"
#include "core/containers/sorted_array.h"
#include "core/containers/tuple.h"
#include "core/math/bounds.h"
#include "core/math/quat.h"
#include "core/math/vector.h"
#include "core/text/line_code.h"
#include "core/text/name.h"
#include "core/text/string.h"
#include "core/time/timer.h"
#include "object/curves/attribute_curve.h"
#include "object/entity/component.h"
#include "object/entity/entity_ref.h"
#include "object/prototype/prototype_ref.h"
#include "object/simulation/simulation_world.h"
#include "object/simulation/state_machine.h"
#include "object/values/sound_cue.h"
#include "resource/types/blob.h"

class AttributeModifier;
class RTTIPrototype;

// A nested record: "ShowcaseDetail" {Weight, Kind}.
struct ShowcaseDetail {
  static constexpr const char* kTypeName = "ShowcaseDetail";
  static Array<Attribute*>* GetAttributes();
  f32 Weight = 0.0f;
  Name Kind;
};

template <>
struct IsRelocatable<ShowcaseDetail> : std::true_type {};

// "ShowcaseNote": a reflected object with a text and a number.
class ShowcaseNote : public RTTIObject {
public:
  static constexpr const char* kTypeName = "ShowcaseNote";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();
  ShowcaseNote() { Type = GetStaticType(); }
  String Text;
  s32 Page = 0;
};

// "ShowcaseIdle": a state of the sample component, with "Wait".
class ShowcaseIdle : public KW::State {
public:
  static constexpr const char* kTypeName = "ShowcaseIdle";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();
  ShowcaseIdle() { Type = GetStaticType(); }
  f32 Wait = 0.0f;
};

// "ShowcaseLight": the record the sample modifiers act on.
struct ShowcaseLight {
  static constexpr const char* kTypeName = "ShowcaseLight";
  static Array<Attribute*>* GetAttributes();
  f32 Brightness = 0.0f;
  vec3 Colour;
  bool Lit = false;
  Name Mood;
};

class CoShowcase : public Component {
public:
  static constexpr const char* kTypeName = "CoShowcase";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();
  CoShowcase() { Type = GetStaticType(); }
  ~CoShowcase() override;

  // Binds the light modifiers (those that name no attribute of the record,
  // or one of another type, are left out) and keeps the record as built.
  void OnPostConstruction() override;
  // Rebuilds "Light" from the record as built and the bound modifiers.
  void Update(f32 dt) override;
  u32 GetBoundLightModifierCount() const { return m_boundLight.Count(); }

  bool Flag = false;
  s8 Tiny = 0;
  u8 Byte = 0;
  s16 Short = 0;
  u16 UShort = 0;
  s32 Count = 0;
  u32 Mask = 0;
  u64 Wide = 0;
  f32 Speed = 0.0f;
  Name Label;
  String Title;
  f32 Weights[3] = {};
  WorldType Home = WORLD_Game;
  LineCode Line;
  Array<s32> Steps;
  Array<Name> Tags;
  SortedArray<Name, s32> Scores;
  HashTable<Name, f32> Heights;
  Tuple<Name, s32> Pairing;
  vec2 Flat;
  vec3 Offset;
  vec4 Tint4;
  quat Turn;
  Color Tint;
  Euler Angles;
  Range<f32> Spread;
  Pair<s32> Cell{};
  TimeOfDay Time;
  Box3 Bounds;
  Sphere Reach;
  Capsule Body;
  SoundCue Chime;
  ShowcaseDetail Detail;
  Array<ShowcaseDetail> Details;
  EntityRef Follow;
  PrototypeRef Spawn;
  RTTIPrototype* Template = nullptr;
  RsRef<Blob> Data;
  ShowcaseNote* Note = nullptr;
  AttributeCurve Glow;
  ShowcaseLight Light;
  Array<AttributeModifier*> LightModifiers;

private:
  Array<AttributeModifier*> m_boundLight;
  ShowcaseLight m_lightBase;
  f32 m_elapsed = 0.0f;
};

// Registers CoShowcase, ShowcaseNote, ShowcaseIdle and the attribute lists
// of the two records.
void RegisterShowcaseTypes();
