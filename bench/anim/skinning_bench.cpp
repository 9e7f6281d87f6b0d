// Skinning matrices of one pose: for each joint the inverse bind matrix
// times the joint's matrix, written as three float4 columns, with the box of
// the joint positions; 60 and 128 joints, with hiding off and on (on: one
// arm's subtree hidden, which adds the scratch copy and the collapse pass).
//
// Compared, alternately in one benchmark (the ratio counter is ours over the
// baseline): SkeletonPose::ComputeSkinningMatrices against the same products
// over the same model transforms written with Eigen 3.4's Matrix4f (when it
// is installed), and against a plain scalar triple loop. The goal is a ratio
// of at most 1.5 against Eigen.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "anim/rig.h"
#include "anim/rig_builder.h"
#include "anim/rig_rs_manager.h"
#include "anim/skeleton_pose.h"
#include "bench/core/paired_bench.h"

#if defined(KW_BENCH_EIGEN)
#include <Eigen/Core>
#endif

namespace {

// Branches of five joints, each hanging off the first joint of the branch
// before.
Rig* MakeBenchRig(u32 joints) {
  RigLayout layout;
  for (u32 j = 0; j < joints; ++j) {
    RigJointLayout joint;
    joint.name = "joint" + std::to_string(j);
    joint.parent = j == 0 ? -1 : (j % 5 == 0 ? s32(j) - 5 : s32(j) - 1);
    joint.bindLocal.translation = vec4(0.1f * f32(j % 3), 0.2f, 0.05f, 1.0f);
    joint.bindLocal.rotation = quat::FromEulerDegrees(Euler(f32(j % 7), f32(j % 11) * 3.0f, 5.0f));
    layout.joints.push_back(joint);
  }
  return BuildRig(layout);
}

struct Fixture {
  explicit Fixture(u32 joints, bool hiding) : rig(MakeBenchRig(joints)), output(size_t(joints) * 12) {
    pose.Init(rig);
    pose.ResetToBindPose();
    for (u32 j = 1; j < joints; ++j)
      pose.Locals()[j].rotation = quat::Multiply(pose.Locals()[j].rotation, quat::FromEulerDegrees(Euler(3, 4, 5)));
    pose.UpdateModelTransforms();
    if (hiding) {
      pose.SetHidingEnabled(true);
      pose.Hidden()[joints / 2] = 1;
    }
  }
  ~Fixture() {
    pose.Release();
    DestroyRig(rig);
  }
  Rig* rig;
  SkeletonPose pose;
  std::vector<f32> output;
  Box3 bounds;
};

// The baselines skin the pose's model transforms as they stand.
void GrowBounds(const JointTransform& t, vec3& low, vec3& high, bool first) {
  const vec3 p = t.translation.Xyz();
  if (first) {
    low = high = p;
    return;
  }
  low = vec3(p.x < low.x ? p.x : low.x, p.y < low.y ? p.y : low.y, p.z < low.z ? p.z : low.z);
  high = vec3(p.x > high.x ? p.x : high.x, p.y > high.y ? p.y : high.y, p.z > high.z ? p.z : high.z);
}

void ScalarSkin(const Fixture& f, f32* out, Box3& bounds) {
  vec3 low, high;
  const u32 joints = f.rig->jointCount;
  for (u32 j = 0; j < joints; ++j) {
    const JointTransform& t = f.pose.Models()[j];
    GrowBounds(t, low, high, j == 0);
    const mat4 joint = JointMatrix(t);
    const mat4& inverse = f.rig->inverseBind[j];
    for (int c = 0; c < 3; ++c)
      for (int r = 0; r < 4; ++r) {
        f32 sum = 0;
        for (int k = 0; k < 4; ++k) sum += inverse.m[r][k] * joint.m[k][c];
        out[12 * j + 4 * c + r] = sum;
      }
  }
  bounds = Box3(low, high);
}

#if defined(KW_BENCH_EIGEN)
using RowMatrix = Eigen::Matrix<float, 4, 4, Eigen::RowMajor>;

void EigenSkin(const Fixture& f, f32* out, Box3& bounds) {
  vec3 low, high;
  const u32 joints = f.rig->jointCount;
  for (u32 j = 0; j < joints; ++j) {
    const JointTransform& t = f.pose.Models()[j];
    GrowBounds(t, low, high, j == 0);
    const mat4 joint = JointMatrix(t);
    const Eigen::Map<const RowMatrix> a(f.rig->inverseBind[j].Data());
    const Eigen::Map<const RowMatrix> b(joint.Data());
    const Eigen::Matrix4f product = a * b;  // column-major: each column is contiguous
    std::memcpy(out + 12 * j, product.data(), 12 * sizeof(f32));
  }
  bounds = Box3(low, high);
}
#endif

template <class Baseline>
void RunSkinning(benchmark::State& state, Baseline baseline) {
  Fixture ours(u32(state.range(0)), state.range(1) != 0);
  Fixture theirs(u32(state.range(0)), state.range(1) != 0);
  RunPairedBenchmark(
      state, double(state.range(0)),
      [&] {
        ours.pose.ComputeSkinningMatrices(ours.output.data(), ours.rig->inverseBind, nullptr, ours.rig->jointCount, 0,
                                          &ours.bounds);
        benchmark::DoNotOptimize(ours.output.data());
      },
      [&] {
        baseline(theirs, theirs.output.data(), theirs.bounds);
        benchmark::DoNotOptimize(theirs.output.data());
      });
}

void BM_SkinningVsScalar(benchmark::State& state) { RunSkinning(state, ScalarSkin); }
BENCHMARK(BM_SkinningVsScalar)->ArgsProduct({{60, 128}, {0, 1}})->UseManualTime();

#if defined(KW_BENCH_EIGEN)
void BM_SkinningVsEigen(benchmark::State& state) { RunSkinning(state, EigenSkin); }
BENCHMARK(BM_SkinningVsEigen)->ArgsProduct({{60, 128}, {0, 1}})->UseManualTime();
#endif

}  // namespace

