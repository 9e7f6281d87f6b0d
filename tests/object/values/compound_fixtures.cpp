/*
 * Builds the attribute lists through which the reflection code reads and writes the fixture
 * records. A table function fills a list with attributes that reach a field by its offset or
 * through a getter and setter, and the matching GetAttributes passes that function to
 * ClassAttributeList. Records nest: an accessory holds impact effects, and the sample class holds
 * arrays of accessories, slots and fixups, whose elements are described by their own lists. The
 * sample class also has a type record, which its constructor stores in the object. The tests find
 * attributes by the text names given here.
 */
#include "tests/object/values/compound_fixtures.h"

#include "object/reflection/typed_attribute.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/record_value_kinds.h"

namespace compoundtest {

namespace {

// T has to be named by the caller and must be the field's real type. The offset is a plain number,
// so the compiler cannot notice a mismatch. The result is what AddAttribute returned, which
// callers test before they set flags or a default on it.
template <class T>
ReferenceAttribute<T>* CompoundMember(Array<Attribute*>& list, s32 offset, const char* name) {
  return AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<T>(offset, name));
}

// The sound goes through GetSound and SetSound and needs no offset, while the two floats are
// reached directly in the record.
void ImpactEffectsTable(Array<Attribute*>& list) {
  AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<SoundCue, ImpactEffectsData>(
                         "Sound", &ImpactEffectsData::GetSound, &ImpactEffectsData::SetSound));
  CompoundMember<f32>(list, KW_ATTRIBUTE_OFFSET(ImpactEffectsData, MinImpactSpeed), "MinImpactSpeed");
  CompoundMember<f32>(list, KW_ATTRIBUTE_OFFSET(ImpactEffectsData, MinTimeBetweenImpacts),
                      "MinTimeBetweenImpacts");
}

// No attribute here is given a default. The starting values, such as 40 for MiniGameStartFrame,
// come from the struct's member initialisers and are not known to the attributes.
void BattleActionTable(Array<Attribute*>& list) {
  CompoundMember<bool>(list, KW_ATTRIBUTE_OFFSET(BattleActionData, RotateToTarget), "RotateToTarget");
  CompoundMember<s32>(list, KW_ATTRIBUTE_OFFSET(BattleActionData, MiniGameType), "MiniGameType");
  CompoundMember<s32>(list, KW_ATTRIBUTE_OFFSET(BattleActionData, MiniGameStartFrame), "MiniGameStartFrame");
  CompoundMember<f32>(list, KW_ATTRIBUTE_OFFSET(BattleActionData, MiniGameDuration), "MiniGameDuration");
  CompoundMember<bool>(list, KW_ATTRIBUTE_OFFSET(BattleActionData, MiniGameTimeRamping), "MiniGameTimeRamping");
  CompoundMember<f32>(list, KW_ATTRIBUTE_OFFSET(BattleActionData, MiniGameTuning), "MiniGameTuning");
  CompoundMember<s32>(list, KW_ATTRIBUTE_OFFSET(BattleActionData, GameplayEventFrame), "GameplayEventFrame");
  CompoundMember<s32>(list, KW_ATTRIBUTE_OFFSET(BattleActionData, ThreatenEventFrame), "ThreatenEventFrame");
  CompoundMember<s32>(list, KW_ATTRIBUTE_OFFSET(BattleActionData, CameraZoomFrame), "CameraZoomFrame");
  CompoundMember<s32>(list, KW_ATTRIBUTE_OFFSET(BattleActionData, CameraCutFrame), "CameraCutFrame");
}

