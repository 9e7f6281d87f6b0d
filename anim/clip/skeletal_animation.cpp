/*
 * Supplies fallbacks for clip forms that do not override root motion or writing: identity delta,
 * bare kind word.
 */
#include "anim/clip/skeletal_animation.h"

#include "object/stream/endian_stream.h"

JointTransform& SkeletalAnimation::GetRootMotionDelta(JointTransform& out, f32, f32, s32) const {
  out = JointTransform();
  return out;
}

void SkeletalAnimation::Write(EndianStream& controlWriter, EndianStream&) const {
  controlWriter.WriteU32(m_kind);
}
