// Checkpoint records: the reflected types data and scripts use to describe
// checkpoints.
//
//   Checkpoint       a reflected object carrying one serialised checkpoint
//                    as text (SerializedCheckpoint); the rules keep one as
//                    their mission restart point and the campaign's save
//                    text carries it as its block "Checkpoint".
//   CheckpointData   one entry of a checkpoint list: two texts and a number,
//                    all three attributes named "FileName".
//   GameCheckpoints  the list itself (Checkpoints).
//
// Text form of a list: "[" then, per element, "CheckpointData" and its
// attribute block, then "]". Reading replaces the elements and trims the
// storage to the count; compiling wants a "[" and fails as a whole when an
// element fails; applying a compiled list leaves exactly its elements.
//
// Nothing in the game makes CheckpointData or GameCheckpoints on its own;
// they exist so data can name them.
//
// Ownership: value types, except Checkpoint objects, which whoever created
// them deletes. Attribute lists are built once on first use and live until
// exit. Threads: the caller's. Failures: counted by the text stream.
#pragma once

#include <type_traits>

#include "core/containers/array.h"
#include "core/text/string.h"
#include "core/types.h"
#include "object/reflection/rtti_object.h"

class Attribute;

class Checkpoint : public RTTIObject {
public:
  static constexpr const char* kTypeName = "Checkpoint";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  Checkpoint() { Type = GetStaticType(); }

  String SerializedCheckpoint;
};

struct CheckpointData {
  static constexpr const char* kTypeName = "CheckpointData";
  static Array<Attribute*>* GetAttributes();

  // The attribute names say nothing about the fields: all three are
  // "FileName", told apart only by their order in the text.
  String FirstText;
  String SecondText;
  f32 Number = 0.0f;
};

template <>
struct IsRelocatable<CheckpointData> : std::true_type {};

struct GameCheckpoints {
  static constexpr const char* kTypeName = "GameCheckpoints";
  static Array<Attribute*>* GetAttributes();

  Array<CheckpointData> Checkpoints;
};

// Builds the records and attribute lists of Checkpoint, CheckpointData,
// GameCheckpoints and SaveGameData, so that data can name them before any
// code has used them.
void RegisterCheckpointRecordTypes();
