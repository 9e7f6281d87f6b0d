// The animation enums that data and scripts name: the blend-stack layer of
// a node (AnimationPriority), the compression scheme and quantisation a
// clip asks for (AnimCompressionType, AnimQuantizationType), and the
// encoding a compressed clip records per channel group
// (Anim::CompressionType, registered with the "Anim::" prefix).
//
// The three registrars put every enumerator into the enum registry; the
// game's start-up type registration calls them once, before any data is
// read (later calls change nothing). Main thread, start-up. Values without
// a name (AnimationPriority 19) are reported like any unregistered value.
#pragma once

#include "core/types.h"
#include "object/reflection/type_identity.h"

enum AnimationPriority : s32 {
  kAP_AnimSimulation = 0,
  kAP_Breathe = 1,
  kAP_Idle = 2,
  kAP_Turn = 3,
  kAP_Movement = 4,
  kAP_Gesture = 5,
  kAP_Overlay = 6,
  kAP_AIAnim = 7,
  kAP_FaceAnim = 8,
  kAP_FootIK = 9,
  kAP_SecondaryIK = 10,
  kAP_HeadLook = 11,
  kAP_LeftEye = 12,
  kAP_RightEye = 13,
  kAP_EyeBlink = 14,
  kAP_RootAdjust = 15,
  kAP_Simulation = 16,
  kAP_Cinematic = 17,
  kAP_CinematicOverlay = 18,
  // 19 has no name.
  kAP_CinematicLipsync = 20,
  kAP_Gib = 21,
};
constexpr s32 kAnimationPriorityCount = 22;

enum AnimCompressionType : s32 {
  kSpline = 0,
  kWavelet = 1,
  kDelta = 2,
  kUncompressed = 3,
  kPiecewise = 4,
};

enum AnimQuantizationType : s32 {
  kFloat = 0,
  kHalf = 1,
  kBitpack = 2,
  kSmallest3 = 3,
  kOptimal = 4,
};

namespace Anim {

enum CompressionType : s32 {
  kACT_None = 0,            // 32-bit floats
  kACT_Half = 1,            // 16-bit half floats
  kACT_Smallest3_48 = 2,    // rotations as 48-bit smallest-three quaternions
  kACT_Smallest3_32 = 3,    // no decoder
  kACT_Bitpacked = 4,       // no decoder
};

}  // namespace Anim

KW_TYPE_NAME(AnimationPriority, "AnimationPriority");
KW_TYPE_NAME(AnimCompressionType, "AnimCompressionType");
KW_TYPE_NAME(AnimQuantizationType, "AnimQuantizationType");
KW_TYPE_NAME(Anim::CompressionType, "Anim::CompressionType");

void RegisterAnimationPriorityEnum();
// AnimCompressionType and Anim::CompressionType.
void RegisterAnimCompressionEnums();
void RegisterAnimQuantizationEnum();
