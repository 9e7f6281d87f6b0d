/*
 * Describes camera settings to the attribute system, repairs the values read from text and makes
 * the settings a resource type. Text comes in by two routes, a single settings resource and a list
 * of named settings, and both pass through CameraSettings::RefuseNonFinite before the values are
 * used. The attribute lists drive the reading, while the repair names its fields by hand, so a new
 * float field belongs in both. RegisterCameraSettingsTypes ties the pieces together and has to run
 * before text that uses the enum names is read. The descriptor and its manager are shared by
 * registration and lookup.
 */
#include "camera/camera_settings.h"

#include <cmath>

#include "core/log/log.h"
#include "core/text/data_stream.h"
#include "core/text/enum_registry.h"
#include "object/reflection/enum_kinds.h"
#include "object/reflection/object_text.h"
#include "object/reflection/record_resource_text.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/record_value_kinds.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/instances/rs_loading.h"
#include "resource/types/rs_object_manager.h"

namespace {

// Lives as long as the process, because the descriptor below keeps its address.
RsObjectManager<CameraSettings> g_cameraSettingsManager;

// Registration, RsTypeOf and GetCameraSettings all use the address of this one object, so it must
// not be copied or given a shorter life.
RsTypeDescriptor g_cameraSettingsDescriptor{"CameraSettings",
                                            "CamSt",
                                            "Camera settings for a given game state",
                                            static_cast<u32>(sizeof(CameraSettings)),
                                            kRSC_Game,
                                            0,
                                            0,
                                            kRSK_Text,
                                            &g_cameraSettingsManager};

// The offset counts bytes from the start of the record that owns the list, so it must be taken
// from the same class whose list is being filled. The description is set only if there is one and
// the attribute was made.
template <class T, class C>
Attribute* Field(Array<Attribute*>& list, s32 offset, const char* name, const char* description = nullptr) {
  Attribute* attribute = AddReferenceAttribute<T>(list, offset, name);
  if (attribute != nullptr && description != nullptr) attribute->SetDescription(description);
  return attribute;
}

// For a member that is a plain array. The count must equal the member's length, since nothing here
// compares the two, and E is the enum whose names stand for the indices. RegisterNames has to use
// the same enum, because both go through EnumKeyOf<E>.
template <class T, class E>
Attribute* FixedArray(Array<Attribute*>& list, u32 count, s32 offset, const char* name,
                      const char* description = nullptr) {
  Attribute* attribute =
      AddAttribute(list, new (kMEMTAG_Attribute) ArrayAttribute<T>(count, name, EnumKeyOf<E>(), offset));
  if (attribute != nullptr && description != nullptr) attribute->SetDescription(description);
  return attribute;
}

struct EnumName {
  const char* name;
  s32 value;
};

// N is deduced from the table, so a name can be added to a table without changing a count.
template <class E, size_t N>
void RegisterNames(const EnumName (&names)[N]) {
  for (const EnumName& entry : names) EnumRegistry::Register(EnumKeyOf<E>(), entry.name, entry.value);
}

// Every settings resource read is checked, its warnings naming the type.
void RefuseNonFiniteSettings(CameraSettings& settings) { settings.RefuseNonFinite("CameraSettings"); }

}  // namespace

// Lists the fields that text can set. A member left out of such a list is not reached by
// ReadAttributeBlock and keeps the value it was constructed with.
Array<Attribute*>* CameraSpring::GetAttributes() {
  return ClassAttributeList<CameraSpring>([](Array<Attribute*>& list) {
    using S = CameraSpring;
    Field<bool, S>(list, KW_ATTRIBUTE_OFFSET(S, Enabled), "Enabled");
    Field<f32, S>(list, KW_ATTRIBUTE_OFFSET(S, Strength), "Strength");
  });
}

Array<Attribute*>* IdealSpherical::GetAttributes() {
  return ClassAttributeList<IdealSpherical>([](Array<Attribute*>& list) {
    using S = IdealSpherical;
    Field<bool, S>(list, KW_ATTRIBUTE_OFFSET(S, Enabled), "Enabled");
    Field<f32, S>(list, KW_ATTRIBUTE_OFFSET(S, Ideal), "Ideal");
    Field<f32, S>(list, KW_ATTRIBUTE_OFFSET(S, Speed), "Speed");
  });
}

