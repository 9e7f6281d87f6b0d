/*
 * Checks the keyframe clip that is stored uncompressed: track sampling, root motion, and the
 * stream format in both directions. FillClip puts data in every part of a clip, WriteBody turns it
 * into bytes and ReadBody builds a new clip from them, or returns null when the bytes are damaged.
 * The round trip is compared field by field and then byte by byte. The damage test depends on the
 * exact layout that FillClip produces, so a change to its first joint track moves the offsets used
 * there.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "anim/clip/uncompressed_clip.h"
#include "core/containers/array.h"
#include "object/reflection/object_kinds.h"
#include "object/reflection/rtti_object.h"
#include "object/reflection/typed_attribute.h"
#include "object/stream/byte_stream.h"
#include "object/stream/endian_stream.h"
#include "tests/anim/clip/clip_test_support.h"

namespace {

// A stand-in for the clip events: a reflected object with one attribute.
class ClipTestEvent : public AnimEvent {
public:
  static constexpr const char* kTypeName = "ClipTestEvent";
  static RTTIType* GetStaticType() {
    // The record joins the base type, a factory and the attribute list, so that an event can be
    // created and filled through reflection.
    return StaticTypeRecord<ClipTestEvent>(&AnimEvent::GetStaticType, &ClassFactory<ClipTestEvent>,
                                           &ClipTestEvent::GetAttributes, kMEMTAG_Object);
  }
  static Array<Attribute*>* GetAttributes() {
    return ClassAttributeList<ClipTestEvent, AnimEvent>([](Array<Attribute*>& list) {
      // Sound is reached through its offset in the object. It is the value that the round trip
      // expects back as 12.
      AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<s32>(KW_ATTRIBUTE_OFFSET(ClipTestEvent, Sound), "Sound"));
    });
  }
  // Runs after the AnimEvent constructor, so Type ends up naming this class and not the base.
  ClipTestEvent() { Type = GetStaticType(); }
  s32 Sound = 0;
};

std::vector<u8> WriteBody(const UncompressedSkeletalAnimation& clip) {
  Array<u8> bytes;
  ArrayWriter writer(bytes);
  EndianStream stream(writer, false);
  // Both stream parameters get the same stream, so the whole body lands in one byte array in the
  // order written.
  clip.Write(stream, stream);
  return std::vector<u8>(bytes.begin(), bytes.end());
}

// Reads the body after the kind word.
UncompressedSkeletalAnimation* ReadBody(const std::vector<u8>& body, size_t length) {
  // length counts the kind word as well and must be at least 4. A length below the body's size
  // makes the stream end early. The caller deletes the clip that comes back.
  MemReader reader(body.data() + 4, s32(length - 4));
  EndianStream stream(reader, false);
  return ReadUncompressedClip(stream);
}

// A key is x, y, z and then its time.
Array<VectorKey> VectorKeys(std::initializer_list<VectorKey> keys) {
  Array<VectorKey> out(kMEMTAG_AnimData);
  for (const VectorKey& k : keys) out.PushBack(k);
  return out;
}

void FillClip(UncompressedSkeletalAnimation& clip) {
  clip.duration = 2.0f;
  clip.secondValue = 0.25f;
  clip.thirdValue = 77;
  clip.jointTracks.SetCount(2, true);
  clip.jointTracks[0].name = Name::Intern("Hips");
  clip.jointTracks[0].value = 3.5f;
  clip.jointTracks[0].rotationKeys.PushBack({0, 0, 0, 1, 0});
  // Rotation keys are x, y, z, w and then the time: this one is a quarter turn about y at time 2.
  clip.jointTracks[0].rotationKeys.PushBack({0, 0.7071068f, 0, 0.7071068f, 2});
  clip.jointTracks[0].translationKeys = VectorKeys({{1, 2, 3, 0}, {4, 5, 6, 1}});
  clip.jointTracks[0].scaleKeys = VectorKeys({{1, 1, 1, 0.5f}});
  // 255 characters is the longest joint name that survives a round trip, and 259 the longest
  // linked resource below.
  clip.jointTracks[1].name = Name::Intern(std::string(255, 'j').c_str());
  clip.morphTracks.SetCount(1, true);
  clip.morphTracks[0].name = Name::Intern("Blink");
  clip.morphTracks[0].keys.PushBack({0.0f, 0.0f});
  clip.morphTracks[0].keys.PushBack({1.0f, 1.0f});
  clip.rootTrack.translationKeys = VectorKeys({{0, 0, 0, 0}, {0, 0, 3, 2}});
  auto* event = new ClipTestEvent();
  event->Sound = 12;
  clip.events.PushBack({0.5f, event});
  // An entry without an event has to come back as null and keep its place in the list.
  clip.events.PushBack({1.5f, nullptr});
  clip.pairs.PushBack({1, 2});
  clip.linkedResource = Name::Intern(std::string(259, 'r').c_str());
}

}  // namespace

TEST(UncompressedClip, TracksSampleByTheirFirstMatchingInterval) {
  const Array<VectorKey> three = VectorKeys({{0, 0, 0, 1}, {10, 0, 0, 2}, {20, 0, 0, 3}});
  const Array<VectorKey> one = VectorKeys({{7, 8, 9, 1}});
  const Array<VectorKey> none = VectorKeys({});
  struct Case {
    const Array<VectorKey>* keys;
    f32 t;
    f32 x;
  };
  // Intervals are tried in order, and a time outside all of them falls through to the last key,
  // even when it lies before the first. At 1.5 the value is halfway from 0 to 10, hence 5.
  const Case cases[] = {
      {&none, 1.0f, -1.0f},   // no key: the output is left alone
      {&one, 0.0f, 7.0f},     {&one, 5.0f, 7.0f},  // one key: everywhere
      {&three, 0.5f, 20.0f},  // before the first key: the last key
      {&three, 1.5f, 5.0f},   {&three, 2.0f, 10.0f},  // a shared key ends the earlier interval (u = 1)
      {&three, 2.5f, 15.0f},  {&three, 3.0f, 20.0f}, {&three, 9.0f, 20.0f},
  };
  for (const Case& c : cases) {
    // The -1 shows whether the sampler wrote to the output at all.
    vec4 v{-1, -1, -1, -1};
    SampleVectorTrack(*c.keys, c.t, v);
    EXPECT_FLOAT_EQ(v.x, c.x) << "t " << c.t;
  }
  Array<RotationKey> turns(kMEMTAG_AnimData);
  turns.PushBack({0, 0, 0, 1, 0});
  // Half a turn about y at time 1. Time -1 precedes both keys and so gives this last one; time 0.5
  // gives a quarter turn, whose y is sin(45 degrees) = sqrt(0.5).
  turns.PushBack({0, 1, 0, 0, 1});
  quat q;
  SampleRotationTrack(turns, -1.0f, q);
  EXPECT_EQ(q, quat(0, 1, 0, 0));
  SampleRotationTrack(turns, 0.5f, q);
  EXPECT_NEAR(q.y, std::sqrt(0.5f), 1e-6f);
}

TEST(UncompressedClip, OnlyRotationOrTranslationKeysOfTheRootGiveRootMotion) {
  UncompressedSkeletalAnimation clip;
  EXPECT_FALSE(clip.HasRootMotion());
  // Scale keys on the root do not count as motion.
  clip.rootTrack.scaleKeys = VectorKeys({{2, 2, 2, 0}});
  EXPECT_FALSE(clip.HasRootMotion());
  clip.rootTrack.translationKeys = VectorKeys({{0, 0, 1, 0}});
  EXPECT_TRUE(clip.HasRootMotion());
  AnimDataRegion region;
  // There is no data region to report for this kind of clip, unlike the compressed one, whose
  // region is copied into its sample jobs.
  EXPECT_FALSE(clip.GetDataRegion(region));
}

TEST(UncompressedClip, WritingAndReadingBackReproducesEverything) {
  ClipTestEvent::GetStaticType();
  UncompressedSkeletalAnimation clip;
  FillClip(clip);
  const std::vector<u8> body = WriteBody(clip);
  // Stops the test before the tag checks would read outside a body that is too small.
  ASSERT_GE(body.size(), 12u);
  // The kind word is four zero bytes, followed by the start tag; the end tag is the same four
  // letters reversed. The literal contains zeros, so the comparison needs an explicit length.
  EXPECT_EQ(std::memcmp(body.data(), "\0\0\0\0ascu", 8), 0);
  EXPECT_EQ(std::memcmp(body.data() + body.size() - 4, "ucsa", 4), 0);
  UncompressedSkeletalAnimation* back = ReadBody(body, body.size());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->duration, 2.0f);
  EXPECT_EQ(back->secondValue, 0.25f);
  EXPECT_EQ(back->thirdValue, 77u);
  ASSERT_EQ(back->jointTracks.Count(), 2u);
  EXPECT_STREQ(back->jointTracks[0].name.Text(), "Hips");
  EXPECT_EQ(back->jointTracks[0].value, 3.5f);
  EXPECT_EQ(back->jointTracks[0].rotationKeys.Count(), 2u);
  EXPECT_EQ(back->jointTracks[0].rotationKeys[1].y, 0.7071068f);
  EXPECT_EQ(back->jointTracks[0].translationKeys[1].z, 6.0f);
  EXPECT_EQ(back->jointTracks[0].scaleKeys.Count(), 1u);
  EXPECT_EQ(std::string(back->jointTracks[1].name.Text()), std::string(255, 'j'));
  EXPECT_STREQ(back->morphTracks[0].name.Text(), "Blink");
  EXPECT_EQ(back->morphTracks[0].keys[1].value, 1.0f);
  EXPECT_EQ(back->rootTrack.translationKeys[1].z, 3.0f);
  ASSERT_EQ(back->events.Count(), 2u);
  EXPECT_EQ(back->events[0].Time, 0.5f);
  ASSERT_NE(back->events[0].Event, nullptr);
  EXPECT_EQ(static_cast<ClipTestEvent*>(back->events[0].Event)->Sound, 12);
  EXPECT_EQ(back->events[1].Event, nullptr);
  ASSERT_EQ(back->pairs.Count(), 1u);
  EXPECT_EQ(back->pairs[0].second, 2u);
  EXPECT_EQ(std::string(back->linkedResource.Text()), std::string(259, 'r'));
  // Writing the copy again also covers what was not compared above, such as the remaining keys and
  // the first half of the pair.
  EXPECT_EQ(WriteBody(*back), body);
  delete back;
}

TEST(UncompressedClip, LongNamesAreCutToTheirBuffers) {
  UncompressedSkeletalAnimation clip;
  clip.jointTracks.SetCount(1, true);
  clip.jointTracks[0].name = Name::Intern(std::string(300, 'a').c_str());
  clip.linkedResource = Name::Intern(std::string(300, 'b').c_str());
  const std::vector<u8> body = WriteBody(clip);
  UncompressedSkeletalAnimation* back = ReadBody(body, body.size());
  ASSERT_NE(back, nullptr);
  // The limits leave room for a terminating zero in buffers of 256 and 260 bytes.
  EXPECT_EQ(std::strlen(back->jointTracks[0].name.Text()), 255u);
  EXPECT_EQ(std::strlen(back->linkedResource.Text()), 259u);
  delete back;
}

TEST(UncompressedClip, ShortOrMisTaggedBodiesFailTheClip) {
  ClipTestEvent::GetStaticType();
  UncompressedSkeletalAnimation clip;
  FillClip(clip);
  const std::vector<u8> body = WriteBody(clip);
  // Every cut short of the whole body fails.
  for (size_t length = 4; length < body.size(); ++length) EXPECT_EQ(ReadBody(body, length), nullptr) << length;
  struct Case {
    size_t at;
    u32 value;
    const char* what;
  };
  // Offset 20 holds the joint track count, 24 the length of the first name, 28 the five bytes of
  // "Hips" with its terminator, 33 the track's value and 37 its rotation key count. At five 4-byte
  // values per key, 0x40000000 keys make 5 * 2^32 bytes, which wraps to 0 in 32 bits. The name
  // length 0xFFFFFFF0 would be -16 as a signed number. Size checks have to hold against both.
  const Case cases[] = {{4, 0x12345678, "start tag"},
                        {body.size() - 4, 0, "end tag"},
                        {20, 0x7FFFFFFF, "joint track count beyond the bytes"},
                        {20 + 4 + 4 + 5 + 4, 0x40000000, "key count beyond the bytes"},
                        {24, 0xFFFFFFF0, "name longer than the bytes"}};
  for (const Case& c : cases) {
    std::vector<u8> bad = body;
    // Offset 37 is not aligned for a u32, so the value is copied bytewise.
    std::memcpy(bad.data() + c.at, &c.value, 4);
    EXPECT_EQ(ReadBody(bad, bad.size()), nullptr) << c.what;
  }
}

TEST(UncompressedClip, PoseAndMorphSamplingStopAtTheClipsChannels) {
  UncompressedSkeletalAnimation clip;
  FillClip(clip);
  JointTransform pose[3];
  // The clip has two joint tracks, so the third entry must keep its 9s although three joints are
  // requested.
  pose[2].translation = {9, 9, 9, 9};
  clip.SamplePose(pose, 0.5f, 3);
  // Halfway between x = 1 at time 0 and x = 4 at time 1.
  EXPECT_FLOAT_EQ(pose[0].translation.x, 2.5f);
  EXPECT_EQ(pose[2].translation.x, 9.0f);
  f32 weights[2] = {-1, -1};
  clip.SampleMorphWeights(weights, 0.5f, 2);
  EXPECT_FLOAT_EQ(weights[0], 0.5f);
  EXPECT_EQ(weights[1], -1.0f);
  JointTransform delta;
  // One loop from time 0 to time 1 runs to the end at 2 s, which moves z by 3, and then from the
  // start to 1 s for another 1.5, making 4.5.
  clip.GetRootMotionDelta(delta, 0.0f, 1.0f, 1);
  EXPECT_FLOAT_EQ(delta.translation.z, 4.5f);
}
