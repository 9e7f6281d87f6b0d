// BlendNode_Adjust: a procedural node that adds a fixed offset (a
// translation and a rotation, in the joint's own frame) to named joints,
// in model space or, once an offset is set, in local space. Character
// locomotion tilts the body with it; the chain simulation shifts roots.
//
// The node's weight decides only whether it runs: offsets are applied in
// full. Names the rig lacks are skipped; SetJointOffset with a name the
// node was not built with changes nothing. The entry names are referenced
// for the node's life. Threads and ownership: see blend_node_procedural.h.
#pragma once

#include "anim/blend/blend_node_procedural.h"
#include "core/math/quat.h"
#include "core/math/vector.h"

struct JointTransform;

class BlendNode_Adjust : public BlendNode_Procedural {
public:
  struct Entry {
    Name name;
    vec3 translation;
    quat rotation = quat::Identity();
    u8 joint = 255;
    u8 localSpace = 0;
  };

  // One entry for each of the first min(count, maxEntries) names.
  BlendNode_Adjust(u32 maxEntries, const Array<Name>& names);

  void Bind(Skeleton* target) override;
  void Apply(f32* claimed, Skeleton* skeleton) override;

  // The entry of that name takes the offset and edits in local space.
  void SetJointOffset(const Name& name, const JointTransform& offset);

  Array<Entry> entries{kMEMTAG_AnimRuntime};
};

template <>
struct IsRelocatable<BlendNode_Adjust::Entry> : std::true_type {};
