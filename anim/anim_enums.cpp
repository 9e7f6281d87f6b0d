/*
 * Puts the names of the animation enumerators, paired with their numeric values, into the engine's
 * enum registry. One constant table per enum feeds a shared template, which finds the enum's key
 * and registers the rows in table order. The public functions each sit behind a function-local
 * static, so the first call does the work and later calls skip it.
 */
#include "anim/anim_enums.h"

#include <cstddef>

#include "core/text/enum_registry.h"
#include "object/reflection/enum_kinds.h"

namespace {

struct AnimEnumName {
  const char* name;
  s32 value;
};

// N is deduced from the table, but E must be spelled out by the caller. Rows hold plain s32
// values, so a table passed with the wrong enum would still compile and land under that enum's
// key.
template <class E, size_t N>
void RegisterNames(const AnimEnumName (&names)[N]) {
  const EnumTypeKey key = EnumKeyOf<E>();
  for (const AnimEnumName& entry : names) EnumRegistry::Register(key, entry.name, entry.value);
}

// This has 21 rows although kAnimationPriorityCount is 22, because value 19 has no name.
const AnimEnumName kPriorityNames[] = {
    {"kAP_AnimSimulation", kAP_AnimSimulation},
    {"kAP_Breathe", kAP_Breathe},
    {"kAP_Idle", kAP_Idle},
    {"kAP_Turn", kAP_Turn},
    {"kAP_Movement", kAP_Movement},
    {"kAP_Gesture", kAP_Gesture},
    {"kAP_Overlay", kAP_Overlay},
    {"kAP_AIAnim", kAP_AIAnim},
    {"kAP_FaceAnim", kAP_FaceAnim},
    {"kAP_FootIK", kAP_FootIK},
    {"kAP_SecondaryIK", kAP_SecondaryIK},
    {"kAP_HeadLook", kAP_HeadLook},
    {"kAP_LeftEye", kAP_LeftEye},
    {"kAP_RightEye", kAP_RightEye},
    {"kAP_EyeBlink", kAP_EyeBlink},
    {"kAP_RootAdjust", kAP_RootAdjust},
    {"kAP_Simulation", kAP_Simulation},
    {"kAP_Cinematic", kAP_Cinematic},
    {"kAP_CinematicOverlay", kAP_CinematicOverlay},
    {"kAP_CinematicLipsync", kAP_CinematicLipsync},
    {"kAP_Gib", kAP_Gib},
};

const AnimEnumName kCompressionNames[] = {
    {"kSpline", kSpline}, {"kWavelet", kWavelet}, {"kDelta", kDelta},
    {"kUncompressed", kUncompressed}, {"kPiecewise", kPiecewise},
};

// In this order; the values are not.
const AnimEnumName kChannelEncodingNames[] = {
    {"Anim::kACT_Bitpacked", Anim::kACT_Bitpacked},
    {"Anim::kACT_None", Anim::kACT_None},
    {"Anim::kACT_Half", Anim::kACT_Half},
    {"Anim::kACT_Smallest3_32", Anim::kACT_Smallest3_32},
    {"Anim::kACT_Smallest3_48", Anim::kACT_Smallest3_48},
};

const AnimEnumName kQuantizationNames[] = {
    {"kFloat", kFloat}, {"kHalf", kHalf}, {"kBitpack", kBitpack}, {"kSmallest3", kSmallest3}, {"kOptimal", kOptimal},
};

}  // namespace

void RegisterAnimationPriorityEnum() {
  // The comma expression turns the void call into a bool, giving the static something to
  // initialise.
  static const bool registered = (RegisterNames<AnimationPriority>(kPriorityNames), true);
  (void)registered;
}

void RegisterAnimCompressionEnums() {
  static const bool registered =
      (RegisterNames<AnimCompressionType>(kCompressionNames), RegisterNames<Anim::CompressionType>(kChannelEncodingNames),
       true);
  (void)registered;
}

void RegisterAnimQuantizationEnum() {
  static const bool registered = (RegisterNames<AnimQuantizationType>(kQuantizationNames), true);
  (void)registered;
}
