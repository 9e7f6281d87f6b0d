// What the procedural-node tests share: a skeleton on a test rig that they
// evaluate one step at a time with the nodes they give (each advanced with
// its weight, then the pose evaluated and the procedural pass run), and
// helpers to read joint directions.
#pragma once

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "anim/blend/blend_node.h"
#include "anim/skeleton.h"
#include "tests/anim/blend/anim_runtime_fixture.h"

namespace animtest {

class ProceduralTest : public AnimRuntimeTest {
protected:
  void MakeSkeleton(const RigLayout& layout = RuntimeLayout()) {
    rig = AddRig(layout);
    skeleton = std::make_unique<Skeleton>(rig);
  }
  void TearDown() override {
    for (BlendNode* node : owned) {
      node->Unbind();
      delete node;
    }
    owned.clear();
    skeleton.reset();
    AnimRuntimeTest::TearDown();
  }
  // The test keeps the node; it is bound to the skeleton.
  template <class T>
  T* Keep(T* node, s32 priority = 2) {
    node->priority = priority;
    node->Bind(skeleton.get());
    owned.push_back(node);
    return node;
  }
  // Evaluates the pose (the bind pose: no clips play) with the nodes,
  // each advanced with its weight; `beforeProcedural` may edit the mixed
  // pose first.
  template <class Edit>
  void Step(const std::vector<std::pair<BlendNode*, f32>>& nodes, Edit beforeProcedural) {
    skeleton->ClearUpdateLists();
    skeleton->ClearBaseLayerWeight();
    for (const auto& [node, weight] : nodes) node->Advance(weight, 1.0f / 60.0f);
    skeleton->Evaluate(1.0f / 60.0f, nullptr);
    beforeProcedural(skeleton->GetPose());
    skeleton->RunProceduralNodes();
  }
  void Step(const std::vector<std::pair<BlendNode*, f32>>& nodes) {
    Step(nodes, [](SkeletonPose&) {});
  }
  const JointTransform& Model(u32 joint) { return skeleton->GetPose().GetModelTransform(joint); }

  RsRef<Rig> rig;
  std::unique_ptr<Skeleton> skeleton;
  std::vector<BlendNode*> owned;
};

inline f32 AngleDegrees(const vec3& a, const vec3& b) {
  const f32 c = vec3::Dot(a.Normalized(), b.Normalized());
  return std::acos(c > 1.0f ? 1.0f : (c < -1.0f ? -1.0f : c)) * 57.29578f;
}

inline bool FiniteTransform(const JointTransform& t) {
  const f32* x = reinterpret_cast<const f32*>(&t);
  for (u32 i = 0; i < sizeof(JointTransform) / sizeof(f32); ++i)
    if (!std::isfinite(x[i])) return false;
  return true;
}

}  // namespace animtest
