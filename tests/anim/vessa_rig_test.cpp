#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "anim/clip/skeletal_animation.h"
#include "anim/ik/leg_ik.h"
#include "anim/ik/leg_setup.h"
#include "anim/resource/anim_resource.h"
#include "anim/rig.h"
#include "anim/rig_builder.h"
#include "anim/rig_rs_manager.h"
#include "anim/skeleton_pose.h"
#include "core/memory/memory.h"
#include "core/text/name.h"
#include "object/stream/byte_stream.h"
#include "object/stream/endian_stream.h"
#include "platform/file_system.h"
#include "resource/files/mem_file.h"
#include "resource/names/rs_cache_helper.h"
#include "resource/types/resource_types.h"
#include "resource/types/rs_type_descriptor.h"
#include "tools/kwanim/kwanim.h"
#include "tools/kwpack/kwpack.h"
#include "tests/anim/anim_test_rigs.h"

namespace {

animtest::RigPtr VessaRig() {
  std::vector<u8> bytes;
  if (!plat::ReadWholeFile((std::string(KW_DATA_FOLDER) + "/" + kwanim::kVessaSource).c_str(), &bytes)) return nullptr;
  RigLayout layout;
  std::string name, error;
  if (!kwanim::ParseRigSource(std::string(bytes.begin(), bytes.end()), &layout, &name, &error)) return nullptr;
  return animtest::MakeRig(layout);
}

// A sample clip as the game loads it from its compiled file.
struct SampleClip {
  AnimResource* resource = nullptr;
  explicit SampleClip(const char* clip) {
    kwpack::PackInput input;
    std::string error;
    const std::string path = std::string(KW_DATA_FOLDER) + "/Characters/Vessa/" + clip + ".Anim~c";
    if (!kwpack::CompileSource(path, RsTypeOf<AnimResource>::Descriptor(), &input, &error)) return;
    const u32 size = u32(input.main.size());
    u8* block = static_cast<u8*>(MemAlloc(size + kAnimDataSpareBytes, 16, kMEMTAG_AnimData));
    if (size != 0) std::memcpy(block, input.main.data(), size);
    std::memset(block + size, 0, kAnimDataSpareBytes);
    MemFile data("data", block, size, size + kAnimDataSpareBytes, true, false);
    MemReader reader(input.extra.data(), s32(input.extra.size()));
    EndianStream control(reader, false);
    resource = LoadAnimResource(control, data, clip);
  }
  ~SampleClip() { DestroyAnimResource(resource); }
};

TEST(VessaRig, RegeneratingTheRigGivesTheBytesKeptInTheDataFolder) {
  RegisterRigType();
  std::string path;
  std::vector<u8> bytes;
  std::string error;
  ASSERT_TRUE(kwanim::BuildRigFile(KW_DATA_FOLDER, kwanim::kVessaSource, &path, &bytes, &error)) << error;
  EXPECT_EQ(path, "Characters/Vessa/Vessa.Rig~c");
  std::vector<u8> kept;
  plat::ReadWholeFile((std::string(KW_DATA_FOLDER) + "/" + path).c_str(), &kept);
  ASSERT_FALSE(kept.empty());
  EXPECT_TRUE(bytes == kept) << "run kwanim on data/ again";
}

// kwpack packs the compiled file as its two parts; the manager reads them
// as the game would from the pack.
TEST(VessaRig, ThePackedRigLoadsWithItsJointsLevelsAndMorphs) {
  RegisterRigType();
  const RsTypeDescriptor* type = RsTypeOf<Rig>::Descriptor();
  kwpack::PackInput input;
  std::string error;
  ASSERT_TRUE(kwpack::CompileSource(std::string(KW_DATA_FOLDER) + "/Characters/Vessa/Vessa.Rig~c", type, &input,
                                    &error))
      << error;
  ASSERT_FALSE(input.extra.empty());
  EXPECT_EQ(input.main.size() % 128, 0u);

  Array<RsLoadSegment> segments(kMEMTAG_RsrcSystem);
  type->Manager->LayoutSegments(nullptr, u32(input.main.size()), segments);
  ASSERT_EQ(segments.Count(), 1u);
  std::memcpy(segments[0].base, input.main.data(), input.main.size());
  MemFile extra("extra", input.extra.data(), u32(input.extra.size()), u32(input.extra.size()), false, false);
  MemFile piece("piece", segments[0].base, u32(input.main.size()), segments[0].capacity, false, false);
  Array<MemFile*> pieces(kMEMTAG_RsrcSystem);
  pieces.PushBack(&piece);
  RsCacheHelper helper(-16);
  auto* rig = static_cast<Rig*>(type->Manager->Construct(helper, type, nullptr,
                                                          &extra, pieces, nullptr));
  type->Manager->ReleaseSegments(segments);
  ASSERT_NE(rig, nullptr);
  EXPECT_EQ(rig->jointCount, 30u);
  EXPECT_EQ(rig->levelCount, 3u);
  EXPECT_EQ(rig->levelJointCounts[0], 30);
  EXPECT_EQ(rig->levelJointCounts[2], 6);
  EXPECT_EQ(rig->morphCount, 3u);
  EXPECT_EQ(rig->pairCount, 8u);
  EXPECT_STREQ(rig->GetJointName(0), "Root");
  EXPECT_STREQ(rig->GetMorphName(2), "JawOpen");
  const u8 head = rig->FindJoint(Name::Intern("Head"), 0, true);
  ASSERT_NE(head, kRigNoJoint);
  // Vessa stands about 1.5 m tall: the head joint is well above the hips.
  EXPECT_GT(rig->GetBindModelTransform(head).translation.y, 1.4f);
  EXPECT_GT(rig->bounds.max.y, 1.75f);  // the tip of her hat
  type->Manager->DestroyObject(type, rig);
}

// The leg IK bends a knee about its joint's z axis (the foot IK's default
// "KneeFwd"): the sample rig's shins turn that axis across the body, so
// that a foot drawn up towards the hip brings the knee forward, in the
// leg's own plane, as a walk's clips bend it too.
TEST(VessaRig, HerKneesBendForwardUnderTheLegIK) {
  std::vector<u8> bytes;
  ASSERT_TRUE(plat::ReadWholeFile((std::string(KW_DATA_FOLDER) + "/" + kwanim::kVessaSource).c_str(), &bytes));
  RigLayout layout;
  std::string name, error;
  ASSERT_TRUE(kwanim::ParseRigSource(std::string(bytes.begin(), bytes.end()), &layout, &name, &error)) << error;
  const animtest::RigPtr rig = animtest::MakeRig(layout);
  ASSERT_NE(rig, nullptr);
  for (const char* side : {"Left", "Right"}) {
    const std::string s(side);
    LegRecord record;
    LegIK::InitRecord(record);
    record.joints.hip = rig->FindJoint(Name::Intern((s + "Thigh").c_str()), 0, true);
    record.joints.knee = rig->FindJoint(Name::Intern((s + "Shin").c_str()), 0, true);
    record.joints.ankle = rig->FindJoint(Name::Intern((s + "Foot").c_str()), 0, true);
    // The limits of a leg setup's defaults: straight to nearly folded.
    const LegSetup setup;
    record.joints.kneeMinCos = setup.KneeMinCosAngle;
    record.joints.kneeMaxCos = setup.KneeMaxCosAngle;
    ASSERT_NE(record.joints.ankle, kRigNoJoint);
    SkeletonPose pose;
    pose.Init(rig.get());
    pose.ResetToBindPose();
    const vec3 hip = pose.GetModelTransform(record.joints.hip).translation.Xyz();
    const vec3 knee = pose.GetModelTransform(record.joints.knee).translation.Xyz();
    const vec3 ankle = pose.GetModelTransform(record.joints.ankle).translation.Xyz();
    // The foot drawn 20 cm up under the hip.
    LegIK::SolveTwoBone(pose, record.joints, 1.0f, 1.0f, ankle + vec3(0, 0.2f, 0));
    const vec3 bent = pose.GetModelTransform(record.joints.knee).translation.Xyz();
    EXPECT_GT(bent.z - knee.z, 0.1f) << side << ": the knee comes forward";
    EXPECT_NEAR(bent.x, hip.x, 1e-3f) << side << ": the knee stays in the leg's plane";
  }
}

// The rig's bind pose holds the arms 40 degrees below level (the body is
// skinned in it); standing, in her idle and at the still ends of the
// gestures played instead of it, her arms hang at her sides: each hand
// nearly a whole arm's length below its shoulder and close beside it.
TEST(VessaRig, StandingHerArmsHangAtHerSides) {
  RegisterResourceTypes();
  RegisterAnimResourceType();
  const animtest::RigPtr rig = VessaRig();
  ASSERT_NE(rig, nullptr);
  struct Case {
    const char* clip;
    f32 time;
  };
  const Case cases[] = {{"Idle", 0.0f}, {"Idle", 1.0f}, {"Idle", 1.5f}, {"Idle", 2.5f},
                        {"Idle", 3.0f}, {"Greet", 0.0f}, {"Greet", 2.0f}, {"Stretch", 0.0f}};
  for (const Case& c : cases) {
    SampleClip clip(c.clip);
    ASSERT_NE(clip.resource, nullptr) << c.clip;
    SkeletonPose pose;
    pose.Init(rig.get());
    pose.ResetToBindPose();
    clip.resource->clip->SamplePose(pose.Locals(), c.time, rig->jointCount);
    pose.MarkEvaluated(s32(rig->jointCount));
    pose.InvalidateModels();
    for (const char* side : {"Left", "Right"}) {
      const std::string s(side);
      const u8 shoulder = rig->FindJoint(Name::Intern((s + "UpperArm").c_str()), 0, true);
      const u8 hand = rig->FindJoint(Name::Intern((s + "Hand").c_str()), 0, true);
      ASSERT_NE(hand, kRigNoJoint);
      const vec3 top = pose.GetModelTransform(shoulder).translation.Xyz();
      const vec3 low = pose.GetModelTransform(hand).translation.Xyz();
      const f32 arm = 0.53f;  // upper arm and forearm
      EXPECT_GT(top.y - low.y, 0.93f * arm) << c.clip << " at " << c.time << ": " << side << " hand below its shoulder";
      EXPECT_LT(std::fabs(low.x - top.x), 0.2f) << c.clip << " at " << c.time << ": " << side << " hand at her side";
      EXPECT_GT(std::fabs(low.x), std::fabs(top.x)) << c.clip << " at " << c.time << ": " << side << " clear of her body";
    }
  }
}

}  // namespace