Array<Attribute*>* TransientIdealSpherical::GetAttributes() {
  // No fill function is given because this type adds no attributes of its own; naming
  // IdealSpherical as the second type is what connects it to that list.
  return ClassAttributeList<TransientIdealSpherical, IdealSpherical>(nullptr);
}

// These values matter beyond a fresh object: they remain where a named entry's text says nothing,
// and they are what RefuseNonFinite falls back to. The azimuth starts disabled, while the radius
// and the altitude start enabled.
CameraSettings::CameraSettings() {
  NaturalIdealSettings[kCAMAXIS_Radius] = {true, 5.0f, 1.0f};
  NaturalIdealSettings[kCAMAXIS_Azimuth] = {false, 0.0f, 0.1f};
  NaturalIdealSettings[kCAMAXIS_Altitude] = {true, -10.0f, 0.2f};
}

Array<Attribute*>* CameraSettings::GetAttributes() {
  return ClassAttributeList<CameraSettings>([](Array<Attribute*>& list) {
    using C = CameraSettings;
// The attribute's name is made from the member's own name, so renaming a member also renames it in
// the text, and existing data would have to follow. The ## before the optional arguments drops the
// comma when a field has no description.
#define KW_CAMERA_FIELD(type, field, ...) Field<type, C>(list, KW_ATTRIBUTE_OFFSET(C, field), #field, ##__VA_ARGS__)
    KW_CAMERA_FIELD(f32, FieldOfView);
    KW_CAMERA_FIELD(f32, MinAltitude, "How far down we're allowed to look");
    KW_CAMERA_FIELD(f32, MaxAltitude, "How far up we're allowed to look");
    KW_CAMERA_FIELD(f32, YawClamp, "Y angle from the mount forward facing we're allowed to deviate.");
    KW_CAMERA_FIELD(f32, RotationSensitivity, "If set, overloads the rotation sensitivity on the camera");
    KW_CAMERA_FIELD(s32, AccuracyAdjustment,
                    "The higher this number, the more exponential the response curve of the camera stick (good "
                    "for precise controls)");
    KW_CAMERA_FIELD(f32, StrafingFactor,
                    "Determines how much the camera pans as opposed to rotating. 1.0 means if always faces the "
                    "current direction");
    KW_CAMERA_FIELD(Range<f32>, StrafingLerpFacingRange,
                    "If Delta > 0, the targets facing dot camera facing within this range is used to lerp the "
                    "strafe factor down to MinStrafingFactor");
    KW_CAMERA_FIELD(f32, MinStrafingFactor,
                    "If StrafingLerpFacingRange is defined, this is the strafe factor used at the end of the lerp "
                    "range");
    KW_CAMERA_FIELD(f32, SecondaryTargetAzimuthTolerance);
    KW_CAMERA_FIELD(f32, SecondaryTargetAltitudeTolerance);
    // Two elements, one for each CameraTargetType, the same length the loop in RefuseNonFinite
    // uses.
    FixedArray<vec3, CameraTargetType>(list, 2, KW_ATTRIBUTE_OFFSET(C, TargetOffsets), "TargetOffsets");
    FixedArray<f32, CameraTargetType>(
        list, 2, KW_ATTRIBUTE_OFFSET(C, MaxTargetWorldOffsets), "MaxTargetWorldOffsets",
        "If using screenspace offset, target is still kept within these world offsets to prevent crazyness");
    KW_CAMERA_FIELD(bool, EnableAltitudeRadiusAdjustment, "If true, the radius is pulled in when at low altitude");
    KW_CAMERA_FIELD(bool, EnableLeftStickInput, "If true, the camera takes input from the left stick as well as the right");
    KW_CAMERA_FIELD(bool, AlwaysSnap, "If true, always snap in/out of this camera instead of interpolating.");
    KW_CAMERA_FIELD(bool, EnableHeavyMetalDisc,
                    "The heavy metal disc tries to pitch the camera depending on the slope of the surroundings.");
    KW_CAMERA_FIELD(bool, EnableCollision, "Camera collision on/off.");
    KW_CAMERA_FIELD(bool, CollideWithObscuringObjects,
                    "If true the camera collides with all objects between the target at the camera, if false only "
                    "with objects that intersect the camera itself");
    KW_CAMERA_FIELD(bool, UseAltitudeObstacleAvoidance,
                    "If true camera pitches down in order to preserve the radius when colliding");
    KW_CAMERA_FIELD(bool, EnableTargetChase, "Chase camera will act like sphere camera if this is false.");
    KW_CAMERA_FIELD(bool, AllowCameraHint, "Do we allow camera hints while in this setting?");
    KW_CAMERA_FIELD(bool, AllowCameraShake, "Do we allow camera shakes while using this setting?");
    KW_CAMERA_FIELD(bool, AllowVehicleFOV, "If true, the field-of-view is allowed to be influenced by vehicle speed");
    KW_CAMERA_FIELD(Range<f32>, HMDPitchRange, "The min/max pitch the HMD will try to put the camera into");
    KW_CAMERA_FIELD(f32, UpHillHMDPitchScale,
                    "The HMD pitch gets multiplied with this scalar before applied the pitch is negative.");
    KW_CAMERA_FIELD(f32, DownHillHMDPitchScale,
                    "The HMD pitch gets multiplied with this scalar before applied the pitch is positive.");
    KW_CAMERA_FIELD(Range<f32>, HMDInnerRadiusPitchRange, "The HMD pitch range within the radius is unaffected.");
    KW_CAMERA_FIELD(Range<f32>, HMDRadiusOffsets,
                    "Pair with the maximum radius offset of the minimum pitch and the maximum pitch.");
    KW_CAMERA_FIELD(bool, HeavyMetalDiscAffectsRadius, "If true, the pitch of the HMD affects the radius of the camera.");
    KW_CAMERA_FIELD(bool, EnableTargetSpring,
                    "A spring on the target position keeps the camera steadier but also means the target isn't "
                    "always centered.");
    KW_CAMERA_FIELD(bool, VerticalOnlyTargetSpring,
                    "Using a spring only in the Y helps prevent bumpiness without making the target run off screen");
    KW_CAMERA_FIELD(f32, TargetSpringK,
                    "The strength of the target pos spring. A high value will keep the target more centered.");
    // The three arrays that follow are indexed by CameraAxis: radius, azimuth, altitude. The count
    // of 3 is repeated in RefuseNonFinite's loop and in the constructor's three assignments, so
    // another axis would touch all of them.
    FixedArray<CameraSpring, CameraAxis>(list, 3, KW_ATTRIBUTE_OFFSET(C, SphericalSprings), "SphericalSprings");
    FixedArray<IdealSpherical, CameraAxis>(list, 3, KW_ATTRIBUTE_OFFSET(C, NaturalIdealSettings),
                                           "NaturalIdealSettings");
    FixedArray<TransientIdealSpherical, CameraAxis>(list, 3, KW_ATTRIBUTE_OFFSET(C, ImmediateIdealSettings),
                                                    "ImmediateIdealSettings");
    KW_CAMERA_FIELD(vec3, MaxSphericalAccel);
    KW_CAMERA_FIELD(vec3, MaxSphericalVelocity);
#undef KW_CAMERA_FIELD
  });
}

