/*
 * Tests the compiled form of an animation resource and its way through the resource system.
 * SampleParts compiles a sample clip into a control part and a data part, Load turns the two into
 * a resource, and Write turns a resource back into parts. The format tests compare those bytes, or
 * change words at computed offsets and expect the load to fail. The AnimHandles tests go through a
 * mounted pack instead, where names become handles and handles become loaded resources. Resource
 * types must be registered before a clip is compiled or loaded.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "anim/clip/compressed_clip.h"
#include "anim/clip/uncompressed_clip.h"
#include "anim/resource/anim_compression_params.h"
#include "anim/resource/anim_event_kinds.h"
#include "anim/resource/anim_resource.h"
#include "core/memory/memory.h"
#include "core/text/text_output_data_stream.h"
#include "object/reflection/object_text.h"
#include "object/stream/byte_stream.h"
#include "object/stream/endian_stream.h"
#include "platform/file_system.h"
#include "resource/files/mem_file.h"
#include "resource/handles/rs_handle.h"
#include "resource/instances/rs_loading.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/rs_type_descriptor.h"
#include "tests/anim/resource/anim_pack_fixture.h"
#include "tests/support/log_capture.h"
#include "tools/kwanim/anim_source.h"
#include "tools/kwpack/compile_reference_hooks.h"

namespace {

// The two parts of a sample clip's compiled file.
struct Parts {
  std::vector<u8> control;
  std::vector<u8> data;
};

// Compiles the clip and splits the packer's input: its extra bytes are the control part and its
// main bytes the data part. A compile error is recorded without stopping, so the parts may then be
// empty.
Parts SampleParts(const char* clip) {
  kwpack::PackInput input;
  std::string error;
  const std::string path = std::string(KW_DATA_FOLDER) + "/Characters/Vessa/" + clip + ".Anim~c";
  EXPECT_TRUE(kwpack::CompileSource(path, RsTypeOf<AnimResource>::Descriptor(), &input, &error)) << error;
  return Parts{input.extra, input.main};
}

// Loads the parts as the manager does: the data part in a block of its
// own with the spare bytes after it.
AnimResource* Load(const Parts& parts) {
  u8* block = static_cast<u8*>(MemAlloc(u32(parts.data.size()) + kAnimDataSpareBytes, 16, kMEMTAG_AnimData));
  // The guard avoids calling memcpy with the null pointer that an empty vector may return.
  if (!parts.data.empty()) std::memcpy(block, parts.data.data(), parts.data.size());
  std::memset(block + parts.data.size(), 0, kAnimDataSpareBytes);
  // The file's size is the real data size, while its capacity also covers the zeroed spare bytes.
  MemFile data("data", block, u32(parts.data.size()), u32(parts.data.size()) + kAnimDataSpareBytes, true, false);
  MemReader reader(parts.control.data(), s32(parts.control.size()));
  // The parts are read as little-endian, the order Write uses unless told otherwise.
  EndianStream control(reader, false);
  return LoadAnimResource(control, data, "test");
}

// Writes both parts through streams of the same byte order and copies them into vectors, so the
// result no longer depends on the arrays.
Parts Write(const AnimResource& resource, bool bigEndian = false) {
  Array<u8> control(kMEMTAG_AnimData);
  Array<u8> data(kMEMTAG_AnimData);
  ArrayWriter controlWriter(control);
  ArrayWriter dataWriter(data);
  EndianStream c(controlWriter, bigEndian);
  EndianStream d(dataWriter, bigEndian);
  EXPECT_TRUE(WriteAnimResource(resource, c, d));
  return Parts{std::vector<u8>(control.begin(), control.end()), std::vector<u8>(data.begin(), data.end())};
}

// Destroys the resource at the end of the scope, also when an ASSERT leaves the test early. It is
// the only owner, so it must not be copied: two destructors would then destroy the same resource.
struct Loaded {
  AnimResource* resource;
  explicit Loaded(AnimResource* r) : resource(r) {}
  ~Loaded() { DestroyAnimResource(resource); }
  AnimResource* operator->() const { return resource; }
};

// Copies the bytes instead of casting the pointer, because a word may start at an unaligned
// offset, such as 37 in the uncompressed clip. The value is taken in the machine's own byte order.
u32 WordAt(const std::vector<u8>& bytes, size_t at) {
  u32 v = 0;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

void PutWord(std::vector<u8>& bytes, size_t at, u32 v) { std::memcpy(bytes.data() + at, &v, 4); }

// The types have to be registered first, since SampleParts asks for the AnimResource descriptor.
class AnimResourceForm : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterResourceTypes();
    RegisterAnimResourceType();
  }
};

TEST_F(AnimResourceForm, TheSampleClipsLoadAndWriteBackToTheSameBytes) {
  // Without a resource table the walk's effect would read as no resource;
  // its name is kept as the tools keep it.
  kwpack::CompileReferenceHooks references;
  for (const char* clip : animtest::kVessaClips) {
    const Parts parts = SampleParts(clip);
    Loaded loaded(Load(parts));
    ASSERT_NE(loaded.resource, nullptr) << clip;
    EXPECT_EQ(loaded->dataSize, parts.data.size()) << clip;
    EXPECT_EQ(loaded->jointCount, 30u) << clip;
    // The last of the 30 entries is 29, its own index.
    EXPECT_EQ(loaded->GetJointTable()[29], 29u) << clip;
    EXPECT_EQ(loaded->clip->GetJointChannelCount(), 30) << clip;
    EXPECT_NEAR(loaded->playLength * loaded->inverseLength, 1.0f, 1e-6f) << clip;
    // Both parts must match byte for byte, so a field that the loader drops or the writer reorders
    // shows up here.
    const Parts again = Write(*loaded.resource);
    EXPECT_TRUE(again.control == parts.control) << clip;
    EXPECT_TRUE(again.data == parts.data) << clip;
  }
}

TEST_F(AnimResourceForm, EachClipCarriesItsKindWindowsRootMotionAndEvents) {
  struct Case {
    const char* clip;
    u32 kind;
    f32 length;
    u32 windows;
    u32 events;
    bool rootMotion;
  };
  // Only Idle has a loop window, and TPose is the one uncompressed clip, so both clip kinds are
  // covered.
  const Case cases[] = {
      {"Walk", SkeletalAnimation::kKind_Compressed, 1.0f, 0, 3, true},
      {"Run", SkeletalAnimation::kKind_Compressed, 0.7f, 0, 0, true},
      {"Idle", SkeletalAnimation::kKind_Compressed, 3.0f, 1, 0, false},
      {"Greet", SkeletalAnimation::kKind_Compressed, 2.0f, 0, 2, false},
      {"TPose", SkeletalAnimation::kKind_Uncompressed, 0.5f, 0, 0, false},
  };
  for (const Case& c : cases) {
    Loaded loaded(Load(SampleParts(c.clip)));
    ASSERT_NE(loaded.resource, nullptr) << c.clip;
    EXPECT_EQ(loaded->clip->GetKind(), c.kind) << c.clip;
    EXPECT_FLOAT_EQ(loaded->playLength, c.length) << c.clip;
    EXPECT_EQ(loaded->loopWindows.Count(), c.windows) << c.clip;
    EXPECT_EQ(loaded->events.Count(), c.events) << c.clip;
    EXPECT_EQ(loaded->clip->HasRootMotion(), c.rootMotion) << c.clip;
  }
  const Parts walkParts = SampleParts("Walk");
  Loaded walk(Load(walkParts));
  EXPECT_FLOAT_EQ(walk->rootMotion[2], 1.4f);
  ASSERT_EQ(walk->events.Count(), 3u);
  EXPECT_EQ(walk->events[1].Event->GetType(), AnimEvent_SpawnParticles::GetStaticType()) << "sparks";
  EXPECT_STREQ(walk->events[1].Event->JointName.Text(), "Hips");
  EXPECT_EQ(walk->events[2].Event->GetType(), AnimEvent_PlaySound::GetStaticType()) << "a footstep";
  EXPECT_FLOAT_EQ(walk->events[2].Time, 0.5f);
  // The effect is named in the compiled text as the source named it, for
  // the game to resolve when it loads the clip.
  const std::string control(walkParts.control.begin(), walkParts.control.end());
  // The name has to stay text in the control part; a handle stored there would mean nothing in
  // another run.
  EXPECT_NE(control.find("ParticleSystem=@Effects/Spark;"), std::string::npos);
  Loaded idle(Load(SampleParts("Idle")));
  EXPECT_FLOAT_EQ(idle->loopWindows[0].start, 0.5f);
  EXPECT_FLOAT_EQ(idle->loopWindows[0].end, 2.5f);
  Loaded greet(Load(SampleParts("Greet")));
  EXPECT_EQ(greet->events[0].Event->GetType(), AnimEvent_LoopWindow::GetStaticType());
  EXPECT_STREQ(greet->events[1].Event->JointName.Text(), "Head");
  Array<AnimEvent*> found(kMEMTAG_AnimRuntime);
  // The span from 0.6 to 0.8 holds Greet's first event and not its second, and the pointer found
  // is the resource's own event.
  greet->CollectEvents(found, 0.6f, 0.8f);
  ASSERT_EQ(found.Count(), 1u);
  EXPECT_EQ(found[0], greet->events[0].Event);
}

// Corrupt control parts: each fails the load with one ERROR line naming the
// resource and nothing left behind.
TEST_F(AnimResourceForm, AWrongKindTagOrCountFailsTheLoadWithAnErrorNamingIt) {
  const Parts idle = SampleParts("Idle");
  // Loading the untouched parts first shows that the failures below come from the changes made to
  // them.
  Loaded reference(Load(idle));
  ASSERT_NE(reference.resource, nullptr);
  // The tail: [kind 1] value J M tables (26) play values (7 words) windows
  // (4 + 8) events tag, text length, text, end tag.
  const size_t windowsAt = 4 + 8 + 2 + 30 + 28;
  const size_t eventTagAt = windowsAt + 4 + 8;
  ASSERT_EQ(WordAt(idle.control, eventTagAt), kAnimEventsTag);
  const size_t textLengthAt = eventTagAt + 4;
  // The end tag is found from the back, because the event text before it varies in length.
  const size_t endTagAt = idle.control.size() - 4;
  ASSERT_EQ(WordAt(idle.control, endTagAt), kAnimEndTag);
  struct Case {
    const char* what;
    size_t at;
    u32 word;
    size_t cut;  // bytes kept (0: all)
  };
  // Rows with a cut write 1 over the kind, which Idle already has, so only the missing bytes
  // matter. Keeping windowsAt - 3 = 69 bytes leaves one byte of the last play value, and windowsAt
  // + 6 = 78 leaves the window count and 2 bytes of the window. With a count of 2, the event tag
  // and text length would be taken as a second window, and the tag would then be looked for inside
  // the text.
  const Case cases[] = {
      {"a clip kind of 2", 0, 2, 0},
      {"a wrong event tag", eventTagAt, 0x76656E61, 0},
      {"a wrong end tag", endTagAt, 0, 0},
      {"more windows than bytes", windowsAt, 0x10000000, 0},
      {"a window count one too many", windowsAt, 2, 0},
      {"an event text past the end", textLengthAt, 0x7FFFFFF0, 0},
      {"a cut header", 0, 1, 10},
      {"a cut play value", 0, 1, windowsAt - 3},
      {"a cut window", 0, 1, windowsAt + 6},
      {"no end tag", 0, 1, endTagAt},
  };
  for (const Case& c : cases) {
    Parts broken = idle;
    // The word is written before the cut, while its offset is still inside the full control part.
    PutWord(broken.control, c.at, c.word);
    if (c.cut != 0) broken.control.resize(c.cut);
    LogCapture log;
    EXPECT_EQ(Load(broken), nullptr) << c.what;
    EXPECT_EQ(log.CountContaining("animation \"test\" not loaded"), 1) << c.what;
  }
}

TEST_F(AnimResourceForm, UncompressedKeyCountsBeyondTheBytesLeftFailTheLoad) {
  const Parts tpose = SampleParts("TPose");
  // The first joint track's rotation key count: kind, tag, three values,
  // track count, name (length + "Root\0"), value.
  const size_t countAt = 4 + 4 + 12 + 4 + 4 + 5 + 4;
  ASSERT_EQ(WordAt(tpose.control, countAt), 2u);  // the root's first and last frames
  Parts broken = tpose;
  // 0x00100000 is 1,048,576 keys, far more than the bytes that follow can hold, so the count has
  // to be checked against what is left.
  PutWord(broken.control, countAt, 0x00100000);
  LogCapture log;
  EXPECT_EQ(Load(broken), nullptr);
  EXPECT_EQ(log.CountContaining("animation \"test\" not loaded"), 1);
}

TEST_F(AnimResourceForm, AnEmptyOrMissingEventTextLoadsWithoutEvents) {
  Loaded idle(Load(SampleParts("Idle")));
  ASSERT_NE(idle.resource, nullptr);
  const Parts written = Write(*idle.resource);
  // This is offset 88 again, the text length after Idle's single window; the text itself starts at
  // 92.
  const size_t textLengthAt = 4 + 8 + 2 + 30 + 28 + 4 + 8 + 4;
  const u32 length = WordAt(written.control, textLengthAt);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(written.control.data() + textLengthAt + 4)), "[]");
  // The form is also the new length: 0 leaves no text bytes at all, and 1 leaves a lone
  // terminator. Both must read as no events, just as the written "[]" does.
  for (u32 form : {0u, 1u}) {
    Parts changed = written;
    // The old text goes out by its old length, which was read before the length word is
    // overwritten. What follows moves up, so the end tag still comes directly after the text.
    changed.control.erase(changed.control.begin() + long(textLengthAt + 4),
                          changed.control.begin() + long(textLengthAt + 4 + length));
    PutWord(changed.control, textLengthAt, form);
    if (form == 1) changed.control.insert(changed.control.begin() + long(textLengthAt + 4), u8(0));
    Loaded loaded(Load(changed));
    ASSERT_NE(loaded.resource, nullptr) << form;
    EXPECT_EQ(loaded->events.Count(), 0u) << form;
  }
}

TEST_F(AnimResourceForm, BigEndianOutputSwapsEveryWordButNotTheImage) {
  Loaded walk(Load(SampleParts("Walk")));
  ASSERT_NE(walk.resource, nullptr);
  const Parts little = Write(*walk.resource, false);
  const Parts big = Write(*walk.resource, true);
  // The data part is the same in both orders; only the control part's words are swapped.
  EXPECT_TRUE(big.data == little.data);
  ASSERT_EQ(big.control.size(), little.control.size());
  EXPECT_EQ(WordAt(big.control, 0), __builtin_bswap32(WordAt(little.control, 0)));
  // The value after the kind is swapped as one 8-byte number. Swapping it as two 4-byte words
  // would leave the halves in the wrong order.
  u64 value = 0, swapped = 0;
  std::memcpy(&value, little.control.data() + 4, 8);
  std::memcpy(&swapped, big.control.data() + 4, 8);
  EXPECT_EQ(swapped, __builtin_bswap64(value));
  const size_t playAt = 4 + 8 + 2 + 30;
  // Seven play values start at offset 44, and the eighth word, at 72, is the window count.
  for (size_t word = 0; word < 7 + 1; ++word)
    EXPECT_EQ(WordAt(big.control, playAt + 4 * word), __builtin_bswap32(WordAt(little.control, playAt + 4 * word)));
  EXPECT_EQ(WordAt(big.control, big.control.size() - 4), __builtin_bswap32(kAnimEndTag));
}

TEST_F(AnimResourceForm, TheManagerDescribesTheTypeAndCountsItsMemory) {
  const RsTypeDescriptor* type = RsTypeOf<AnimResource>::Descriptor();
  EXPECT_STREQ(type->TypeName, "AnimResource");
  EXPECT_STREQ(type->Extensions, "Anim");
  EXPECT_STREQ(type->Description, "Animation Resource");
  EXPECT_EQ(type->CategoryMask, 0x8u);
  EXPECT_EQ(type->Flags, 0x110u);

  AnimResource resource;
  // The 1144 bytes expected below are these 1000 data bytes and 144 more, so the size reported is
  // not the data part alone.
  resource.dataSize = 1000;
  resource.jointCount = 20;
  resource.loopWindows.PushBack({0, 1});
  EXPECT_EQ(type->Manager->GetMemorySize(&resource), 1144u);

  Array<RsLoadSegment> segments(kMEMTAG_RsrcSystem);
  type->Manager->LayoutSegments(nullptr, 100, segments);
  ASSERT_EQ(segments.Count(), 1u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(segments[0].base) % 16, 0u);
  // The capacity reported is the 100 bytes asked for, without the spare ones behind them.
  EXPECT_EQ(segments[0].capacity, 100u);
  // The 64 spare bytes after the part are the block's (the sanitizer would
  // catch a write past it).
  std::memset(segments[0].base, 0xAB, 164);
  type->Manager->FreeSegments(segments);
}

TEST_F(AnimResourceForm, CompressionParametersDefaultAndWriteTheirEnumsByName) {
  // The object is created through its type, as the reflection code would do it, so the defaults
  // checked are those a created object starts with.
  RTTIObject* object = AnimCompressionParams::GetStaticType()->CreateObject();
  ASSERT_NE(object, nullptr);
  auto* params = static_cast<AnimCompressionParams*>(object);
  EXPECT_EQ(params->GetType()->Parent, RsMungeParams::GetStaticType());
  EXPECT_EQ(params->GetStaticType()->MemTag, 41u);
  EXPECT_TRUE(params->Compression);
  EXPECT_EQ(params->CompressionType, kDelta);
  EXPECT_EQ(params->RotationCompression, kOptimal);
  EXPECT_EQ(params->ScaleCompression, kHalf);
  EXPECT_EQ(params->TranslationCompression, kOptimal);
  EXPECT_EQ(params->MorphCompression, kHalf);
  EXPECT_FLOAT_EQ(params->PositionTolerance, 0.001f);
  EXPECT_FLOAT_EQ(params->RotationTolerance, 0.0001f);
  EXPECT_FLOAT_EQ(params->ScaleTolerance, 0.001f);
  EXPECT_FLOAT_EQ(params->MinMorphDelta, 0.01f);
  EXPECT_FLOAT_EQ(params->RootMotionTolerance, 0.0001f);
  EXPECT_EQ(params->RestrictJoints.Count(), 0u);

  // The enums are registered before the object is written, since the checks below look for value
  // names and not numbers.
  RegisterAnimCompressionEnums();
  RegisterAnimQuantizationEnum();
  params->CompressionType = kPiecewise;
  params->RotationCompression = kSmallest3;
  TextOutputDataStream out;
  WriteObjectText(out, params);
  const std::string text = out.GetText();
  EXPECT_NE(text.find("CompressionType=kPiecewise;"), std::string::npos) << text;
  EXPECT_NE(text.find("RotationCompression=kSmallest3;"), std::string::npos) << text;
  delete params;
}

// --- Through the resource system ------------------------------------------

TEST(VessaClips, RegeneratingTheClipsGivesTheBytesKeptInTheDataFolder) {
  RegisterResourceTypes();
  RegisterAnimResourceType();
  // Each clip is built again in memory and compared with the file kept at the path that
  // BuildAnimFile returns, relative to the data folder. A change to the generator or its sources
  // therefore fails here until the kept files are renewed.
  for (const char* source : kwanim::kVessaClipSources) {
    std::string path;
    std::vector<u8> bytes;
    std::string error;
    ASSERT_TRUE(kwanim::BuildAnimFile(KW_DATA_FOLDER, source, &path, &bytes, &error)) << error;
    std::vector<u8> kept;
    plat::ReadWholeFile((std::string(KW_DATA_FOLDER) + "/" + path).c_str(), &kept);
    // A file that is missing or unreadable leaves the vector empty, and this reports it apart from
    // a difference in content.
    ASSERT_FALSE(kept.empty()) << path;
    EXPECT_TRUE(bytes == kept) << path << ": run kwanim on data/ again";
  }
}

class AnimHandles : public animtest::AnimPackTest {};

TEST_F(AnimHandles, NamesResolveAndGetLoadsAndWaits) {
  Mount("Anim.~p", SampleEntries());
  // An empty name and a null name both give the invalid handle -16, and fetching through an
  // invalid handle gives null.
  EXPECT_EQ(AnimResourceFromName("").Handle(), -16);
  EXPECT_EQ(AnimResourceFromName(nullptr).Handle(), -16);
  EXPECT_EQ(GetAnimResource(RsRef<AnimResource>()), nullptr);
  const RsRef<AnimResource> walk = AnimResourceFromName("Characters/Vessa/Walk");
  ASSERT_TRUE(walk.IsValid());
  // Finding a name only gives its row. The load happens in GetAnimResource, which returns when the
  // resource is there, and a second call gives the same object.
  EXPECT_FALSE(walk.IsLoaded());
  const AnimResource* resource = GetAnimResource(walk);
  ASSERT_NE(resource, nullptr);
  EXPECT_FLOAT_EQ(resource->playLength, 1.0f);
  EXPECT_EQ(GetAnimResource(walk), resource);
}

TEST_F(AnimHandles, RequestsQueueLoadsThatArriveWithoutWaiting) {
  Mount("Anim.~p", SampleEntries());
  const RsRef<AnimResource> run = AnimResourceFromName("Characters/Vessa/Run");
  ASSERT_TRUE(run.IsValid());
  RequestAnimResource(run, 0);
  // The request itself does not wait, so the test has to let the pending loads finish before it
  // looks at the row.
  table->WaitForAllPending(true, nullptr);
  EXPECT_NE(table->GetLoadedObject(run.Row()), nullptr);
  // Loaded and referenced: levels 0 and 1 ask for nothing more.
  run.AddRef();
  ASSERT_TRUE(run.IsLoaded());
  for (u32 level : {0u, 1u}) {
    RequestAnimResource(run, level);
    EXPECT_EQ(table->GetPendingCount(), 0u) << level;
  }
  // Gives back the reference taken above, so the count is balanced when the fixture tears the
  // table down.
  run.Release();
}

TEST_F(AnimHandles, AFileThatFailsToLoadGivesNoResource) {
  std::vector<kwpack::PackInput> entries = SampleEntries();
  // Walk is entry 0 because the entries follow the order of kVessaClips. On this little-endian
  // control part the first byte is the low byte of the kind, so the kind becomes 7.
  entries[0].extra[0] = 7;  // Walk's clip kind
  Mount("Anim.~p", entries);
  LogCapture log;
  EXPECT_EQ(GetAnimResource(AnimResourceFromName("Characters/Vessa/Walk")), nullptr);
  EXPECT_EQ(log.CountContaining("animation \"Characters/Vessa/Walk\" not loaded"), 1);
  // The other clips of the pack must still load; one bad resource does not spoil the rest.
  EXPECT_NE(GetAnimResource(AnimResourceFromName("Characters/Vessa/Run")), nullptr);
}

}  // namespace
