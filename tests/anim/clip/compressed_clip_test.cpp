/*
 * Tests compressed clips from image to sampled pose, mostly by encoding one synthetic source twice
 * and comparing the compressed clip with the uncompressed one at the same times. Other tests patch
 * single header bytes in a copy of a good image to reach particular branches: root motion flags,
 * encodings without a decoder, and damaged images that creation has to refuse. The rest cover
 * limits and clamping, loop counting, the data region, writing and creation from a file. A clip
 * made from a buffer reads its image in place, so the buffer has to outlive the clip.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "anim/anim_enums.h"
#include "anim/clip/clip_decoders.h"
#include "anim/clip/compressed_clip.h"
#include "anim/clip/uncompressed_clip.h"
#include "core/containers/array.h"
#include "object/stream/byte_stream.h"
#include "object/stream/endian_stream.h"
#include "resource/files/mem_file.h"
#include "tests/anim/clip/clip_test_support.h"
#include "tests/support/log_capture.h"

using namespace cliptest;

namespace {

// Owns all three objects through raw pointers and frees them in its destructor, so it must not be
// copied. Either clip may be null after a failed creation; a test that depends on that checks the
// pointers itself.
struct ClipPairFixture {
  std::vector<u8> image;
  ImageBuffer* buffer = nullptr;
  CompressedSkeletalAnimation* compressed = nullptr;
  UncompressedSkeletalAnimation* plain = nullptr;

  explicit ClipPairFixture(const kwanim::ClipSource& source, const kwanim::ClipEncoding& encoding = {}) {
    image = Encode(source, encoding);
    // The copy adds the spare zero bytes which the decoders may read behind the image; the vector
    // returned by Encode has none.
    buffer = new ImageBuffer(image);
    compressed = CreateCompressedClip(buffer->start, buffer->size, nullptr);
    std::vector<u8> body;
    std::string error;
    EXPECT_TRUE(kwanim::EncodeUncompressedClip(source, 1e-4f, &body, &error)) << error;
    // The reader skips the first four bytes of the encoded body, as ReadUncompressedClip expects
    // to start behind them.
    MemReader reader(body.data() + 4, s32(body.size() - 4));
    EndianStream stream(reader, false);
    plain = ReadUncompressedClip(stream);
  }
  ~ClipPairFixture() {
    // The clips go before the buffer, because the compressed one still points into it.
    delete compressed;
    delete plain;
    delete buffer;
  }
};

// Compares x, y and z only; the fourth lane carries no data of the clip.
void ExpectNear(const vec4& a, const vec4& b, f32 tolerance, const char* what, f32 t, u32 joint) {
  EXPECT_NEAR(a.x, b.x, tolerance) << what << " joint " << joint << " t " << t;
  EXPECT_NEAR(a.y, b.y, tolerance) << what << " joint " << joint << " t " << t;
  EXPECT_NEAR(a.z, b.z, tolerance) << what << " joint " << joint << " t " << t;
}

void ExpectSameRotation(const quat& a, const quat& b, f32 tolerance, f32 t, u32 joint) {
  const quat na = quat::Normalize(a);
  quat nb = quat::Normalize(b);
  // q and -q are the same rotation, and the two clips may return either sign, so b is flipped to
  // the side of a before the components are compared.
  if (quat::Dot(na, nb) < 0) nb = -nb;
  EXPECT_NEAR(na.x, nb.x, tolerance) << "rotation joint " << joint << " t " << t;
  EXPECT_NEAR(na.y, nb.y, tolerance) << "rotation joint " << joint << " t " << t;
  EXPECT_NEAR(na.z, nb.z, tolerance) << "rotation joint " << joint << " t " << t;
  EXPECT_NEAR(na.w, nb.w, tolerance) << "rotation joint " << joint << " t " << t;
}

// Not before 0: there the uncompressed clip gives its last key.
const f32 kTimes[] = {0.0f, 0.01f, 1.0f / 30.0f, 0.5f, 2.1f, 2.13333f, 4.0f, 4.9f, 4.9666f, 5.0f, 9.0f};

}  // namespace

TEST(CompressedClip, SamplesAgreeWithTheUncompressedClipOfTheSameKeysForEveryEncoding) {
  struct Case {
    u8 rotation, vector, morph;
  };
  // Each group is decoded both raw and packed. The mixed rows catch a decoder that is chosen by
  // the encoding of another group.
  const Case cases[] = {{Anim::kACT_Smallest3_48, Anim::kACT_Half, Anim::kACT_Half},
                        {Anim::kACT_None, Anim::kACT_None, Anim::kACT_None},
                        {Anim::kACT_Smallest3_48, Anim::kACT_None, Anim::kACT_None},
                        {Anim::kACT_None, Anim::kACT_Half, Anim::kACT_Half}};
  for (const Case& c : cases) {
    kwanim::ClipEncoding encoding;
    encoding.rotation = c.rotation;
    encoding.scale = encoding.translation = c.vector;
    encoding.morph = c.morph;
    ClipPairFixture clips(MakeSource(), encoding);
    ASSERT_NE(clips.compressed, nullptr);
    ASSERT_NE(clips.plain, nullptr);
    EXPECT_EQ(clips.compressed->GetJointChannelCount(), 6);
    EXPECT_EQ(clips.compressed->GetMorphChannelCount(), 2);
    EXPECT_FLOAT_EQ(clips.compressed->GetDuration(), clips.plain->GetDuration());
    const f32 vectorTolerance = c.vector == Anim::kACT_Half ? 5e-3f : 3e-3f;
    for (f32 t : kTimes) {
      SCOPED_TRACE(testing::Message() << "encodings " << int(c.rotation) << "/" << int(c.vector) << "/" << int(c.morph));
      JointTransform a[6], b[6];
      clips.compressed->SamplePose(a, t, 6);
      clips.plain->SamplePose(b, t, 6);
      for (u32 j = 0; j < 6; ++j) {
        ExpectSameRotation(a[j].rotation, b[j].rotation, 4e-3f, t, j);
        ExpectNear(a[j].translation, b[j].translation, vectorTolerance, "translation", t, j);
        // Joint 5 has no scale channel, so neither clip writes its scale; the line after the loop
        // checks that the default of 1 is still there.
        if (j != 5) ExpectNear(a[j].scale, b[j].scale, vectorTolerance, "scale", t, j);
      }
      EXPECT_EQ(a[5].scale.x, 1.0f) << "a channel without scale keeps what the caller put there";
      // -7 lies outside the range of the source weights, so a weight that was never written would
      // show up.
      f32 wa[2] = {-7, -7}, wb[2] = {-7, -7};
      clips.compressed->SampleMorphWeights(wa, t, 2);
      clips.plain->SampleMorphWeights(wb, t, 2);
      EXPECT_NEAR(wa[0], wb[0], 3e-3f) << t;
      EXPECT_NEAR(wa[1], wb[1], 3e-3f) << t;
      JointTransform ra, rb;
      // The delta runs from 0.1 to t. For the first times t is smaller than 0.1, so motion
      // backwards is compared as well.
      clips.compressed->GetRootMotionDelta(ra, 0.1f, t, 0);
      clips.plain->GetRootMotionDelta(rb, 0.1f, t, 0);
      ExpectNear(ra.translation, rb.translation, 3e-3f, "root", t, 0);
      ExpectSameRotation(ra.rotation, rb.rotation, 3e-3f, t, 0);
    }
  }
}

TEST(CompressedClip, JointLimitWritesOnlyChannelsBelowTheCount) {
  ClipPairFixture clips(MakeSource());
  // The pose has two more transforms than the clip has joints. None of the source translations has
  // an x of 9, so that value surviving means the joint was not written.
  for (u32 count : {0u, 1u, 3u, 6u}) {
    JointTransform pose[8];
    for (JointTransform& j : pose) j.translation = {9, 9, 9, 9};
    clips.compressed->SamplePose(pose, 1.0f, count);
    for (u32 j = 0; j < 8; ++j)
      EXPECT_EQ(pose[j].translation.x == 9.0f, j >= count) << "count " << count << " joint " << j;
  }
}

TEST(CompressedClip, JointsAndMorphsAreSampledIndependently) {
  ClipPairFixture clips(MakeSource());
  JointTransform pose[6];
  f32 weights[2] = {-7, -7};
  // A null pose skips the joints even though the joint count is 6; the morph weights must still be
  // written.
  SampleCompressed(clips.compressed->GetImage(), nullptr, weights, 6, 2, 1.0f, nullptr);
  EXPECT_NE(weights[0], -7.0f);
  weights[0] = weights[1] = -7;
  // A morph count of 0 leaves the weights alone although the pointer is valid, while the joints
  // are sampled as usual.
  SampleCompressed(clips.compressed->GetImage(), pose, weights, 6, 0, 1.0f, nullptr);
  EXPECT_EQ(weights[0], -7.0f);
  EXPECT_NE(pose[0].translation.y, 0.0f);
  JointTransform untouched[6];
  SampleCompressed(clips.compressed->GetImage(), untouched, weights, 0, 0, 1.0f, nullptr);
  EXPECT_EQ(untouched[0].translation.y, 0.0f);
  EXPECT_EQ(weights[1], -7.0f);
}

TEST(CompressedClip, FramesClampAtBothEndsAndOnBlockStarts) {
  kwanim::ClipSource source = MakeSource();
  ClipPairFixture clips(source);
  const quat first = source.joints[0].rotation.front();
  const quat last = source.joints[0].rotation.back();
  struct Case {
    f32 time;
    quat expected;
  };
  // Frame 64 is the first frame of the second block: its start value.
  const Case cases[] = {{-3.0f, first}, {0.0f, first}, {1e9f, last}, {4.9666667f, last}, {64.0f / 30.0f, source.joints[0].rotation[64]}};
  // At 30 frames per second, 1e9 seconds is frame 3e10, more than a 32-bit integer holds, so the
  // time has to be limited before it becomes a frame number. The time -3 must likewise give the
  // first key.
  for (const Case& c : cases) {
    JointTransform pose[1];
    clips.compressed->SamplePose(pose, c.time, 1);
    ExpectSameRotation(pose[0].rotation, c.expected, 2e-4f, c.time, 0);
  }
}

TEST(CompressedClip, AOneBlockClipIsSampledWithoutSearching) {
  kwanim::ClipSource source = MakeSource(20);
  ClipPairFixture clips(source);
  ASSERT_NE(clips.compressed, nullptr);
  // The table holds one entry more than there are blocks, so a single block is stored as 2.
  // Indexing the image reads just the low byte of the 16-bit count, which is enough here.
  EXPECT_EQ(clips.compressed->GetImage()[ClipImage::kBlockCount], 2);
  for (f32 t : {0.0f, 0.3f, 0.6333f, 5.0f}) {
    JointTransform a[1], b[1];
    clips.compressed->SamplePose(a, t, 1);
    clips.plain->SamplePose(b, t, 1);
    ExpectNear(a[0].translation, b[0].translation, 5e-3f, "translation", t, 0);
  }
}

TEST(CompressedClip, RootMotionNeedsItsFlagAndNoSuppression) {
  ClipPairFixture clips(MakeSource());
  struct Case {
    u8 flags, suppressRotation, suppressTranslation;
    bool rotation, translation;
  };
  // Bit 0x02 enables the translation and 0x04 the rotation. A nonzero suppress byte turns its own
  // part off even with the flag set, and leaves the other part alone.
  const Case cases[] = {{0x06, 0, 0, true, true}, {0x00, 0, 0, false, false}, {0x02, 0, 0, false, true},
                        {0x04, 0, 0, true, false}, {0x06, 1, 0, false, true},  {0x06, 0, 1, true, false}};
  for (const Case& c : cases) {
    ImageBuffer copy(clips.image);
    copy.start[ClipImage::kFlags] = c.flags;
    copy.start[ClipImage::kRootRotationSuppressed] = c.suppressRotation;
    copy.start[ClipImage::kRootTranslationSuppressed] = c.suppressTranslation;
    JointTransform root;
    // At 3 seconds the source root has turned 1.2 radians and moved 4.5 along z, so an unchanged
    // value can only mean that the part was skipped.
    SampleCompressedRoot(copy.start, nullptr, root, 3.0f);
    EXPECT_EQ(root.rotation != quat::Identity(), c.rotation) << int(c.flags);
    EXPECT_EQ(root.translation.z != 0.0f, c.translation) << int(c.flags);
    EXPECT_EQ(root.scale.x, 1.0f);
  }
}

TEST(CompressedClip, RootMotionDeltaCountsWholeLoopsBothWays) {
  kwanim::ClipSource source = MakeSource();
  ClipPairFixture turning(source);
  JointTransform end0, once;
  SampleCompressedRoot(turning.compressed->GetImage(), nullptr, end0, turning.compressed->GetDuration());
  // The root is the identity at 0, so one loop from 0 to 0 is the end.
  turning.compressed->GetRootMotionDelta(once, 0, 0, 1);
  ExpectSameRotation(once.rotation, end0.rotation, 1e-5f, 0, 0);
  // Without turning, whole loops add up along the track.
  source.rootRotation.clear();
  ClipPairFixture clips(source);
  const f32 duration = clips.compressed->GetDuration();
  JointTransform end;
  SampleCompressedRoot(clips.compressed->GetImage(), nullptr, end, duration);
  JointTransform delta;
  clips.compressed->GetRootMotionDelta(delta, 0, 0, 1);
  ExpectNear(delta.translation, end.translation, 1e-5f, "loop", 0, 0);
  ExpectSameRotation(delta.rotation, end.rotation, 1e-5f, 0, 0);
  EXPECT_EQ(delta.scale.x, 1.0f);
  // Two loops forward, then the same two backwards, cancel.
  JointTransform forward, back;
  clips.compressed->GetRootMotionDelta(forward, 1.0f, 2.0f, 2);
  // The root moves 1.5 a second along z: two whole loops give 1.5 * 2 * duration, and the step
  // from 1 to 2 seconds another 1.5.
  EXPECT_NEAR(forward.translation.z, 1.5f * (2 * duration + 1.0f), 5e-3f);
  // Ends swapped and loop count negated, so the result has to be the exact opposite of the forward
  // delta.
  clips.compressed->GetRootMotionDelta(back, 2.0f, 1.0f, -2);
  EXPECT_NEAR(back.translation.z, -1.5f * (2 * duration + 1.0f), 5e-3f);
}

TEST(CompressedClip, ARotationEncodingWithoutDecoderLeavesRotationsAlone) {
  ClipPairFixture clips(MakeSource());
  // Creation accepts these encodings, unlike a wholly unknown one, and sampling then has no
  // decoder to call for them.
  for (u8 encoding : {u8(Anim::kACT_Smallest3_32), u8(Anim::kACT_Bitpacked)}) {
    ImageBuffer copy(clips.image);
    copy.start[ClipImage::kRotationEncoding] = encoding;
    CompressedSkeletalAnimation* clip = CreateCompressedClip(copy.start, copy.size, nullptr);
    ASSERT_NE(clip, nullptr);
    JointTransform pose[6];
    // An all-zero quaternion is not a rotation, so any decoded value would differ from it.
    for (JointTransform& j : pose) j.rotation = {0, 0, 0, 0};
    clip->SamplePose(pose, 1.0f, 6);
    for (const JointTransform& j : pose) EXPECT_EQ(j.rotation, quat(0, 0, 0, 0));
    EXPECT_NE(pose[0].translation.y, 0.0f);
    delete clip;
  }
}

// A sound image has two block headers and its tables besides the 96-byte
// header, so it is never below 128 bytes: the region is aligned to 128.
TEST(CompressedClip, DataRegionCoversTheImageIn128ByteSteps) {
  const std::vector<u8> image = Encode(MakeSource());
  for (u32 lead : {0u, 1u, 37u, 127u}) {
    // Room for up to 127 bytes of alignment, up to 127 of lead and the spare bytes behind the
    // image.
    std::vector<u8> raw(image.size() + 512, 0);
    u8* base = reinterpret_cast<u8*>((reinterpret_cast<uintptr_t>(raw.data()) + 127) & ~uintptr_t(127));
    std::memcpy(base + lead, image.data(), image.size());
    CompressedSkeletalAnimation* clip = CreateCompressedClip(base + lead, u32(image.size()), nullptr);
    ASSERT_NE(clip, nullptr);
    AnimDataRegion region;
    EXPECT_TRUE(clip->GetDataRegion(region));
    EXPECT_EQ(region.offset, lead);
    EXPECT_EQ(region.address, base);
    // The region starts at the aligned address below the image and its length is rounded up. With
    // a lead of 37 an image of 1000 bytes would end at 1037 and need 9 * 128 = 1152.
    EXPECT_EQ(region.length, (lead + image.size() + 127) / 128 * 128);
    EXPECT_EQ(region.address + region.offset, clip->GetImage());
    delete clip;
  }
}

TEST(CompressedClip, WriteEmitsKindOneAndTheImageUnchanged) {
  ClipPairFixture clips(MakeSource());
  Array<u8> control, data;
  ArrayWriter controlWriter(control), dataWriter(data);
  EndianStream controlStream(controlWriter, false), dataStream(dataWriter, false);
  clips.compressed->Write(controlStream, dataStream);
  // The control stream gets only the four-byte kind; the image goes to the data stream in its
  // exact size, without the spare bytes.
  ASSERT_EQ(control.Count(), 4u);
  EXPECT_EQ(control[0], 1);
  ASSERT_EQ(data.Count(), clips.image.size());
  EXPECT_EQ(std::memcmp(data.Data(), clips.image.data(), clips.image.size()), 0);
}

TEST(CompressedClip, CreatingFromADataFileTakesTheBytesFromItsPosition) {
  const std::vector<u8> image = Encode(MakeSource());
  struct Case {
    u32 spare;
    bool owned;
  };
  // Covers a file that owns its block and one that does not, and a block with no room behind the
  // image for the bytes the decoders may read.
  for (const Case& c : {Case{64, true}, Case{64, false}, Case{0, false}}) {
    const u32 capacity = u32(image.size()) + 8 + c.spare;
    u8* block = static_cast<u8*>(MemAlloc(capacity, 16, kMEMTAG_AnimData));
    // The filler makes the 8 leading bytes differ from the image, so a clip taken from the start
    // of the file and not from its position fails the comparison.
    std::memset(block, 0xEE, capacity);
    std::memcpy(block + 8, image.data(), image.size());
    CompressedSkeletalAnimation* clip;
    {
      MemFile file("clip", block, u32(image.size()) + 8, capacity, c.owned, false);
      file.Seek(8, 0);
      clip = CreateCompressedClip(file);
    }
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->GetImageSize(), image.size());
    EXPECT_EQ(std::memcmp(clip->GetImage(), image.data(), image.size()), 0);
    delete clip;
    // A block the file does not own stays with the test. It is freed after the clip, which may
    // still be pointing into it.
    if (!c.owned) MemFree(block);
  }
}

TEST(CompressedClip, ImagesThatAreNotSoundAreRefusedWithAnError) {
  const std::vector<u8> good = Encode(MakeSource());
  auto put16 = [](std::vector<u8>& b, u32 at, u16 v) { std::memcpy(b.data() + at, &v, 2); };
  auto put32 = [](std::vector<u8>& b, u32 at, u32 v) { std::memcpy(b.data() + at, &v, 4); };
  auto get32 = [](const std::vector<u8>& b, u32 at) {
    s32 v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
  };
  // Table offsets are stored relative to the field that holds them, so the position in the image
  // is the field's own offset plus the signed value.
  const u32 frames = u32(ClipImage::kBlockFrameTable + get32(good, ClipImage::kBlockFrameTable));
  const u32 pointers = u32(ClipImage::kBlockPointerTable + get32(good, ClipImage::kBlockPointerTable));
  u32 firstBlock;
  // Block pointers, in contrast, count from the start of the image, so the value is used directly
  // as an index into the bytes.
  std::memcpy(&firstBlock, good.data() + pointers + 4, 4);
  // Each reason is a fragment of the expected log message. The size is passed by reference so that
  // a case can change the claimed length without touching the bytes.
  struct Case {
    const char* reason;
    std::function<void(std::vector<u8>&, u32&)> corrupt;
  };
  // Each case breaks one thing in an otherwise good image, so the check it names has to be the one
  // that answers. The frame table offset of -200, for example, points before the image, because
  // the field itself lies within the first 96 bytes.
  const Case cases[] = {
      {"96 bytes or fewer", [](std::vector<u8>&, u32& size) { size = 96; }},
      {"shorter than its stored size", [](std::vector<u8>&, u32& size) { size -= 1; }},
      {"fewer than two block entries", [&](std::vector<u8>& b, u32&) { put16(b, ClipImage::kBlockCount, 1); }},
      {"unknown encoding", [](std::vector<u8>& b, u32&) { b[ClipImage::kMorphEncoding] = 5; }},
      {"counts disagree", [&](std::vector<u8>& b, u32&) { put16(b, ClipImage::kJointCount, 3); }},
      {"not sorted", [&](std::vector<u8>& b, u32&) { put16(b, ClipImage::kLists, 200); }},
      {"block pointer table outside", [&](std::vector<u8>& b, u32&) { put32(b, ClipImage::kBlockPointerTable, 60000); }},
      {"block frame table outside", [&](std::vector<u8>& b, u32&) { put32(b, ClipImage::kBlockFrameTable, u32(-200)); }},
      {"constant values outside", [&](std::vector<u8>& b, u32&) { put32(b, ClipImage::kConstantValues, 60000); }},
      {"span above 63", [&](std::vector<u8>& b, u32&) { put16(b, frames + 2, 64); }},
      {"do not follow", [&](std::vector<u8>& b, u32&) { put16(b, frames + 4, 70); }},
      {"block header outside", [&](std::vector<u8>& b, u32&) { put32(b, pointers + 4, 65000); }},
      {"block data outside", [&](std::vector<u8>& b, u32&) { put16(b, firstBlock + 2 * ClipImage::kKeySizes, 60000); }},
      {"keys too short", [&](std::vector<u8>& b, u32&) { put16(b, firstBlock + 2 * ClipImage::kKeySizes, 0); }},
      {"key masks too short", [&](std::vector<u8>& b, u32&) { put16(b, firstBlock + 2 * ClipImage::kMaskSizes, 1); }},
      {"next block header outside", [&](std::vector<u8>& b, u32&) { put16(b, firstBlock + 2 * ClipImage::kNextBlock, 65000); }},
      {"root rotation values too short", [&](std::vector<u8>& b, u32&) { b[firstBlock + 8] = 4; }},
  };
  for (const Case& c : cases) {
    std::vector<u8> image = good;
    u32 size = u32(image.size());
    c.corrupt(image, size);
    ImageBuffer buffer(image);
    LogCapture log;
    EXPECT_EQ(CreateCompressedClip(buffer.start, size, nullptr), nullptr) << c.reason;
    // Exactly one line: the first failed check must end the validation, with no further errors
    // following from it.
    ASSERT_EQ(log.lines.size(), 1u) << c.reason;
    EXPECT_NE(log.lines[0].find("ERROR"), std::string::npos) << log.lines[0];
    EXPECT_NE(log.lines[0].find(c.reason), std::string::npos) << log.lines[0];
  }
}