// Repairs the object in place instead of rejecting it: a bad field gets its default and a warning,
// and good fields stay as read. It first makes the listed floats finite, then checks the ranges of
// the field of view and the altitudes. Booleans and the integer AccuracyAdjustment have no
// non-finite values, so they are absent. The text in `where` only starts the warnings.
void CameraSettings::RefuseNonFinite(const char* where) {
  // Built once, on the first call, by the normal constructor, so the fallbacks cannot drift from
  // the values a new object gets.
  static const CameraSettings defaults;
  // Leaves a finite value alone, however large. The warning gives the field and the value kept,
  // not the one refused.
  auto keep = [where](const char* name, f32& value, f32 fallback) {
    if (std::isfinite(value)) return;
    Log::Print(kLOGCHAN_Camera, kLOG_Warning, "%s: %s is not a finite number, keeping %g", where, name,
               static_cast<double>(fallback));
    value = fallback;
  };
  // Each component is judged alone: (1, NaN, 3) keeps its 1 and 3 and takes only y from the
  // default. The warning names the vector, not the component.
  auto keep3 = [&keep](const char* name, vec3& value, const vec3& fallback) {
    keep(name, value.x, fallback.x);
    keep(name, value.y, fallback.y);
    keep(name, value.z, fallback.z);
  };
  auto keepRange = [&keep](const char* name, Range<f32>& value, const Range<f32>& fallback) {
    keep(name, value.min, fallback.min);
    keep(name, value.max, fallback.max);
  };
  const CameraSettings& d = defaults;
  keep("FieldOfView", FieldOfView, d.FieldOfView);
  keep("MinAltitude", MinAltitude, d.MinAltitude);
  keep("MaxAltitude", MaxAltitude, d.MaxAltitude);
  keep("YawClamp", YawClamp, d.YawClamp);
  keep("RotationSensitivity", RotationSensitivity, d.RotationSensitivity);
  keep("StrafingFactor", StrafingFactor, d.StrafingFactor);
  keepRange("StrafingLerpFacingRange", StrafingLerpFacingRange, d.StrafingLerpFacingRange);
  keep("MinStrafingFactor", MinStrafingFactor, d.MinStrafingFactor);
  keep("SecondaryTargetAzimuthTolerance", SecondaryTargetAzimuthTolerance, d.SecondaryTargetAzimuthTolerance);
  keep("SecondaryTargetAltitudeTolerance", SecondaryTargetAltitudeTolerance, d.SecondaryTargetAltitudeTolerance);
  // Array elements share one name in the log, so a warning does not tell which index was bad.
  for (int i = 0; i < 2; ++i) {
    keep3("TargetOffsets", TargetOffsets[i], d.TargetOffsets[i]);
    keep("MaxTargetWorldOffsets", MaxTargetWorldOffsets[i], d.MaxTargetWorldOffsets[i]);
  }
  keepRange("HMDPitchRange", HMDPitchRange, d.HMDPitchRange);
  keep("UpHillHMDPitchScale", UpHillHMDPitchScale, d.UpHillHMDPitchScale);
  keep("DownHillHMDPitchScale", DownHillHMDPitchScale, d.DownHillHMDPitchScale);
  keepRange("HMDInnerRadiusPitchRange", HMDInnerRadiusPitchRange, d.HMDInnerRadiusPitchRange);
  keepRange("HMDRadiusOffsets", HMDRadiusOffsets, d.HMDRadiusOffsets);
  keep("TargetSpringK", TargetSpringK, d.TargetSpringK);
  // Only the numbers are listed; the Enabled flag beside them is kept as read, even when a number
  // next to it is replaced.
  for (int i = 0; i < 3; ++i) {
    keep("SphericalSprings", SphericalSprings[i].Strength, d.SphericalSprings[i].Strength);
    keep("NaturalIdealSettings", NaturalIdealSettings[i].Ideal, d.NaturalIdealSettings[i].Ideal);
    keep("NaturalIdealSettings", NaturalIdealSettings[i].Speed, d.NaturalIdealSettings[i].Speed);
    keep("ImmediateIdealSettings", ImmediateIdealSettings[i].Ideal, d.ImmediateIdealSettings[i].Ideal);
    keep("ImmediateIdealSettings", ImmediateIdealSettings[i].Speed, d.ImmediateIdealSettings[i].Speed);
  }
  keep3("MaxSphericalAccel", MaxSphericalAccel, d.MaxSphericalAccel);
  keep3("MaxSphericalVelocity", MaxSphericalVelocity, d.MaxSphericalVelocity);

  // Finite is not enough: a lens opens between 0 and 180 degrees, and the
  // altitude limits are angles above or below the target, the lower one
  // first.
  if (!(FieldOfView > 0.0f && FieldOfView < 180.0f)) {
    // Both ends are excluded: 179.9 passes, while 0 and 180 are refused. The message comes before
    // the assignment because it prints the refused value.
    Log::Print(kLOGCHAN_Camera, kLOG_Warning,
               "%s: FieldOfView %g is not between 0 and 180 degrees, keeping %g", where,
               static_cast<double>(FieldOfView), static_cast<double>(d.FieldOfView));
    FieldOfView = d.FieldOfView;
  }
  // The two limits are replaced as a pair even if only one is wrong: -100 to 45 loses its 45 as
  // well. Mixing one read limit with one default could put the lower above the upper. Equal limits
  // are accepted and leave a single altitude.
  if (!(MinAltitude >= -90.0f && MaxAltitude <= 90.0f && MinAltitude <= MaxAltitude)) {
    Log::Print(kLOGCHAN_Camera, kLOG_Warning,
               "%s: the altitudes %g to %g are not a range within -90 to 90 degrees, keeping %g to %g", where,
               static_cast<double>(MinAltitude), static_cast<double>(MaxAltitude),
               static_cast<double>(d.MinAltitude), static_cast<double>(d.MaxAltitude));
    MinAltitude = d.MinAltitude;
    MaxAltitude = d.MaxAltitude;
  }
}

