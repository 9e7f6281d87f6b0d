// CoCameraVolume: a box-shaped region that level designers place on an
// entity for the camera system. The only kind is the target barrier: the
// game camera's target trackers keep their target point from entering
// such a box (camera_target.h), so that the point of interest does not pass
// through walls. The component has no behaviour: its values come from its
// attributes, and the trackers find it by type among the game world's
// components.
//
// OBB is in the owner's local space (rows 0 to 2 the box's axes, row 3 its
// centre); the owner's world transform places it in the world. Active is
// stored with the volume; an inactive volume still acts as a barrier.
//
// Ownership: the entity owns the component. Threads: the thread that steps
// the worlds. Failures: none (an unknown VolumeType name reads as 0 with
// the enum error counted by the stream).
#pragma once

#include "app/type_registration.h"
#include "core/math/bounds.h"
#include "core/types.h"
#include "object/entity/component.h"
#include "object/reflection/type_identity.h"

// The engine registers the volume enum at start-up (app/type_registration.h).
using CameraVolumeType = ControllerVolumeType;

class CoCameraVolume : public Component {
public:
  static constexpr const char* kTypeName = "CoCameraVolume";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  CoCameraVolume();

  // A unit cube (half extents 0.5) centred on the entity.
  OrientedBox3 OBB;
  CameraVolumeType VolumeType = kCVT_TargetBarrier;
  bool Active = true;
};

// The volume enum's names and the component's type record; once.
void RegisterCameraVolumeTypes();