// Mixes plain fields, a nested record and two vectors behind accessors. The nested ImpactEffects
// needs a single entry here, because its type supplies its own attributes.
void AccessoryTable(Array<Attribute*>& list) {
  CompoundMember<Name>(list, KW_ATTRIBUTE_OFFSET(AccessoryInfo, AccessoryName), "AccessoryName");
  CompoundMember<ImpactEffectsData>(list, KW_ATTRIBUTE_OFFSET(AccessoryInfo, ImpactEffects), "ImpactEffects");
  CompoundMember<Name>(list, KW_ATTRIBUTE_OFFSET(AccessoryInfo, Joint), "Joint");
  CompoundMember<Name>(list, KW_ATTRIBUTE_OFFSET(AccessoryInfo, AttachmentPoint), "AttachmentPoint");
  CompoundMember<f32>(list, KW_ATTRIBUTE_OFFSET(AccessoryInfo, Probability), "Probability");
  CompoundMember<bool>(list, KW_ATTRIBUTE_OFFSET(AccessoryInfo, CharacterSpecific), "CharacterSpecific");
  // These getters return a vec3 by value, while GetSound returns a reference. The same accessor
  // template serves both.
  if (Attribute* a = AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<vec3, AccessoryInfo>(
                                            "PosOffset", &AccessoryInfo::GetPosOffset,
                                            &AccessoryInfo::SetPosOffset)))
    a->SetDescription("Positional offset");
  if (Attribute* a = AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<vec3, AccessoryInfo>(
                                            "RotOffset", &AccessoryInfo::GetRotOffset,
                                            &AccessoryInfo::SetRotOffset)))
    a->SetDescription("Rotational offset in euler angles");
  CompoundMember<bool>(list, KW_ATTRIBUTE_OFFSET(AccessoryInfo, CanBeDetached), "CanBeDetached");
  CompoundMember<bool>(list, KW_ATTRIBUTE_OFFSET(AccessoryInfo, Skinned), "Skinned");
  CompoundMember<bool>(list, KW_ATTRIBUTE_OFFSET(AccessoryInfo, ShadowCaster), "ShadowCaster");
  CompoundMember<bool>(list, KW_ATTRIBUTE_OFFSET(AccessoryInfo, DestroyOnGib), "DestroyOnGib");
}

// Rotation and Occupant are left out on purpose of this list, so nothing that goes through the
// attributes reaches them.
void AppleBobbingSlotTable(Array<Attribute*>& list) {
  CompoundMember<vec3>(list, KW_ATTRIBUTE_OFFSET(AppleBobbingSlotInfo, AppleSlotPos), "AppleSlotPos");
  CompoundMember<vec3>(list, KW_ATTRIBUTE_OFFSET(AppleBobbingSlotInfo, AppleSlotRotOffset), "AppleSlotRotOffset");
  CompoundMember<vec3>(list, KW_ATTRIBUTE_OFFSET(AppleBobbingSlotInfo, PlayerSlotPos), "PlayerSlotPos");
  CompoundMember<vec3>(list, KW_ATTRIBUTE_OFFSET(AppleBobbingSlotInfo, PlayerSlotRotOffset),
                       "PlayerSlotRotOffset");
}

void FixupTable(Array<Attribute*>& list) {
  CompoundMember<Name>(list, KW_ATTRIBUTE_OFFSET(Fixup, From), "From");
  CompoundMember<Name>(list, KW_ATTRIBUTE_OFFSET(Fixup, To), "To");
}