RsTypeDescriptor* RsTypeOf<CameraSettings>::Descriptor() { return &g_cameraSettingsDescriptor; }

// Null for an invalid handle, before the instance table exists, or for a row past its end, so
// callers must test the result. The request carries blocking priority, so it does not belong where
// waiting for a load is unacceptable.
CameraSettings* GetCameraSettings(RsRef<CameraSettings> handle) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  // The handle's validity is tested first, because its row is meaningful only for a valid handle.
  if (!handle.IsValid() || table == nullptr || handle.Row() >= table->GetRowCount()) return nullptr;
  // The cast relies on the descriptor passed here being the one for CameraSettings.
  return static_cast<CameraSettings*>(GetResourceInstance(table, handle.Row(), &g_cameraSettingsDescriptor,
                                                          kRsPriority_Blocking, false, true, false));
}

// Takes only the memory tag from the other table here and leaves the entries to the assignment, so
// there is one copy loop to maintain. The table must already be constructed by then, since the
// assignment clears it.
NamedCameraSettings::NamedCameraSettings(const NamedCameraSettings& other) : table(other.table.GetMemTag()) {
  *this = other;
}

NamedCameraSettings& NamedCameraSettings::operator=(const NamedCameraSettings& other) {
  // Without this test a self-assignment would clear the very table it is about to copy from.
  if (this == &other) return *this;
  table.Clear();
  // Sized like the source before the entries go in. A source with capacity 0 still asks for 1, so
  // Rehash is not called with zero.
  table.Rehash(other.table.Capacity() > 0 ? other.table.Capacity() : 1);
  // Capacity counts slots, not entries, so the unused ones have to be skipped.
  for (u32 i = 0; i < other.table.Capacity(); ++i)
    if (other.table.IsUsed(i)) table.Set(other.table.KeyAt(i), other.table.ValueAt(i));
  return *this;
}

