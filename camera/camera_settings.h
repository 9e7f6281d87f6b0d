// CameraSettings: one way of framing the third-person game camera, a text
// resource ("CameraSettings", tag "CamSt") the level names and the game
// camera copies into one of its profile slots: field of view, how far it
// may look up and down, the stick response, chase and strafing, where the
// target point sits, the ideal radius, azimuth and altitude with the
// springs that pull the camera there, collision and the ground-slope pitch
// (the "heavy metal disc", HMD).
//
// Spherical coordinates around the target are (radius, azimuth, altitude)
// in metres and degrees: azimuth 0 looks along world +Z and grows towards
// +X; a negative altitude is above the target, looking down.
//
// Also here: CameraPriorities (one profile slot per value), the names of
// the enums that index the settings, and NamedCameraSettings,
// the name-keyed table of settings a controller carries for script cameras.
//
// Ownership: loaded settings belong to the resource system (memory tag
// Game Rsrc) and are shared by reference count; a controller copies the
// record, never keeps the pointer. A copy holds its own counts on the two
// target entities. Threads: the thread that steps the worlds (loading
// through the resource system's threads). Failures: GetCameraSettings
// answers null for an invalid handle or a failed load; a non-finite number
// in settings text is refused with a WARN and the default kept.
#pragma once

#include "app/type_registration.h"
#include "core/containers/array.h"
#include "core/containers/hash_table.h"
#include "core/containers/rs_ref.h"
#include "core/math/vector.h"
#include "core/text/name.h"
#include "core/types.h"
#include "object/entity/entity_ref.h"
#include "object/reflection/type_identity.h"
#include "resource/types/rs_descriptor_registry.h"

class Attribute;
class InputDataStream;
class OutputDataStream;

enum CameraPriorities : s32 {
  kCP_Exploration = 0,
  kCP_Melee = 1,
  kCP_MeleeOverride = 2,
  kCP_Soloing = 3,
  kCP_ZTargeting = 4,
  kCP_ZTargetingOverride = 5,
  kCP_Boost = 6,
  kCP_Hover = 7,
  kCP_MovementOverride = 8,
  kCP_Driving = 9,
  kCP_DrivingMelee = 10,
  kCP_Deployed = 11,
  kCP_DeployedActivity = 12,
  kCP_CoopZTargeting = 13,
  kCP_NestedInteraction = 14,
  kCP_DrivingNested = 15,
  kCP_DeployedNested = 16,
  kCP_Scripted = 17,
  kCP_Death = 18,
  kCP_Num = 19,
};

// The axis, target and framing enums belong to the engine's start-up
// registration (app/type_registration.h); these are the camera's names for
// them.
using CameraTargetType = TargetSlot;
using SecondaryTargetBehavior = ShotFraming;

KW_TYPE_NAME(CameraPriorities, "CameraPriorities");

// One spring on one spherical axis; critically damped (damping 2·√k).
struct CameraSpring {
  static constexpr const char* kTypeName = "CameraSpring";
  static Array<Attribute*>* GetAttributes();

  // False: the axis jumps straight to its ideal.
  bool Enabled = true;
  f32 Strength = 100.0f;
};

// A wanted value on one axis. Speed multiplies the spring strength while
// this ideal drives the axis (below 1 it also scales the displacement).
struct IdealSpherical {
  static constexpr const char* kTypeName = "IdealSpherical";
  static Array<Attribute*>* GetAttributes();

  bool Enabled = false;
  f32 Ideal = 0.0f;
  f32 Speed = 0.25f;
};

// An ideal the controller switches on for a while (hints) and that
// switches itself off once its axis is within tolerance for HoldTime.
struct TransientIdealSpherical : IdealSpherical {
  static constexpr const char* kTypeName = "TransientIdealSpherical";
  static Array<Attribute*>* GetAttributes();

  f32 HoldTime = 0.0f;
  f32 HeldTime = 0.0f;
  bool ReleasedByInput = true;
};

class CameraSettings {
public:
  static constexpr const char* kTypeName = "CameraSettings";
  static Array<Attribute*>* GetAttributes();