// The quoted names, not the C++ member names, are the keys the tests look up and the names that
// appear in text. Changing one here means changing it in the tests too.
void CompoundSampleTable(Array<Attribute*>& list) {
  using S = CompoundSample;
  CompoundMember<vec2>(list, KW_ATTRIBUTE_OFFSET(S, flat), "Flat");
  // Leaving out a default takes both the flag and a Default of the attribute's own kind. A
  // position of (1, 2, 3) is then missing from the object's text, while (1, 2, 3.5) is not at its
  // default.
  if (Attribute* a = CompoundMember<vec3>(list, KW_ATTRIBUTE_OFFSET(S, position), "Position")) {
    a->Flags |= kATTR_OmitDefault;
    a->Default = Any::From<vec3>(vec3(1, 2, 3));
  }
  CompoundMember<vec4>(list, KW_ATTRIBUTE_OFFSET(S, tint4), "Tint4");
  CompoundMember<quat>(list, KW_ATTRIBUTE_OFFSET(S, turn), "Turn");
  // Set up just as Position is, yet the tests expect IsDefault to be false even for an equal
  // colour, so the text still contains Colour=<0,0,0,0>.
  if (Attribute* a = CompoundMember<Color>(list, KW_ATTRIBUTE_OFFSET(S, colour), "Colour")) {
    a->Flags |= kATTR_OmitDefault;
    a->Default = Any::From<Color>(Color());
  }
  CompoundMember<Euler>(list, KW_ATTRIBUTE_OFFSET(S, angles), "Angles");
  CompoundMember<Range<f32>>(list, KW_ATTRIBUTE_OFFSET(S, spread), "Spread");
  CompoundMember<Range<s32>>(list, KW_ATTRIBUTE_OFFSET(S, count), "Count");
  // The empty braces set both members to zero. Like the colour, an equal pair is still written, as
  // Cell=<0,0>.
  if (Attribute* a = CompoundMember<Pair<s32>>(list, KW_ATTRIBUTE_OFFSET(S, cell), "Cell")) {
    a->Flags |= kATTR_OmitDefault;
    a->Default = Any::From<Pair<s32>>(Pair<s32>{});
  }
  CompoundMember<TimeOfDay>(list, KW_ATTRIBUTE_OFFSET(S, time), "Time");
  CompoundMember<Box3>(list, KW_ATTRIBUTE_OFFSET(S, box), "Box");
  CompoundMember<Sphere>(list, KW_ATTRIBUTE_OFFSET(S, sphere), "Sphere");
  CompoundMember<Capsule>(list, KW_ATTRIBUTE_OFFSET(S, capsule), "Capsule");
  CompoundMember<OrientedBox3>(list, KW_ATTRIBUTE_OFFSET(S, orientedBox), "OrientedBox");
  CompoundMember<SoundCue>(list, KW_ATTRIBUTE_OFFSET(S, sound), "Sound");
  CompoundMember<ImpactEffectsData>(list, KW_ATTRIBUTE_OFFSET(S, impact), "Impact");
  CompoundMember<BattleActionData>(list, KW_ATTRIBUTE_OFFSET(S, action), "Action");
  CompoundMember<Array<AccessoryInfo>>(list, KW_ATTRIBUTE_OFFSET(S, accessories), "Accessories");
  CompoundMember<Array<AppleBobbingSlotInfo>>(list, KW_ATTRIBUTE_OFFSET(S, slots), "Slots");
  CompoundMember<Array<Fixup>>(list, KW_ATTRIBUTE_OFFSET(S, fixups), "Fixups");
  // The one vector of the sample that is reached through accessors. The tests compare its size and
  // flags with those of the fields reached by offset.
  AddAttribute(list, new (kMEMTAG_Attribute)
                         AccessorAttribute<vec3, S>("Aim", &S::GetAim, &S::SetAim));
}

}  // namespace

// The type argument and the table must belong together, here and in the functions below: the
// offsets in a table hold for one struct and would point at unrelated fields in another.
Array<Attribute*>* ImpactEffectsData::GetAttributes() {
  return ClassAttributeList<ImpactEffectsData>(&ImpactEffectsTable);
}
Array<Attribute*>* BattleActionData::GetAttributes() {
  return ClassAttributeList<BattleActionData>(&BattleActionTable);
}
Array<Attribute*>* AccessoryInfo::GetAttributes() { return ClassAttributeList<AccessoryInfo>(&AccessoryTable); }
Array<Attribute*>* AppleBobbingSlotInfo::GetAttributes() {
  return ClassAttributeList<AppleBobbingSlotInfo>(&AppleBobbingSlotTable);
}
Array<Attribute*>* Fixup::GetAttributes() { return ClassAttributeList<Fixup>(&FixupTable); }

// Passes the base class's GetStaticType, the factory and the attribute getter as functions, not as
// results. The constructor of CompoundSample calls this function to set its Type.
RTTIType* CompoundSample::GetStaticType() {
  return StaticTypeRecord<CompoundSample>(&RTTIObject::GetStaticType, &ClassFactory<CompoundSample>,
                                          &CompoundSample::GetAttributes, kMEMTAG_Object);
}
// Names RTTIObject as the base class, which the plain records above do not have.
Array<Attribute*>* CompoundSample::GetAttributes() {
  return ClassAttributeList<CompoundSample, RTTIObject>(&CompoundSampleTable);
}

// Gives the tests Names that can be compared directly with those read from text, as when a sound
// read from "Boom" is compared with the Name made here.
Name N(const char* text) { return Name::Intern(text, kNAME_Copy); }

}  // namespace compoundtest