// Writes an opening bracket, then a name and a settings record per entry, then the closing
// bracket, which is the shape Read expects. The entries come out in slot order, not in the order
// they were added.
void NamedCameraSettings::Write(OutputDataStream& stream, const NamedCameraSettings& value) {
  stream.WriteToken(kTOKEN_ListOpen);
  for (u32 i = 0; i < value.table.Capacity(); ++i) {
    // Nameless entries are left out because Read would report them as errors.
    if (!value.table.IsUsed(i) || value.table.KeyAt(i).IsEmpty()) continue;
    stream.WriteName(value.table.KeyAt(i));
    WriteRecordText(stream, value.table.ValueAt(i));
  }
  stream.WriteToken(kTOKEN_ListClose);
}

// Adds to the table and does not clear it first: entries already there stay unless the text has
// the same name. Input that does not start a list is reported and leaves the table as it was.
void NamedCameraSettings::Read(InputDataStream& stream, NamedCameraSettings& value) {
  if (!stream.IsListStart()) {
    ReportAttributeError(stream, "expected token '[', got something else");
    return;
  }
  if (!stream.ExpectToken(kTOKEN_ListOpen)) return;
  // Looks for the closing bracket before each entry, so an empty list ends without reading a name.
  while (!stream.ExpectToken(kTOKEN_ListClose, true)) {
    if (stream.AtEnd()) {
      stream.ExpectToken(kTOKEN_ListClose);  // counts the unclosed list
      break;
    }
    // Remembered so that the end of the loop can tell whether this round consumed anything. Text
    // that neither the name nor the block accepts would otherwise repeat forever.
    const size_t before = stream.GetPosition();
    Name key;
    stream.ReadName(key);
    // A new object for each entry, so fields missing from its text get the defaults and not the
    // values of the entry before.
    CameraSettings settings;
    // The block is read even when the name turned out empty; otherwise the next round would start
    // inside it and take its contents for an entry.
    ReadAttributeBlock(stream, &settings, *CameraSettings::GetAttributes());
    // Must come before the table takes the settings, so that only repaired values are stored.
    settings.RefuseNonFinite("NamedCameraSettings");
    // An entry without a name could not be written back and found again.
    if (key.IsEmpty())
      ReportAttributeError(stream, "camera settings without a name");
    else
      value.table.Set(key, settings);  // a later equal key replaces the earlier value
    if (stream.GetPosition() == before) break;  // nothing consumed: give up
  }
}

