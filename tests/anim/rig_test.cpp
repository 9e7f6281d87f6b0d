/*
 * Checks that a rig written to bytes reads back equal, that damaged bytes are refused, and that
 * queries and the resource manager give the expected answers. MakeRig turns a layout into a rig,
 * Write turns the rig into a header and a data block, and Read turns those bytes back into a rig.
 * The file tests inspect or overwrite single values at the fixed header offsets below. The query
 * tests ask a built rig directly. The manager tests register the rig type before fetching its
 * descriptor, and one of them sends the same bytes through segment layout, construction and
 * writing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "anim/rig.h"
#include "anim/rig_builder.h"
#include "anim/rig_rs_manager.h"
#include "core/memory/memory.h"
#include "core/text/name.h"
#include "resource/files/file.h"
#include "resource/files/mem_file.h"
#include "resource/names/rs_cache_helper.h"
#include "resource/types/rs_output_order.h"
#include "resource/types/rs_type_descriptor.h"
#include "tests/anim/anim_test_rigs.h"
#include "tests/support/log_capture.h"

namespace {

using animtest::MakeRig;
using animtest::RigPtr;

// The reader puts this name into its error line, and the refusal tests search the log for it.
constexpr const char* kRigName = "Characters/Test/Rig";

// Plain copyable bytes, so a test can damage one copy and keep the good one for the next case.
struct Compiled {
  std::vector<u8> header;
  std::vector<u8> block;
};

// The output arrays are copied into vectors, which the tests can compare, resize and patch. A
// failed write is reported but does not stop the calling test.
Compiled Write(const Rig& rig, bool bigEndian = false) {
  Array<u8> header(kMEMTAG_AnimRuntime);
  Array<u8> block(kMEMTAG_AnimRuntime);
  EXPECT_TRUE(WriteRig(rig, bigEndian, header, block));
  return Compiled{std::vector<u8>(header.begin(), header.end()), std::vector<u8>(block.begin(), block.end())};
}

// Reads as the manager does: the rig takes the block over on success.
RigPtr Read(const Compiled& c) {
  const u32 size = u32(c.block.size());
  // An empty block still gets an allocation of 16 bytes, so that case reaches the reader as a real
  // pointer with a size of 0.
  u8* block = static_cast<u8*>(MemAlloc(size != 0 ? size : 16, 16, kMEMTAG_AnimRuntime));
  if (size != 0) std::memcpy(block, c.block.data(), size);
  Rig* rig = ReadRig(c.header.data(), u32(c.header.size()), block, size, kRigName);
  // A refused block still belongs to the caller and is freed here. After a success the rig owns
  // it, and freeing it would leave the rig's tables dangling.
  if (rig == nullptr) MemFree(block);
  return RigPtr(rig);
}

// Copies the bytes because the offset need not suit the alignment of a u32. The value comes out in
// the host's byte order, so the expectations for little-endian output need a little-endian host.
// Nothing checks the range: at + 4 must not exceed the size.
u32 GetU32(const std::vector<u8>& bytes, size_t at) {
  u32 value;
  std::memcpy(&value, bytes.data() + at, 4);
  return value;
}

void PutU32(std::vector<u8>& bytes, size_t at, u32 value) { std::memcpy(bytes.data() + at, &value, 4); }

// Signed, so that a parent index below zero can be planted in the 16-bit parent table.
void PutS16(std::vector<u8>& bytes, size_t at, s16 value) { std::memcpy(bytes.data() + at, &value, 2); }

f32 GetF32(const std::vector<u8>& bytes, size_t at) {
  f32 value;
  std::memcpy(&value, bytes.data() + at, 4);
  return value;
}

// Header offsets of the fields.
enum : size_t {
  kAtVersion = 0,
  // Eight bytes at an offset that is not a multiple of 8, hence the memcpy where a test reads it.
  kAtSource = 4,
  kAtPoolSize = 12,
  kAtJoints = 16,
  kAtPairs = 20,
  kAtMorphs = 24,
  kAtLevelCount = 28,
  // One byte per level in eight slots, bytes 32 to 39; slots past the level count hold zero.
  kAtLevels = 32,
  // Two corners of four floats each, the fourth float being zero: 32 bytes.
  kAtBox = 40,
  // Eight u32 section offsets into the data block, so the fixed part ends at 72 + 8 * 4 = 104.
  kAtOffsets = 72,
  // Zero when there is no extra table, with the end tag right after it. Otherwise the extra tag,
  // followed by the block size, a float, the record count, the records and then the end tag.
  kAtExtraWord = 104,
};
// Section 0 is the name pool, 1 the joint table, 2 the parents, 5 the bind pose and 6 the
// matrices. Entry 7 is no table but the end of the matrices, stored at 72 + 4 * 7 = 100.
size_t OffsetAt(u32 section) { return kAtOffsets + 4 * section; }

// Compares contents, not pointers. Each count is asserted before its table is compared, so that
// memcmp cannot run past the shorter one. A failed assert leaves only this helper; the calling
// test goes on.
void ExpectSameRig(const Rig& a, const Rig& b) {
  EXPECT_EQ(a.sourceValue, b.sourceValue);
  ASSERT_EQ(a.namePoolSize, b.namePoolSize);
  EXPECT_EQ(std::memcmp(a.namePool, b.namePool, a.namePoolSize), 0);
  ASSERT_EQ(a.jointCount, b.jointCount);
  EXPECT_EQ(std::memcmp(a.jointTable, b.jointTable, a.jointCount * kRigEntrySize), 0);
  EXPECT_EQ(std::memcmp(a.parents, b.parents, a.jointCount * 2), 0);
  ASSERT_EQ(a.pairCount, b.pairCount);
  EXPECT_EQ(std::memcmp(a.pairTable, b.pairTable, a.pairCount * 4), 0);
  ASSERT_EQ(a.morphCount, b.morphCount);
  EXPECT_EQ(std::memcmp(a.morphTable, b.morphTable, a.morphCount * kRigEntrySize), 0);
  EXPECT_EQ(a.levelCount, b.levelCount);
  // Covers all the slots, so the ones past the level count must match as well.
  EXPECT_EQ(std::memcmp(a.levelJointCounts, b.levelJointCounts, kRigMaxLevels), 0);
  // Compares bits, not values: a float that turns from 0 into -0 on the way counts as a
  // difference.
  EXPECT_EQ(std::memcmp(a.bindPose, b.bindPose, a.jointCount * sizeof(JointTransform)), 0);
  EXPECT_EQ(std::memcmp(a.inverseBind, b.inverseBind, a.jointCount * sizeof(mat4)), 0);
  EXPECT_EQ(a.bounds.min, b.bounds.min);
  EXPECT_EQ(a.bounds.max, b.bounds.max);
  // Both rigs must agree on having the table, because the lines below follow both pointers.
  ASSERT_EQ(a.extra == nullptr, b.extra == nullptr);
  if (a.extra != nullptr) {
    EXPECT_EQ(a.extra->value, b.extra->value);
    ASSERT_EQ(a.extra->words.Count(), b.extra->words.Count());
    EXPECT_EQ(std::memcmp(a.extra->words.Data(), b.extra->words.Data(), a.extra->words.Count() * 4), 0);
  }
}

RigLayout LayoutWithExtra() {
  RigLayout layout = animtest::BranchingLayout();
  layout.hasExtra = true;
  layout.extraValue = 2.5f;
  // The four bytes of each word differ, from 0x01020304 and 0x02040608 up to 0x10203040, so a
  // swapped word cannot pass for an unswapped one.
  for (u32 i = 0; i < 16; ++i) layout.extraWords.push_back(0x01020304u * (i + 1));
  return layout;
}

TEST(RigFile, AWrittenRigReadsBackEqualWithAndWithoutTheExtraTable) {
  for (const RigLayout& layout : {animtest::BranchingLayout(), LayoutWithExtra()}) {
    RigPtr built = MakeRig(layout);
    ASSERT_NE(built, nullptr);
    const Compiled compiled = Write(*built);
    RigPtr loaded = Read(compiled);
    ASSERT_NE(loaded, nullptr);
    EXPECT_NE(loaded->dataBlock, nullptr);
    ExpectSameRig(*built, *loaded);
    // Written again from the loaded rig: the same bytes.
    const Compiled again = Write(*loaded);
    EXPECT_EQ(again.header, compiled.header);
    EXPECT_EQ(again.block, compiled.block);
  }
}

TEST(RigFile, TheHeaderHoldsEachFieldAtItsOffset) {
  RigLayout layout = animtest::BranchingLayout();
  // Eight different bytes, so a misplaced or reordered byte shows.
  layout.sourceValue = 0x1122334455667788ull;
  layout.hasBounds = true;
  layout.bounds = Box3(vec3(-1, -2, -3), vec3(4, 5, 6));
  RigPtr rig = MakeRig(layout);
  const Compiled c = Write(*rig);
  EXPECT_EQ(GetU32(c.header, kAtVersion), 0u);
  u64 source;
  std::memcpy(&source, c.header.data() + kAtSource, 8);
  EXPECT_EQ(source, layout.sourceValue);
  EXPECT_EQ(GetU32(c.header, kAtPoolSize), rig->namePoolSize);
  EXPECT_EQ(GetU32(c.header, kAtJoints), 7u);
  EXPECT_EQ(GetU32(c.header, kAtPairs), 1u);
  EXPECT_EQ(GetU32(c.header, kAtMorphs), 2u);
  EXPECT_EQ(GetU32(c.header, kAtLevelCount), 3u);
  EXPECT_EQ(std::vector<u8>(c.header.begin() + kAtLevels, c.header.begin() + kAtLevels + 8),
            (std::vector<u8>{7, 5, 3, 0, 0, 0, 0, 0}));
  const f32 box[8] = {-1, -2, -3, 0, 4, 5, 6, 0};
  for (u32 i = 0; i < 8; ++i) EXPECT_EQ(GetF32(c.header, kAtBox + 4 * i), box[i]) << i;
  EXPECT_EQ(GetU32(c.header, kAtExtraWord), 0u);
  EXPECT_EQ(GetU32(c.header, kAtExtraWord + 4), kRigEndTag);
  // Without the extra table the header is 104 + 8 = 112 bytes.
  EXPECT_EQ(c.header.size(), kAtExtraWord + 8);
  // The end tag reads " rig" in big-endian order.
  EXPECT_EQ(std::string(c.header.end() - 4, c.header.end()), "gir ");

  // Data block: names at 0, tables at 16, bind pose and matrices at 128,
  // padded with zeros to a multiple of 128.
  EXPECT_EQ(GetU32(c.header, OffsetAt(0)), 0u);
  for (u32 s = 1; s <= 4; ++s) EXPECT_EQ(GetU32(c.header, OffsetAt(s)) % 16, 0u) << s;
  EXPECT_EQ(GetU32(c.header, OffsetAt(5)) % 128, 0u);
  EXPECT_EQ(GetU32(c.header, OffsetAt(6)) % 128, 0u);
  const u32 end = GetU32(c.header, OffsetAt(7));
  // Seven matrices of 64 bytes: the end offset lies 448 bytes after the start of the matrices and
  // does not include the padding.
  EXPECT_EQ(end, GetU32(c.header, OffsetAt(6)) + 7 * 64);
  EXPECT_EQ(c.block.size() % 128, 0u);
  ASSERT_GE(c.block.size(), end);
  for (size_t i = end; i < c.block.size(); ++i) EXPECT_EQ(c.block[i], 0) << i;
  // The string stops at the first zero byte, so this checks both that the root's name opens the
  // pool and that it is terminated.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.block.data())), "root");
}

TEST(RigFile, TheExtraTableFollowsItsTagWithTheBlockSizeAndRawRecords) {
  RigPtr rig = MakeRig(LayoutWithExtra());
  const Compiled c = Write(*rig);
  EXPECT_EQ(GetU32(c.header, kAtExtraWord), kRigExtraTag);
  EXPECT_EQ(GetU32(c.header, kAtExtraWord + 4), c.block.size());
  EXPECT_EQ(GetF32(c.header, kAtExtraWord + 8), 2.5f);
  // The sixteen words are counted as two records of eight words, 32 bytes each.
  EXPECT_EQ(GetU32(c.header, kAtExtraWord + 12), 2u);
  EXPECT_EQ(GetU32(c.header, kAtExtraWord + 16), 0x01020304u);
  // Four words before the records, 64 bytes of records and the end tag: 104 + 16 + 64 + 4 = 188
  // bytes.
  EXPECT_EQ(c.header.size(), kAtExtraWord + 16 + 64 + 4);
  EXPECT_EQ(GetU32(c.header, c.header.size() - 4), kRigEndTag);
}

TEST(RigFile, TheBigEndianSwitchSwapsEveryWordAndTheReaderRefusesThatForm) {
  RigPtr rig = MakeRig(LayoutWithExtra());
  const Compiled little = Write(*rig, false);
  const Compiled big = Write(*rig, true);
  ASSERT_EQ(little.header.size(), big.header.size());
  ASSERT_EQ(little.block.size(), big.block.size());
  // Returns the bytes from at to at + width in reverse. With 8 bytes, at 0 and width 4, rbegin + 4
  // is byte 3 and the range ends after byte 0.
  auto swapped = [](const std::vector<u8>& bytes, size_t at, size_t width) {
    return std::vector<u8>(bytes.rbegin() + (bytes.size() - at - width), bytes.rbegin() + (bytes.size() - at));
  };
  auto slice = [](const std::vector<u8>& bytes, size_t at, size_t width) {
    return std::vector<u8>(bytes.begin() + at, bytes.begin() + at + width);
  };
  // Header words one by one, the source value as one 8-byte unit, the
  // level bytes as they are.
  EXPECT_EQ(slice(big.header, kAtSource, 8), swapped(little.header, kAtSource, 8));
  EXPECT_EQ(slice(big.header, kAtLevels, 8), slice(little.header, kAtLevels, 8));
  for (size_t at = kAtPoolSize; at < kAtLevels; at += 4)
    EXPECT_EQ(slice(big.header, at, 4), swapped(little.header, at, 4)) << at;
  // Runs to the end of the header, so the section offsets, the extra table and the end tag are
  // covered too.
  for (size_t at = kAtBox; at < big.header.size(); at += 4)
    EXPECT_EQ(slice(big.header, at, 4), swapped(little.header, at, 4)) << at;
  // Block: 16-bit parents and 32-bit floats swapped, names kept.
  const u32 parents = GetU32(little.header, OffsetAt(2));
  EXPECT_EQ(slice(big.block, parents + 2, 2), swapped(little.block, parents + 2, 2));
  const u32 bind = GetU32(little.header, OffsetAt(5));
  EXPECT_EQ(slice(big.block, bind + 4, 4), swapped(little.block, bind + 4, 4));
  // Five bytes: the four letters of the root's name and its terminator.
  EXPECT_EQ(slice(big.block, 0, 5), slice(little.block, 0, 5));

  // Starts just before the read, so only lines logged by that read are counted.
  LogCapture log;
  EXPECT_EQ(Read(big), nullptr);
  EXPECT_EQ(log.CountContaining(kRigName), 1);
}

struct CorruptCase {
  const char* what;
  std::function<void(Compiled&)> corrupt;
};

TEST(RigFile, ACorruptRigIsRefusedWithOneErrorNamingTheResource) {
  RigPtr rig = MakeRig(LayoutWithExtra());
  // Built with the extra table so that the cases aimed at it have something to damage.
  const Compiled good = Write(*rig);
  const u32 poolSize = GetU32(good.header, kAtPoolSize);
  const u32 parents = GetU32(good.header, OffsetAt(2));
  const u32 joints = GetU32(good.header, OffsetAt(1));
  // The record count, at 116. Raising it from 2 to 3 asks for 96 bytes where only 64 and the end
  // tag remain.
  const size_t count = kAtExtraWord + 12;
  // Some values would wrap in a 32-bit size and look harmless: 0x40000000 pairs of 4 bytes and
  // 0x20000000 morph entries of 8 bytes both come to 2^32, which wraps to 0. The level bytes start
  // as 7, 5, 3, so 8 exceeds the seven joints and 6 in the third slot exceeds the 5 before it.
  // Parents take 2 bytes each, so parents + 4 is joint 2; giving it parent 2 shows that a parent
  // must have a lower index than its joint.
  const std::vector<CorruptCase> cases = {
      {"version 1", [](Compiled& c) { PutU32(c.header, kAtVersion, 1); }},
      {"matrix section one short",
       [](Compiled& c) { PutU32(c.header, OffsetAt(7), GetU32(c.header, OffsetAt(7)) - 64); }},
      {"no joints",
       [](Compiled& c) {
         // The end offset is moved along with the count, so the matrix section still has the
         // matching size, here 0, and the count alone is wrong.
         PutU32(c.header, kAtJoints, 0);
         PutU32(c.header, OffsetAt(7), GetU32(c.header, OffsetAt(6)));
       }},
      {"256 joints",
       [](Compiled& c) {
         // Again the end offset follows the count, 256 matrices of 64 bytes, to keep those two
         // fields in agreement.
         PutU32(c.header, kAtJoints, 256);
         PutU32(c.header, OffsetAt(7), GetU32(c.header, OffsetAt(6)) + 256 * 64);
       }},
      {"nine levels", [](Compiled& c) { PutU32(c.header, kAtLevelCount, 9); }},
      {"a level beyond the joints", [](Compiled& c) { c.header[kAtLevels] = 8; }},
      {"levels growing", [](Compiled& c) { c.header[kAtLevels + 2] = 6; }},
      {"root with a parent", [parents](Compiled& c) { PutS16(c.block, parents, 0); }},
      {"parent after its joint", [parents](Compiled& c) { PutS16(c.block, parents + 4, 2); }},
      {"parent below -1", [parents](Compiled& c) { PutS16(c.block, parents + 4, -2); }},
      {"joint table outside the block",
       [](Compiled& c) { PutU32(c.header, OffsetAt(1), u32(c.block.size()) - 8); }},
      {"pair table outside the block", [](Compiled& c) { PutU32(c.header, kAtPairs, 0x40000000u); }},
      {"morph table outside the block", [](Compiled& c) { PutU32(c.header, kAtMorphs, 0x20000000u); }},
      {"name pool outside the block", [](Compiled& c) { PutU32(c.header, kAtPoolSize, 0xFFFFFFF0u); }},
      {"bind pose not aligned", [](Compiled& c) { PutU32(c.header, OffsetAt(5), GetU32(c.header, OffsetAt(5)) + 4); }},
      {"matrices not aligned",
       [](Compiled& c) {
         // Both offsets move by 4, so the section keeps its 7 * 64 bytes and only its alignment is
         // broken.
         PutU32(c.header, OffsetAt(6), GetU32(c.header, OffsetAt(6)) + 4);
         PutU32(c.header, OffsetAt(7), GetU32(c.header, OffsetAt(7)) + 4);
       }},
      {"a name outside the pool",
       [joints, poolSize](Compiled& c) { std::memcpy(c.block.data() + joints + 8, &poolSize, 2); }},
      {"the last name unterminated", [poolSize](Compiled& c) { c.block[poolSize - 1] = 'x'; }},
      {"extra table count 0xFFFFFFFF", [count](Compiled& c) { PutU32(c.header, count, 0xFFFFFFFFu); }},
      {"extra table one record too many", [count](Compiled& c) { PutU32(c.header, count, 3); }},
      {"extra table data size beyond the block",
       [](Compiled& c) { PutU32(c.header, kAtExtraWord + 4, u32(c.block.size()) + 1); }},
      {"wrong end tag", [](Compiled& c) { PutU32(c.header, c.header.size() - 4, 0x20726968u); }},
      {"no data block", [](Compiled& c) { c.block.clear(); }},
  };
  for (const CorruptCase& test : cases) {
    // Each case starts from the good bytes, so damage never adds up from one case to the next.
    Compiled bad = good;
    test.corrupt(bad);
    LogCapture log;
    EXPECT_EQ(Read(bad), nullptr) << test.what;
    // An assert, because the next lines index the first log line.
    ASSERT_EQ(log.lines.size(), 1u) << test.what;
    EXPECT_NE(log.lines[0].find("ERROR"), std::string::npos) << test.what;
    EXPECT_NE(log.lines[0].find(kRigName), std::string::npos) << test.what;
  }
}

TEST(RigFile, AHeaderCutShortAnywhereIsRefused) {
  RigPtr rig = MakeRig(LayoutWithExtra());
  const Compiled good = Write(*rig);
  // Tries each length from 0 to 187 bytes, so the cut falls inside fields as well as between them.
  // The block stays whole.
  for (size_t length = 0; length < good.header.size(); ++length) {
    Compiled cut = good;
    cut.header.resize(length);
    LogCapture log;
    EXPECT_EQ(Read(cut), nullptr) << length;
    EXPECT_EQ(log.lines.size(), 1u) << length;
  }
}

TEST(RigQueries, FindJointSearchesFromStartAndWrapsOnlyWhenNotExact) {
  RigPtr rig = MakeRig();
  const Name arm = Name::Intern("arm");
  struct Case {
    u32 start;
    bool exact;
    u8 expected;
  };
  // The arm is joint 3. A start of 3 still finds it, so the start is included; from 4 an exact
  // search gives 255, while the other kind wraps round to 3. A start of 7, one past the last
  // joint, may wrap too, and 200 is answered without a match.
  const Case cases[] = {{0, true, 3}, {3, true, 3}, {4, true, 255}, {4, false, 3}, {7, false, 3}, {200, true, 255}};
  for (const Case& c : cases) EXPECT_EQ(rig->FindJoint(arm, c.start, c.exact), c.expected) << c.start;
  EXPECT_EQ(rig->FindJoint(Name::Intern("tail"), 0, false), kRigNoJoint);
  EXPECT_STREQ(rig->GetJointName(3), "arm");
  EXPECT_EQ(rig->GetJointEntry(3).value, 7);
  EXPECT_STREQ(rig->GetMorphName(1), "smile");
}

TEST(RigQueries, GetJointSubtreeListsTheJointAndItsDescendants) {
  RigPtr rig = MakeRig();
  struct Case {
    const char* name;
    std::vector<u8> expected;
  };
  // Indices come out in ascending order with the joint itself first. An unknown name gives a list
  // holding the single value 255, not an empty list, so callers cannot test for emptiness.
  const Case cases[] = {
      {"root", {0, 1, 2, 3, 4, 5, 6}}, {"spine", {1, 2, 3, 4}}, {"arm", {3, 4}},
      {"hand", {4}},                   {"nose", {255}},
  };
  for (const Case& c : cases) {
    Array<u8> out(kMEMTAG_AnimRuntime);
    rig->GetJointSubtree(c.name, out);
    EXPECT_EQ(std::vector<u8>(out.begin(), out.end()), c.expected) << c.name;
  }
}

// Ignores w, so the expected vectors below can leave it at 0.
bool Near(const vec4& a, const vec4& b) {
  return std::fabs(a.x - b.x) < 1e-5f && std::fabs(a.y - b.y) < 1e-5f && std::fabs(a.z - b.z) < 1e-5f;
}

TEST(RigQueries, BindTransformsConcatenateTheLocalsAndMultiplyScales) {
  RigLayout layout;
  layout.joints = {{"root", -1, animtest::Joint(0, 0, 0, Euler(), 2.0f), 0},
                 {"a", 0, animtest::Joint(1, 0, 0, Euler(0, 90, 0)), 0},
                 {"b", 1, animtest::Joint(0, 0, 1, Euler(), 3.0f), 0}};
  RigPtr rig = MakeRig(layout);
  const JointTransform model = rig->GetBindModelTransform(2);
  // Concatenate does not scale offsets: a at (1, 0, 0); its 90° yaw turns
  // b's +Z offset onto +X.
  EXPECT_TRUE(Near(model.translation, vec4(2, 0, 0, 0))) << model.translation.x << " " << model.translation.z;
  // Scales multiply along the chain: 2 * 1 * 3 = 6.
  EXPECT_FLOAT_EQ(model.scale.x, 6.0f);

  JointTransform placed = animtest::Joint(10, 0, 0, Euler(), 5.0f);
  // The given transform takes the place of joint 1, so the root and joint 1's own bind local play
  // no part: (10, 0, 0) plus b's unturned offset (0, 0, 1).
  const JointTransform relative = rig->GetBindRelativeTransform(2, placed, 1);
  EXPECT_TRUE(Near(relative.translation, vec4(10, 0, 1, 0)));  // the placement replaces a's own turn
  EXPECT_FLOAT_EQ(relative.scale.x, 3.0f);  // the placed ancestor counts with scale 1
  // The root lies above joint 1, so the walk upwards from it never meets that ancestor and its own
  // bind local comes back.
  EXPECT_EQ(rig->GetBindRelativeTransform(0, placed, 1).translation, rig->bindPose[0].translation);
  // 2 is not an ancestor of 1: the chain goes up to the root in bind pose.
  const JointTransform unrelated = rig->GetBindRelativeTransform(1, placed, 2);
  EXPECT_TRUE(Near(unrelated.translation, rig->GetBindModelTransform(1).translation));
}

TEST(RigManager, TheDescriptorAndTheManagerSlotsFollowTheRigType) {
  RegisterRigType();
  const RsTypeDescriptor* type = RsTypeOf<Rig>::Descriptor();
  EXPECT_STREQ(type->TypeName, "Rig");
  EXPECT_STREQ(type->Extensions, "Rig");
  EXPECT_STREQ(type->Description, "Rig Resource");
  EXPECT_EQ(type->CategoryMask, 0x4u);
  EXPECT_EQ(type->Flags, 0x110u);
  EXPECT_EQ(type->Kind, u32(kRSK_Native));
  RsManager* manager = type->Manager;

  // Taken just before the creation, so the difference is what CreateObject allocates under this
  // tag.
  const s32 before = g_memTagStats[kMEMTAG_TitleMisc].count.load();
  auto* created = static_cast<Rig*>(manager->CreateObject(type));
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->sourceValue, 4u);
  EXPECT_EQ(g_memTagStats[kMEMTAG_TitleMisc].count.load(), before + 1);
  manager->DestroyObject(type, created);

  RigPtr rig = MakeRig();
  // A joint takes 122 bytes: an 8-byte table entry, a 2-byte parent, a 48-byte bind transform and
  // a 64-byte matrix. Two morph entries of 8 bytes and one pair of 4 follow, then the names and a
  // fixed 128.
  EXPECT_EQ(manager->GetMemorySize(rig.get()), 122u * 7 + 8 * 2 + 4 * 1 + rig->namePoolSize + 128);
}

// The manager reads the header from the extra part and keeps the main
// part's block, which the loader laid out through the manager.
TEST(RigManager, ConstructTakesTheBlockOverAndFreesItOnFailure) {
  RegisterRigType();
  const RsTypeDescriptor* type = RsTypeOf<Rig>::Descriptor();
  RsManager* manager = type->Manager;
  RigPtr rig = MakeRig(LayoutWithExtra());
  const Compiled c = Write(*rig);
  for (bool corrupt : {false, true}) {
    Array<RsLoadSegment> segments(kMEMTAG_RsrcSystem);
    manager->LayoutSegments(nullptr, u32(c.block.size()), segments);
    ASSERT_EQ(segments.Count(), 1u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(segments[0].base) % 16, 0u);
    // The test plays the loader here and fills the memory that the manager laid out.
    std::memcpy(segments[0].base, c.block.data(), c.block.size());
    std::vector<u8> header = c.header;
    if (corrupt) PutU32(header, kAtVersion, 7);
    MemFile extra("extra", header.data(), u32(header.size()), u32(header.size()), false, false);
    MemFile piece("piece", segments[0].base, u32(c.block.size()), segments[0].capacity, false, false);
    Array<MemFile*> pieces(kMEMTAG_RsrcSystem);
    pieces.PushBack(&piece);
    RsCacheHelper helper(-16);
    LogCapture log;
    void* object = manager->Construct(helper, type, nullptr, &extra, pieces, nullptr);
    // Called after success and failure alike. After a success the rig still reads the same memory
    // below, so releasing the segments must leave a block that was taken over alone.
    manager->ReleaseSegments(segments);
    if (corrupt) {
      EXPECT_EQ(object, nullptr);
      EXPECT_EQ(log.CountContaining("ERROR"), 1);
      continue;
    }
    ASSERT_NE(object, nullptr);
    // The same address, so the block was taken over and not copied.
    EXPECT_EQ(static_cast<Rig*>(object)->dataBlock, segments[0].base);
    ExpectSameRig(*rig, *static_cast<Rig*>(object));
    // The manager writes what it read.
    MemFile* extraOut = MemFile::CreateGrowable("extra out");
    MemFile* mainOut = MemFile::CreateGrowable("main out");
    u8 params[16] = {};
    EXPECT_TRUE(manager->Write(helper, type, nullptr, object, params, extraOut, mainOut));
    EXPECT_EQ(std::vector<u8>(extraOut->GetBuffer(), extraOut->GetBuffer() + extraOut->GetSize()), c.header);
    EXPECT_EQ(std::vector<u8>(mainOut->GetBuffer(), mainOut->GetBuffer() + mainOut->GetSize()), c.block);
    // Under the big-endian output switch the manager writes the swapped form.
    Rs_SetBigEndianOutput(true);
    // Both files are rewound and emptied, so the comparison sees only the bytes of the second
    // write.
    extraOut->Seek(0, kFileSeek_Begin);
    extraOut->SetSize(0);
    mainOut->Seek(0, kFileSeek_Begin);
    mainOut->SetSize(0);
    EXPECT_TRUE(manager->Write(helper, type, nullptr, object, params, extraOut, mainOut));
    // The switch is not an argument of the write, so it must be turned off again or later manager
    // writes would come out swapped.
    Rs_SetBigEndianOutput(false);
    const Compiled big = Write(*rig, true);
    EXPECT_EQ(std::vector<u8>(extraOut->GetBuffer(), extraOut->GetBuffer() + extraOut->GetSize()), big.header);
    EXPECT_EQ(std::vector<u8>(mainOut->GetBuffer(), mainOut->GetBuffer() + mainOut->GetSize()), big.block);
    delete extraOut;
    delete mainOut;
    manager->DestroyObject(type, object);
  }
}

}  // namespace
