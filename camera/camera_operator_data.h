// CameraOperatorData: named camera operators, the placements a scripted
// camera (the battle's) switches between. Each CamOpEntry places the eye at
// an offset from an anchor that follows an actor or a fixed point, lets
// the eye drift with a second anchor and keeps the look-at point on the
// tracked anchor, with per-tick lags.
//
// Resource type "CameraOperatorData" (short "CamOp", attribute text): a
// "CameraOperatorData" object whose Entries map operator names to
// "CamOpEntry" objects; Links are kept with the data for the editors and
// used by nothing here. Anchor texts are compared without regard to case.
//
// Registration: RegisterCameraOperatorDataType once before any loader
// runs. Objects are made by the type's manager and owned by the instance
// table. Threads: GetCameraOperatorData blocks the calling thread while the
// resource loads. Failures: unknown attribute names are skipped; an
// invalid handle or a resource that does not load gives null.
#pragma once

#include "core/containers/array.h"
#include "core/containers/hash_table.h"
#include "core/containers/rs_ref.h"
#include "core/containers/tuple.h"
#include "core/math/vector.h"
#include "core/text/string.h"
#include "core/types.h"

class Attribute;
struct RsTypeDescriptor;

struct CamOpEntry {
  static constexpr const char* kTypeName = "CamOpEntry";
  static Array<Attribute*>* GetAttributes();

  f32 FOV = 0.0f;  // degrees; below 1e-5 stands for 25
  f32 Roll = 0.0f;
  vec3 Position{0.0f, 0.0f, 0.0f};
  String Anchor;
  String MotionAnchor;
  vec3 AnchorOffset{0.0f, 0.0f, 0.0f};
  bool PositionRelative = false;
  bool RotationRelative = false;
  vec3 MotionScale{0.0f, 0.0f, 0.0f};
  vec3 TrackingScale{1.0f, 1.0f, 1.0f};
  f32 TrackingLag = 0.0f;
  f32 MotionLag = 0.0f;
};

template <class T>
struct IsRelocatable;
template <>
struct IsRelocatable<CamOpEntry> {
  static constexpr bool value = true;
};

struct CameraOperatorData {
  static constexpr const char* kTypeName = "CameraOperatorData";
  static Array<Attribute*>* GetAttributes();

  using Link = Tuple<String, f32, Tuple<String, f32, String>>;

  HashTable<String, CamOpEntry> Entries;
  Array<Link> Links;
};

template <>
struct RsTypeOf<CameraOperatorData> {
  static RsTypeDescriptor* Descriptor();
};

// The loaded object of a handle: null for an invalid handle; otherwise
// loaded at blocking priority when it is not loaded yet (null when that
// failed).
CameraOperatorData* GetCameraOperatorData(RsRef<CameraOperatorData> handle);
// The handle of a resource name (resolved under the name lock); invalid
// for an empty name or before the type is registered.
RsRef<CameraOperatorData> ResolveCameraOperatorData(const char* name);

void RegisterCameraOperatorDataType();
