// Start-up registration of the enums and reflected types that data and
// scripts may name, so that all exist before prototypes, resources and the
// boot script are read (the boot script makes every registered enumerator a
// script global).
//
// RegisterEngineTypes registers the engine's own enums (once per process;
// calling again changes nothing) and touches the type records of the
// engine classes data may name, and sets up the built-in "BaseEntity"
// prototype. The game adds its own enums after it. The input enums
// (STICK_, STICKAXIS_, BUTTON_, kINPUT_) are registered by the input code.
//
// The unmunged list ("Data/Config/Unmunged.cfg") names resources that are
// read from their intermediate sources: one "<name> <type>" a line, '#'
// starts a comment. It is read only with intermediate data on; pairs whose
// type is not a registered resource type are dropped.
//
// Threads: the main thread, during start-up, before any resource thread.
// Failures: a missing list reads as empty.
#pragma once

#include <string>
#include <vector>

#include "core/types.h"
#include "object/reflection/type_identity.h"
#include "ui/say_line_placement_hint.h"
#include "world/level/terrain_tiling_type.h"

struct RsTypeDescriptor;

enum TargetSlot : s32 { kTARGET_Primary = 0, kTARGET_Secondary = 1 };
enum ShotFraming : s32 { kSTB_LineUp = 0, kSTB_FrameBoth = 1 };
enum CameraAxis : s32 { kCAMAXIS_Radius = 0, kCAMAXIS_Azimuth = 1, kCAMAXIS_Altitude = 2 };
enum TransformAxis : s32 { kTRANSFORMAXIS_X = 0, kTRANSFORMAXIS_Y = 1, kTRANSFORMAXIS_Z = 2 };
enum ControllerVolumeType : s32 { kCVT_TargetBarrier = 0 };
enum MotionType : s32 { kMT_Roving = 0, kMT_Fixed = 1 };

KW_TYPE_NAME(TargetSlot, "TargetSlot");
KW_TYPE_NAME(ShotFraming, "ShotFraming");
KW_TYPE_NAME(CameraAxis, "CameraAxis");
KW_TYPE_NAME(TransformAxis, "TransformAxis");
KW_TYPE_NAME(ControllerVolumeType, "ControllerVolumeType");
KW_TYPE_NAME(MotionType, "MotionType");
KW_TYPE_NAME(SlopeHand, "SlopeHand");

void RegisterEngineTypes();

struct UnmungedEntry {
  std::string name;
  const RsTypeDescriptor* type;
};

// Parses the list's text (length bytes, need not end in a zero).
std::vector<UnmungedEntry> ParseUnmungedList(const char* text, size_t length);
// Reads the list below the data root when intermediate data is on.
std::vector<UnmungedEntry> ReadUnmungedList(bool useIntermediateData);
