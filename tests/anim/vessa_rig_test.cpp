#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "anim/ik/leg_ik.h"
#include "anim/ik/leg_setup.h"
#include "anim/rig.h"
#include "anim/rig_builder.h"
#include "anim/skeleton_pose.h"
#include "anim/rig_rs_manager.h"
#include "core/memory/memory.h"
#include "core/text/name.h"
#include "platform/file_system.h"
#include "resource/files/mem_file.h"
#include "resource/names/rs_cache_helper.h"
#include "resource/types/rs_type_descriptor.h"
#include "tools/kwanim/kwanim.h"
#include "tools/kwpack/kwpack.h"
#include "tests/anim/anim_test_rigs.h"

namespace {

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

}  // namespace
