// SaveGameData: the placement and mission record the campaign rules write
// into their save text and read back from it: the game state, where the
// player and the camera stood and faced, and the missions completed.
//
// Written as "SaveGameData" and a block of its attributes (in name order);
// the orientations read and write as "<x,y,z,w>". A new record stands at
// the origin with identity orientations and empty lists.
//
// Ownership: whoever creates it deletes it (readers create it through the
// class's factory, memory tag Object). Threads: the caller's. Failures:
// counted by the text stream; attributes the text leaves out keep their
// values.
#pragma once

#include "core/containers/array.h"
#include "core/math/quat.h"
#include "core/math/vector.h"
#include "core/text/name.h"
#include "object/reflection/rtti_object.h"

class Attribute;

class SaveGameData : public RTTIObject {
public:
  static constexpr const char* kTypeName = "SaveGameData";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  SaveGameData() { Type = GetStaticType(); }

  // The record's own type, or SaveGameData's when none was set.
  RTTIType* GetType() const override { return Type != nullptr ? Type : GetStaticType(); }

  Name GameState;
  vec3 PlayerPosition;
  quat PlayerOrientation = quat::Identity();
  vec3 CameraPosition;
  quat CameraOrientation = quat::Identity();
  Array<Name> CompletedPrimaryMissions;
  Array<Name> CompletedSecondaryMissions;
};