  CameraSettings();

  // Every number that is not finite back to its default, each with a WARN
  // on the camera channel naming `where` and the attribute; so is a field
  // of view outside 0 to 180 degrees and an altitude pair that is not a
  // range within -90 to 90 (both limits then).
  void RefuseNonFinite(const char* where);

  f32 FieldOfView = 45.0f;
  f32 MinAltitude = -60.0f;
  f32 MaxAltitude = 40.0f;
  // -1: no clamp.
  f32 YawClamp = -1.0f;
  // -1: the controller's own sensitivity.
  f32 RotationSensitivity = -1.0f;
  s32 AccuracyAdjustment = 4;
  f32 StrafingFactor = 0.4f;
  Range<f32> StrafingLerpFacingRange{-0.2f, 0.5f};
  f32 MinStrafingFactor = 0.0f;
  f32 SecondaryTargetAzimuthTolerance = 0.0f;
  f32 SecondaryTargetAltitudeTolerance = 0.0f;
  vec3 TargetOffsets[2];
  f32 MaxTargetWorldOffsets[2] = {2.5f, 2.5f};
  bool EnableAltitudeRadiusAdjustment = true;
  bool EnableLeftStickInput = false;
  bool AlwaysSnap = false;
  bool EnableHeavyMetalDisc = true;
  bool EnableCollision = true;
  bool CollideWithObscuringObjects = false;
  bool UseAltitudeObstacleAvoidance = false;
  bool EnableTargetChase = true;
  bool AllowCameraHint = true;
  bool AllowCameraShake = true;
  bool AllowVehicleFOV = true;
  Range<f32> HMDPitchRange{-40.0f, 40.0f};
  f32 UpHillHMDPitchScale = 1.0f;
  f32 DownHillHMDPitchScale = 1.0f;
  Range<f32> HMDInnerRadiusPitchRange{0.0f, 0.0f};
  Range<f32> HMDRadiusOffsets{0.0f, 0.0f};
  bool HeavyMetalDiscAffectsRadius = false;
  bool EnableTargetSpring = true;
  bool VerticalOnlyTargetSpring = true;
  f32 TargetSpringK = 1000.0f;
  CameraSpring SphericalSprings[3];
  IdealSpherical NaturalIdealSettings[3];
  TransientIdealSpherical ImmediateIdealSettings[3];
  vec3 MaxSphericalAccel{8.5f, 8.5f, 6.0f};
  vec3 MaxSphericalVelocity{10.0f, 500.0f, 500.0f};

  // Runtime fields of a profile slot (not attributes).
  EntityRef TargetEntities[2];
  vec3 FallbackTargetPoints[2];
  bool Active = false;
};

template <>
struct IsRelocatable<CameraSettings> {
  static constexpr bool value = true;
};

// The settings of a handle: null for an invalid handle; the loaded instance
// when its row holds one; otherwise loaded at blocking priority and waited
// for (null when that failed).
CameraSettings* GetCameraSettings(RsRef<CameraSettings> handle);

template <>
struct RsTypeOf<CameraSettings> {
  static RsTypeDescriptor* Descriptor();
};

// Name-keyed settings (a controller's home for script cameras). The table
// starts with one slot and grows by the hash table's rules. Text: a list
// "[" of entries, each the key and a "CameraSettings" block "]", written in
// slot order; reading replaces the value of a key that is already there.
struct NamedCameraSettings {
  using Table = HashTable<Name, CameraSettings>;

  NamedCameraSettings() : table(kMEMTAG_Gameplay) {}
  // A copy sized to the source's slot count, every entry copied.
  NamedCameraSettings(const NamedCameraSettings& other);
  NamedCameraSettings& operator=(const NamedCameraSettings& other);

  static void Write(OutputDataStream& stream, const NamedCameraSettings& value);
  static void Read(InputDataStream& stream, NamedCameraSettings& value);

  Table table;
};

KW_TYPE_NAME(NamedCameraSettings, "HashTable<Name,CameraSettings>");

// The priority enum (and the settings' index enums) and the resource
// type; once.
void RegisterCameraSettingsTypes();