// Registers the enum names and the resource type together. The flag is set at the start, so later
// calls return without registering anything a second time; it is a plain bool, so first calls must
// not run at the same time on different threads.
void RegisterCameraSettingsTypes() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  // The values come from the enumerators themselves, so reordering the enum needs no change here,
  // but a new priority needs its own line before text can name it.
  static const EnumName kPriorities[] = {
      {"kCP_Exploration", kCP_Exploration},
      {"kCP_Melee", kCP_Melee},
      {"kCP_MeleeOverride", kCP_MeleeOverride},
      {"kCP_Soloing", kCP_Soloing},
      {"kCP_ZTargeting", kCP_ZTargeting},
      {"kCP_ZTargetingOverride", kCP_ZTargetingOverride},
      {"kCP_Boost", kCP_Boost},
      {"kCP_Hover", kCP_Hover},
      {"kCP_MovementOverride", kCP_MovementOverride},
      {"kCP_Driving", kCP_Driving},
      {"kCP_DrivingMelee", kCP_DrivingMelee},
      {"kCP_Deployed", kCP_Deployed},
      {"kCP_DeployedActivity", kCP_DeployedActivity},
      {"kCP_CoopZTargeting", kCP_CoopZTargeting},
      {"kCP_NestedInteraction", kCP_NestedInteraction},
      {"kCP_DrivingNested", kCP_DrivingNested},
      {"kCP_DeployedNested", kCP_DeployedNested},
      {"kCP_Scripted", kCP_Scripted},
      {"kCP_Death", kCP_Death},
      {"kCP_Num", kCP_Num},
  };
  // The text's index enums, for programs that read settings without the
  // engine's start-up registration (the pack writer, the fuzz target).
  static const EnumName kAxes[] = {
      {"kCAMAXIS_Radius", kCAMAXIS_Radius}, {"kCAMAXIS_Azimuth", kCAMAXIS_Azimuth}, {"kCAMAXIS_Altitude", kCAMAXIS_Altitude}};
  static const EnumName kTargets[] = {{"kTARGET_Primary", kTARGET_Primary}, {"kTARGET_Secondary", kTARGET_Secondary}};
  // Each table is registered under the enum type given in the brackets. The axis and target types
  // must be the ones FixedArray was given, or the array indices in the text would find no names.
  RegisterNames<CameraPriorities>(kPriorities);
  RegisterNames<CameraAxis>(kAxes);
  RegisterNames<CameraTargetType>(kTargets);
  // The result is dropped: the call is made so that the attribute list is requested here, ahead of
  // the first read.
  CameraSettings::GetAttributes();
  // The repair is passed as a template argument of the read function, which is how single settings
  // resources reach RefuseNonFinite; the named list calls it directly.
  Rs_DescriptorRegistry::Register(&g_cameraSettingsDescriptor, &CameraSettings::GetAttributes,
                                  &WriteRecordResourceText<CameraSettings>,
                                  &ReadRecordResourceTextThen<CameraSettings, &RefuseNonFiniteSettings>);
}
