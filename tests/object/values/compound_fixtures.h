// Fixture records and a holder class for the compound value kinds: the
// records other subsystems will define for real (impact effects, battle
// actions, accessories, apple-bobbing slots) cut down to the attributes
// whose kinds exist here, a record whose type name has a scope, and a
// reflected class holding one attribute of every compound kind.
#pragma once

#include <type_traits>

#include "core/containers/array.h"
#include "core/containers/tuple.h"
#include "core/math/bounds.h"
#include "core/math/quat.h"
#include "core/math/vector.h"
#include "core/text/name.h"
#include "core/time/timer.h"
#include "object/entity/entity_ref.h"
#include "object/reflection/attribute.h"
#include "object/reflection/rtti_object.h"
#include "object/values/sound_cue.h"

namespace compoundtest {

// Impact effects: a sound reached through accessors and two floats.
struct ImpactEffectsData {
  static constexpr const char* kTypeName = "ImpactEffectsData";
  static Array<Attribute*>* GetAttributes();

  const SoundCue& GetSound() const { return Sound; }
  void SetSound(const SoundCue& value) { Sound = value; }

  SoundCue Sound;
  f32 MinImpactSpeed = 0;
  f32 MinTimeBetweenImpacts = 0;
};

// Battle actions: the defaults are the point.
struct BattleActionData {
  static constexpr const char* kTypeName = "BattleActionData";
  static Array<Attribute*>* GetAttributes();

  bool RotateToTarget = false;
  s32 MiniGameType = -1;
  s32 MiniGameStartFrame = 40;
  f32 MiniGameDuration = 0.8f;
  bool MiniGameTimeRamping = true;
  f32 MiniGameTuning = 1.0f;
  s32 GameplayEventFrame = -1;
  s32 ThreatenEventFrame = -1;
  s32 CameraZoomFrame = -1;
  s32 CameraCutFrame = -1;
};

// An outfit accessory: Names, a nested record, offsets through accessors.
struct AccessoryInfo {
  static constexpr const char* kTypeName = "AccessoryInfo";
  static Array<Attribute*>* GetAttributes();

  vec3 GetPosOffset() const { return PosOffset; }
  void SetPosOffset(const vec3& value) { PosOffset = value; }
  vec3 GetRotOffset() const { return RotOffset; }
  void SetRotOffset(const vec3& value) { RotOffset = value; }

  Name AccessoryName;
  ImpactEffectsData ImpactEffects;
  Name Joint;
  Name AttachmentPoint;
  f32 Probability = 1.0f;
  bool CharacterSpecific = false;
  vec3 PosOffset;
  vec3 RotOffset;
  bool CanBeDetached = false;
  bool Skinned = false;
  bool ShadowCaster = false;
  bool DestroyOnGib = false;
};

// An apple-bobbing slot: four vectors, then run-time state that is no
// attribute (a rotation and a counted entity reference).
struct AppleBobbingSlotInfo {
  static constexpr const char* kTypeName = "AppleBobbingSlotInfo";
  static Array<Attribute*>* GetAttributes();

  vec3 AppleSlotPos;
  vec3 AppleSlotRotOffset;
  vec3 PlayerSlotPos;
  vec3 PlayerSlotRotOffset;
  quat Rotation = quat::Identity();
  EntityRef Occupant;
};

// A record whose type name carries a scope, as some data spells them.
struct Fixup {
  static constexpr const char* kTypeName = "SaveData::Fixup";
  static Array<Attribute*>* GetAttributes();

  Name From;
  Name To;
};

// One attribute of every compound kind.
class CompoundSample : public RTTIObject {
public:
  static constexpr const char* kTypeName = "CompoundSample";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();
  CompoundSample() { Type = GetStaticType(); }

  const vec3& GetAim() const { return aim; }
  void SetAim(const vec3& value) { aim = value; }

  vec2 flat;
  vec3 position;   // skipped at its default (1, 2, 3)
  vec4 tint4;
  quat turn;
  Color colour;    // flagged to skip its default, never at it
  Euler angles;
  Range<f32> spread;
  Range<s32> count;
  Pair<s32> cell{};  // flagged to skip its default, never at it
  TimeOfDay time;
  Box3 box;
  Sphere sphere;
  Capsule capsule;
  OrientedBox3 orientedBox{mat4::Identity(), vec3()};
  SoundCue sound;
  ImpactEffectsData impact;
  BattleActionData action;
  Array<AccessoryInfo> accessories;
  Array<AppleBobbingSlotInfo> slots;
  Array<Fixup> fixups;
  vec3 aim;  // through accessors
};

Name N(const char* text);

}  // namespace compoundtest

template <>
struct IsRelocatable<compoundtest::ImpactEffectsData> : std::true_type {};
template <>
struct IsRelocatable<compoundtest::AccessoryInfo> : std::true_type {};
template <>
struct IsRelocatable<compoundtest::AppleBobbingSlotInfo> : std::true_type {};
template <>
struct IsRelocatable<compoundtest::Fixup> : std::true_type {};
