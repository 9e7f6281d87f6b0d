// AnimCompressionParams: the per-resource settings for turning a source
// animation into a clip (read from ".Munge" files like every compile
// parameter record): the scheme, the quantisation of each channel group,
// the tolerances, and the joints the clip is restricted to (none: every
// joint). Enum values are written and read by their names.
//
// Objects are made by the type record's factory (tag 41) and deleted with
// delete. Threads: one at a time. Failures: as every reflected class.
#pragma once

#include "anim/anim_enums.h"
#include "core/containers/array.h"
#include "core/text/string.h"
#include "resource/types/rs_munge_params.h"

class AnimCompressionParams : public RsMungeParams {
public:
  static constexpr const char* kTypeName = "AnimCompressionParams";

  RTTIType* GetType() const override { return Type != nullptr ? Type : GetStaticType(); }
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  AnimCompressionType CompressionType = kDelta;
  AnimQuantizationType RotationCompression = kOptimal;
  AnimQuantizationType ScaleCompression = kHalf;
  AnimQuantizationType TranslationCompression = kOptimal;
  AnimQuantizationType MorphCompression = kHalf;
  f32 PositionTolerance = 0.001f;
  f32 RotationTolerance = 0.0001f;
  f32 ScaleTolerance = 0.001f;
  f32 MinMorphDelta = 0.01f;
  f32 RootMotionTolerance = 0.0001f;
  Array<String> RestrictJoints{kMEMTAG_Object};
};
