// Placed-object data: its stored form, the reader's limits on outside
// bytes, and what the manager reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/containers/array.h"
#include "core/memory/memory.h"
#include "object/prototype/prototype.h"
#include "object/prototype/prototype_parser.h"
#include "object/prototype/rtti_prototype.h"
#include "physics/collision_shape.h"
#include "resource/bundles/pointer_context.h"
#include "resource/bundles/rs_bundle.h"
#include "resource/names/rs_cache_helper.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_output_order.h"
#include "tests/support/log_capture.h"
#include "tests/support/out_of_memory_fixture.h"
#include "world/objects/object_data.h"

namespace {

using ObjdBytes = std::vector<u8>;

// Lets a unique_ptr release the object through DestroyObjectData, also when a failed ASSERT leaves
// the test early.
struct ObjdDeleter {
  void operator()(ObjectData* data) const { DestroyObjectData(data); }
};
using ObjdPtr = std::unique_ptr<ObjectData, ObjdDeleter>;

// Uses EXPECT_TRUE because an ASSERT cannot leave a function that returns a value. After a failed
// write the test is marked failed but goes on with whatever bytes were produced.
ObjdBytes ObjdWrite(const ObjectData& data) {
  RsCacheHelper references(-16);
  Array<u8> out(kMEMTAG_Level);
  EXPECT_TRUE(WriteObjectDataToBytes(data, references, out));
  return ObjdBytes(out.begin(), out.end());
}

// A failed load comes back as an empty pointer, so tests can compare the result with nullptr
// directly.
ObjdPtr ObjdLoad(const ObjdBytes& bytes) {
  RsCacheHelper references(-16);
  return ObjdPtr(LoadObjectDataFromMemory(bytes.data(), u32(bytes.size()), references));
}

// Puts the word together byte by byte, low byte first, so it works at unaligned offsets and on a
// host of either byte order. The caller must make sure that four bytes remain from the offset.
u32 ObjdWordAt(const ObjdBytes& bytes, size_t at) {
  return u32(bytes[at]) | (u32(bytes[at + 1]) << 8) | (u32(bytes[at + 2]) << 16) | (u32(bytes[at + 3]) << 24);
}

// Looks at every byte offset, not only multiples of four, because strings and byte fields can
// shift later records off alignment. Input shorter than four bytes gives 0, as the bound adds to i
// and does not subtract from the size.
int ObjdCountWord(const ObjdBytes& bytes, u32 word) {
  int n = 0;
  for (size_t i = 0; i + 4 <= bytes.size(); ++i) n += ObjdWordAt(bytes, i) == word;
  return n;
}

// Derives position and flags from the id so that records of different kinds can be told apart
// after loading. The mask drops bit 2: id 11 keeps flags 11, while id 21 (binary 10101) becomes 17
// (10001).
PlacementHeader ObjdHeader(u32 id) {
  PlacementHeader h;
  h.position[0] = f32(id);
  h.position[1] = 2.5f;
  h.position[2] = -3.0f;
  h.rotation[1] = 0.5f;
  h.scale = 1.25f;
  h.placementId = id;
  h.flags = id & 0x1B;
  return h;
}

// AddDefault returns the index of the new record, which is then filled in place. The name is
// interned with kNAME_Copy because callers pass temporary strings whose characters are gone after
// the call.
void ObjdAddSound(ObjectData& data, u32 id, const std::string& cue) {
  const u32 at = data.sounds.AddDefault(1);
  data.sounds[at].header = ObjdHeader(id);
  data.sounds[at].cue = Name::Intern(cue.c_str(), u32(cue.size()), kNAME_Copy);
}

// One placement of every kind, with values that differ field by field.
ObjdPtr ObjdPopulated() {
  ObjdPtr data(CreateObjectData());
  data->headerVector[0] = 7;
  data->headerVector[2] = -1;
  // The prototype list holds pointers where the other lists hold records by value. Each record
  // therefore needs its own MemAlloc block and placement new, and once pushed it belongs to the
  // object data.
  auto* proto = static_cast<PrototypePlacement*>(MemAlloc(sizeof(PrototypePlacement), 16, kMEMTAG_Level));
  new (proto) PrototypePlacement();
  proto->header = ObjdHeader(11);
  proto->name = Name::Intern("Gate_01");
  data->prototypes.PushBack(proto);

  MeshPlacement mesh;
  mesh.header = ObjdHeader(21);
  mesh.value = 0x12345678;
  data->meshes[4].PushBack(mesh);
  TreePlacement tree;
  tree.header = ObjdHeader(22);
  tree.wind.LeafFlutter = 2.75f;
  tree.wind.LeafBendRange[0] = -0.5f;
  // Section 13 is the last of the 14, so a loop that stops one section short loses this tree and
  // the bounds below.
  data->trees[13].PushBack(tree);
  data->bounds[13].minimum[0] = -9;
  data->bounds[13].maximum[2] = 9;

  OccluderPlacement occluder;
  occluder.header = ObjdHeader(31);
  occluder.matrix[12] = 5;
  occluder.halfExtents[1] = 4;
  data->occluders.PushBack(occluder);
  EffectPlacement effect;
  effect.header = ObjdHeader(41);
  effect.visualType = 9;
  data->effects.PushBack(effect);
  LightPlacement light;
  light.header = ObjdHeader(51);
  light.Position[0] = 1;
  light.Color[1] = 0.5f;
  light.Brightness = 2;
  light.FlickerRate = 3;
  light.FlickerScale = 4;
  light.AllowSubtractiveBlend = 1;
  light.AffectStaticOnly = 0;
  light.InnerColor[2] = 0.25f;
  light.InnerBrightness = 5;
  light.InnerRadius = 6;
  light.OuterRadius = 7;
  light.ProjectionVector[1] = -1;
  light.UpVector[2] = 1;
  light.Diameter = 8;
  light.FarDistance = 9;
  light.NearDistance = 10;
  light.FieldOfView = 11;
  data->lights.PushBack(light);
  ObjdAddSound(*data, 61, "Amb_Crickets");
  const u32 at = data->navMeshes.AddDefault(1);
  data->navMeshes[at].header = ObjdHeader(71);
  return data;
}

}  // namespace

// An empty list still writes its tag and a zero count, 8 bytes. The size checked below is
// therefore 28 bytes up to the end of the prototype list, 14 * 40 = 560 for the sections, 40 for
// the five lists and 8 for the end: 636.
TEST(ObjectData, EmptyObjectHoldsEveryChunkAndLoadsEmpty) {
  ObjdPtr empty(CreateObjectData());
  const ObjdBytes bytes = ObjdWrite(*empty);
  // The version word 1, then the opening tag with its low byte first. The closing tag checked
  // below is the same four bytes in reverse.
  const ObjdBytes begin = {0x01, 0, 0, 0, 0x64, 0x6A, 0x62, 0x6F};
  ASSERT_GE(bytes.size(), 12u);
  EXPECT_EQ(ObjdBytes(bytes.begin(), bytes.begin() + 8), begin);
  EXPECT_EQ(ObjdBytes(bytes.end() - 4, bytes.end()), (ObjdBytes{0x6F, 0x62, 0x6A, 0x64}));
  // Version, tag, vector, prototypes; 14 sections of two lists and two
  // bound vectors; five lists; the null collision reference; the end.
  EXPECT_EQ(bytes.size(), 4u + 4 + 12 + 8 + 14 * (8 + 8 + 24) + 5 * 8 + 4 + 4);
  EXPECT_EQ(ObjdCountWord(bytes, kOBJD_Meshes), 14);
  EXPECT_EQ(ObjdCountWord(bytes, kOBJD_Trees), 14);
  for (u32 tag : {kOBJD_Occluders, kOBJD_Effects, kOBJD_Lights, kOBJD_Sounds, kOBJD_NavMeshes})
    EXPECT_EQ(ObjdCountWord(bytes, tag), 1) << std::hex << tag;

  ObjdPtr loaded = ObjdLoad(bytes);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->PlacementCount(), 0u);
  EXPECT_FALSE(loaded->collision.IsValid());
}

TEST(ObjectData, EveryKindOfPlacementSurvivesAWriteAndARead) {
  ObjdPtr data = ObjdPopulated();
  const ObjdBytes bytes = ObjdWrite(*data);
  ObjdPtr loaded = ObjdLoad(bytes);
  ASSERT_NE(loaded, nullptr);
  // Writing the loaded object again catches any stored value the reader dropped. The field checks
  // below are still needed, since bytes can match even when reader and writer share the same
  // mistake.
  EXPECT_EQ(ObjdWrite(*loaded), bytes);

  ASSERT_EQ(loaded->prototypes.Count(), 1u);
  EXPECT_STREQ(loaded->prototypes[0]->name.Text(), "Gate_01");
  EXPECT_EQ(loaded->prototypes[0]->prototype, nullptr);
  EXPECT_EQ(loaded->prototypes[0]->header.placementId, 11u);
  ASSERT_EQ(loaded->meshes[4].Count(), 1u);
  EXPECT_EQ(loaded->meshes[4][0].value, 0x12345678u);
  EXPECT_EQ(loaded->meshes[4][0].header.scale, 1.25f);
  ASSERT_EQ(loaded->trees[13].Count(), 1u);
  EXPECT_EQ(loaded->trees[13][0].wind.LeafFlutter, 2.75f);
  EXPECT_EQ(loaded->trees[13][0].wind.LeafBendRange[0], -0.5f);
  // ObjdPopulated never sets this field, so the default value has to come through the round trip
  // too.
  EXPECT_EQ(loaded->trees[13][0].wind.BranchWindResponseMag, 0.3f);
  EXPECT_EQ(loaded->bounds[13].maximum[2], 9.0f);
  EXPECT_EQ(loaded->occluders[0].matrix[12], 5.0f);
  EXPECT_EQ(loaded->effects[0].visualType, 9);
  const LightPlacement& light = loaded->lights[0];
  // The projection vector, diameter and field of view were all filled in, yet the light does not
  // count as projected; its texture reference was left null.
  EXPECT_FALSE(light.IsProjected());
  EXPECT_EQ(light.AllowSubtractiveBlend, 1);
  EXPECT_EQ(light.OuterRadius, 7.0f);
  EXPECT_EQ(light.FieldOfView, 11.0f);
  EXPECT_STREQ(loaded->sounds[0].cue.Text(), "Amb_Crickets");
  EXPECT_EQ(loaded->sounds[0].reserved, -1);
  EXPECT_FALSE(loaded->navMeshes[0].navMesh.IsValid());
}

TEST(ObjectData, LightRecordIsStoredInItsFileOrder) {
  ObjdPtr data(CreateObjectData());
  LightPlacement light;
  light.header = ObjdHeader(1);
  light.Position[0] = 101;
  light.Color[0] = 102;
  light.Brightness = 103;
  light.AllowSubtractiveBlend = 0xAA;
  light.AffectStaticOnly = 0xBB;
  light.InnerColor[0] = 104;
  light.FieldOfView = 105;
  light.ShadowAttenuation = 999;  // not stored
  data->lights.PushBack(light);
  const ObjdBytes bytes = ObjdWrite(*data);
  size_t at = 0;
  while (ObjdWordAt(bytes, at) != kOBJD_Lights) ++at;
  at += 8 + 40 + 4;  // tag, count, header, null texture reference
  // Reads a stored float at an offset from the light's position. The bits are copied with memcpy
  // because the value may lie at an unaligned offset.
  auto f = [&](size_t offset) {
    f32 v;
    const u32 w = ObjdWordAt(bytes, at + offset);
    std::memcpy(&v, &w, 4);
    return v;
  };
  EXPECT_EQ(f(0), 101.0f);
  EXPECT_EQ(f(12), 102.0f);
  EXPECT_EQ(f(24), 103.0f);
  EXPECT_EQ(bytes[at + 36], 0xAA);
  EXPECT_EQ(bytes[at + 37], 0xBB);
  // The two one-byte flags at 36 and 37 have no padding after them, so the floats that follow
  // start at 38.
  EXPECT_EQ(f(38), 104.0f);
  EXPECT_EQ(f(38 + 12 + 12 + 24 + 12), 105.0f);
  // FieldOfView at 98 is the last stored value, so the record ends at 102. After it come only two
  // empty lists, the null collision reference and the closing tag: 16 + 4 + 4 = 24 bytes.
  EXPECT_EQ(at + 38 + 12 + 12 + 24 + 16, bytes.size() - 2 * 8 - 4 - 4);
  EXPECT_EQ(ObjdCountWord(bytes, 0x4479C000u), 0);  // 999.0f
}

TEST(ObjectData, VersionZeroRecordsCarryTwoBytesMoreAndLoadTheSame) {
  ObjdPtr data(CreateObjectData());
  MeshPlacement mesh;
  mesh.header = ObjdHeader(5);
  data->meshes[0].PushBack(mesh);
  TreePlacement tree;
  tree.header = ObjdHeader(6);
  data->trees[0].PushBack(tree);
  const ObjdBytes v1 = ObjdWrite(*data);

  // Mesh record at 36, tree record at 92; the extra bytes follow each
  // record's (null) mesh-set reference.
  ObjdBytes v0 = v1;
  // The tree bytes go in first because inserting at the mesh record moves everything after it by
  // two, which would make the offset 92 wrong. Both land 44 bytes into their record, after the
  // 40-byte header and the 4-byte reference.
  v0.insert(v0.begin() + 92 + 44, {0xEE, 0xEE});
  v0.insert(v0.begin() + 36 + 44, {0xEE, 0xEE});
  v0[0] = 0;
  ObjdPtr loaded = ObjdLoad(v0);
  ASSERT_NE(loaded, nullptr);
  // Equal bytes show that the two extra bytes were skipped and not taken as part of the value
  // after them, and that an old file is written back as version 1.
  EXPECT_EQ(ObjdWrite(*loaded), v1);
}

// Each case spoils one thing in a file that otherwise loads, so a null result can be put down to
// that one change.
TEST(ObjectData, MalformedFilesYieldNoObject) {
  const ObjdBytes good = ObjdWrite(*ObjdPopulated());
  struct Case {
    const char* what;
    ObjdBytes bytes;
  };
  std::vector<Case> cases;
  ObjdBytes v2 = good;
  v2[0] = 2;
  cases.push_back({"version 2", v2});
  cases.push_back({"no closing tag", ObjdBytes(good.begin(), good.end() - 4)});
  ObjdBytes wrongClose = good;
  wrongClose.back() ^= 1;
  cases.push_back({"wrong closing tag", wrongClose});
  ObjdBytes wrongOpen = good;
  wrongOpen[4] ^= 1;
  cases.push_back({"wrong opening tag", wrongOpen});
  // A prototype count far beyond the bytes that follow.
  ObjdBytes hugeCount = good;
  // The prototype count starts at 24, after the version, opening tag, 12-byte vector and list tag.
  // Low byte first, these four bytes make 0x0FFFFFFF, about 268 million records.
  hugeCount[24] = 0xFF;
  hugeCount[25] = 0xFF;
  hugeCount[26] = 0xFF;
  hugeCount[27] = 0x0F;
  cases.push_back({"huge count", hugeCount});
  LogCapture quiet;
  for (const Case& c : cases) EXPECT_EQ(ObjdLoad(c.bytes), nullptr) << c.what;
}

TEST(ObjectData, EveryTruncationOfAFileFailsToLoad) {
  const ObjdBytes good = ObjdWrite(*ObjdPopulated());
  LogCapture quiet;
  // Covers every proper prefix, so the cut falls inside each field at some point. At n = 0 the
  // loader gets length 0 and a data pointer that may be null.
  for (size_t n = 0; n < good.size(); ++n)
    EXPECT_EQ(ObjdLoad(ObjdBytes(good.begin(), good.begin() + n)), nullptr) << n << " bytes";
}

TEST(ObjectData, LongStringsAreCutToTheirBufferAndTheNextRecordsStillLoad) {
  struct Case {
    size_t length;
    size_t kept;
  };
  // The buffer has 256 bytes including the terminator: 255 characters fit whole and 256 lose one.
  // For 1,000 characters the reader must still move past all 1,001 stored bytes, or the "After"
  // record would be read from the middle of the string.
  const Case cases[] = {{0, 0}, {1, 1}, {255, 255}, {256, 255}, {1000, 255}};
  for (const Case& c : cases) {
    ObjdPtr data(CreateObjectData());
    ObjdAddSound(*data, 1, std::string(c.length, 's'));
    ObjdAddSound(*data, 2, "After");
    ObjdPtr loaded = ObjdLoad(ObjdWrite(*data));
    ASSERT_NE(loaded, nullptr) << c.length;
    ASSERT_EQ(loaded->sounds.Count(), 2u);
    EXPECT_EQ(std::string(loaded->sounds[0].cue.Text()), std::string(c.kept, 's')) << c.length;
    EXPECT_STREQ(loaded->sounds[1].cue.Text(), "After");
    EXPECT_EQ(loaded->sounds[1].header.placementId, 2u);
  }

  // A prototype placement's name keeps 2,047 characters.
  ObjdPtr data(CreateObjectData());
  for (const std::string& name : {std::string(3000, 'n'), std::string("Next")}) {
    auto* proto = static_cast<PrototypePlacement*>(MemAlloc(sizeof(PrototypePlacement), 16, kMEMTAG_Level));
    new (proto) PrototypePlacement();
    proto->name = Name::Intern(name.c_str(), u32(name.size()), kNAME_Copy);
    data->prototypes.PushBack(proto);
  }
  ObjdPtr loaded = ObjdLoad(ObjdWrite(*data));
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(std::strlen(loaded->prototypes[0]->name.Text()), 2047u);
  EXPECT_STREQ(loaded->prototypes[1]->name.Text(), "Next");
}

TEST(ObjectData, ZeroLengthNameStringGivesTheEmptyName) {
  ObjdPtr data(CreateObjectData());
  ObjdAddSound(*data, 1, "");
  ObjdBytes bytes = ObjdWrite(*data);
  // The writer stores the empty Name as the one-byte string; a file may
  // hold the bare length 0 instead.
  size_t at = 0;
  while (ObjdWordAt(bytes, at) != kOBJD_Sounds) ++at;
  // Steps over the list tag, the count and the 40-byte header to the length word of the cue.
  at += 8 + 40;
  ASSERT_EQ(ObjdWordAt(bytes, at), 1u);
  // Clearing the low byte turns the length 1 into 0, as the other three bytes are already zero.
  // The single string byte behind the length word must then go as well, or everything after it
  // would be read one byte off.
  bytes[at] = 0;
  bytes.erase(bytes.begin() + at + 4);
  ObjdPtr loaded = ObjdLoad(bytes);
  ASSERT_NE(loaded, nullptr);
  EXPECT_TRUE(loaded->sounds[0].cue.IsEmpty());
}

TEST(ObjectData, PrototypesTravelAsTextAndAMissingOneAsTheEndMark) {
  RegisterBuiltinPrototypes();
  Array<RTTIPrototype*> defined(kMEMTAG_Level);
  const char* text = "Prototype ObjdTestLamp { }\n";
  ParsePrototypeText(text, u32(std::strlen(text)), defined, true, "objd_test");
  RTTIPrototype* lamp = FindPrototypeByName("ObjdTestLamp");
  ASSERT_NE(lamp, nullptr);

  ObjdPtr data(CreateObjectData());
  // The cast gives both list entries the same type, without which the loop's braced list could not
  // be deduced.
  for (RTTIPrototype* prototype : {lamp, static_cast<RTTIPrototype*>(nullptr)}) {
    auto* proto = static_cast<PrototypePlacement*>(MemAlloc(sizeof(PrototypePlacement), 16, kMEMTAG_Level));
    new (proto) PrototypePlacement();
    proto->header.flags = 0;
    proto->prototype = prototype;
    // The placement holds a counted reference of its own, which must be taken here because the
    // pointer is assigned directly.
    if (prototype != nullptr) prototype->AddRef();
    data->prototypes.PushBack(proto);
  }
  const ObjdBytes bytes = ObjdWrite(*data);
  // A null prototype is stored as a string like any other: length 2, then ";" and its terminator.
  const ObjdBytes endMark = {2, 0, 0, 0, ';', 0};
  EXPECT_NE(std::search(bytes.begin(), bytes.end(), endMark.begin(), endMark.end()), bytes.end());
  ObjdPtr loaded = ObjdLoad(bytes);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->prototypes[0]->prototype, lamp);
  EXPECT_EQ(loaded->prototypes[1]->prototype, nullptr);
  EXPECT_EQ(loaded->prototypes[0]->header.flags, 0u);  // the file's, not the default 2
  // Both objects go first so that their placements drop their references while the lamp is still
  // registered. Only then is it unregistered and the parser's references in the defined array
  // released.
  loaded.reset();
  data.reset();
  UnregisterPrototypeType(lamp);
  for (RTTIPrototype* p : defined) p->Release();
}

TEST(ObjectData, APlacementNamingAnUnknownPrototypeIsReportedOnce) {
  RegisterBuiltinPrototypes();
  Array<RTTIPrototype*> defined(kMEMTAG_Level);
  const char* text = "Prototype ObjdTestGoneLamp { }\n";
  ParsePrototypeText(text, u32(std::strlen(text)), defined, true, "objd_test");
  RTTIPrototype* lamp = FindPrototypeByName("ObjdTestGoneLamp");
  ASSERT_NE(lamp, nullptr);
  ObjdPtr data(CreateObjectData());
  auto* proto = static_cast<PrototypePlacement*>(MemAlloc(sizeof(PrototypePlacement), 16, kMEMTAG_Level));
  new (proto) PrototypePlacement();
  proto->name = Name::Intern("Porch_Lamp");
  proto->header.placementId = 77;
  proto->prototype = lamp;
  lamp->AddRef();
  data->prototypes.PushBack(proto);
  // The bytes are taken while the prototype is still registered, so they carry its name.
  // Unregistering it before the load is what makes that name unknown.
  const ObjdBytes bytes = ObjdWrite(*data);
  data.reset();
  UnregisterPrototypeType(lamp);
  for (RTTIPrototype* p : defined) p->Release();

  LogCapture log;
  ObjdPtr loaded = ObjdLoad(bytes);
  // An unknown prototype does not fail the load: the placement stays, with a null prototype.
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->prototypes[0]->prototype, nullptr);
  // The first count makes sure that no second message is logged for the same problem; the next one
  // checks that the message names the placement, its id and the prototype.
  EXPECT_EQ(log.CountContaining("unknown prototype"), 1);
  EXPECT_EQ(log.CountContaining("placement Porch_Lamp (id 77) names the unknown prototype ObjdTestGoneLamp"), 1);
}

TEST(ObjectData, PrototypeTextLongerThanItsBufferIsParsedOnlyAsFarAsItHolds) {
  ObjdPtr data(CreateObjectData());
  auto* proto = static_cast<PrototypePlacement*>(MemAlloc(sizeof(PrototypePlacement), 16, kMEMTAG_Level));
  new (proto) PrototypePlacement();
  data->prototypes.PushBack(proto);
  ObjdBytes bytes = ObjdWrite(*data);
  // Replace the ";" text (length 2 at offset 28 + 40 + 8) by 3,000 bytes.
  const size_t at = 28 + 40 + 5;
  // Offset 73 is the 28 bytes through the prototype count, the 40-byte header, and 5 bytes for the
  // empty name: a length word and one byte. This check stops the test if that layout changes.
  ASSERT_EQ(ObjdWordAt(bytes, at), 2u);
  std::string longText = "Prototype : Missing { " + std::string(2990, ' ') + "}";
  // The text is 3,013 characters before this, so the cut to 2,999 also removes the closing brace.
  // With its terminator the stored length becomes 3,000.
  longText.resize(2999);
  ObjdBytes replaced(bytes.begin(), bytes.begin() + at);
  const u32 n = u32(longText.size() + 1);
  for (int i = 0; i < 4; ++i) replaced.push_back(u8(n >> (8 * i)));
  replaced.insert(replaced.end(), longText.begin(), longText.end());
  replaced.push_back(0);
  // Skips the six bytes being replaced, the old length word and the two bytes of ";", and keeps
  // the rest of the file. The load succeeds only if the reader passes over all 3,000 bytes, not
  // just the part it keeps.
  replaced.insert(replaced.end(), bytes.begin() + at + 6, bytes.end());
  LogCapture log;
  ObjdPtr loaded = ObjdLoad(replaced);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(log.CountContaining("was cut to 2047"), 1);
}

TEST(ObjectData, BigEndianOutputSwapsEveryWord) {
  ObjdPtr empty(CreateObjectData());
  const ObjdBytes little = ObjdWrite(*empty);
  // The byte order is a global setting, so it is put back right after the write. No ASSERT stands
  // between the two calls, as leaving early would change the output of later tests.
  Rs_SetBigEndianOutput(true);
  const ObjdBytes big = ObjdWrite(*empty);
  Rs_SetBigEndianOutput(false);
  ASSERT_EQ(big.size(), little.size());
  EXPECT_EQ(ObjdBytes(big.begin(), big.begin() + 8), (ObjdBytes{0, 0, 0, 1, 0x6F, 0x62, 0x6A, 0x64}));
  // Comparing in steps of four works because the empty object consists of whole words only;
  // strings and one-byte light flags are not swapped this way.
  for (size_t i = 0; i < little.size(); i += 4)
    for (size_t k = 0; k < 4; ++k) ASSERT_EQ(big[i + k], little[i + 3 - k]) << i;
}

TEST(ObjectData, ReportedSizeGrowsByOneRecordPerPlacementOfEveryKind) {
  ObjdPtr data(CreateObjectData());
  struct Case {
    const char* kind;
    void (*add)(ObjectData&);
    u32 recordSize;
  };
  const Case cases[] = {
      {"prototype",
       [](ObjectData& d) {
         auto* p = static_cast<PrototypePlacement*>(MemAlloc(sizeof(PrototypePlacement), 16, kMEMTAG_Level));
         d.prototypes.PushBack(new (p) PrototypePlacement());
       },
       sizeof(PrototypePlacement)},
      {"mesh", [](ObjectData& d) { d.meshes[3].AddDefault(1); }, sizeof(MeshPlacement)},
      {"tree", [](ObjectData& d) { d.trees[0].AddDefault(1); }, sizeof(TreePlacement)},
      {"occluder", [](ObjectData& d) { d.occluders.AddDefault(1); }, sizeof(OccluderPlacement)},
      {"effect", [](ObjectData& d) { d.effects.AddDefault(1); }, sizeof(EffectPlacement)},
      {"light", [](ObjectData& d) { d.lights.AddDefault(1); }, sizeof(LightPlacement)},
      {"sound", [](ObjectData& d) { d.sounds.AddDefault(1); }, sizeof(SoundPlacement)},
      {"nav mesh", [](ObjectData& d) { d.navMeshes.AddDefault(1); }, sizeof(NavMeshPlacement)},
  };
  ObjectDataRsManager manager;
  // All kinds are added to the same object, so each size is compared with the one just before it.
  // Growth must be exactly one record in memory: neither spare list capacity nor the pointer slot
  // of a prototype may be counted.
  for (const Case& c : cases) {
    const u32 before = manager.GetMemorySize(data.get());
    c.add(*data);
    EXPECT_EQ(manager.GetMemorySize(data.get()), before + c.recordSize) << c.kind;
  }
}

TEST(ObjectData, NewRecordsStartWithTheirDefaults) {
  const PrototypePlacement proto;
  EXPECT_EQ(proto.header.flags, 2u);
  EXPECT_EQ(proto.header.rotation[3], 1.0f);
  const TreePlacement tree;
  const f32 one = 1.0f;
  // Compares the bits, so the default must be the pattern of the float 1.0, whatever type the
  // field is declared with.
  EXPECT_EQ(std::memcmp(&tree.value, &one, 4), 0);
  EXPECT_EQ(tree.wind.vector[0], 1.0f);
  EXPECT_EQ(tree.wind.WindResponseFreq[1], 0.9f);
  EXPECT_EQ(tree.wind.LeafWavelength, 1.0f);
  EXPECT_EQ(EffectPlacement().visualType, -1);
  EXPECT_EQ(SoundPlacement().reserved, -1);
}

TEST(ObjectData, TypeIsRegisteredWithItsNamesAndPreloadPriorities) {
  RegisterObjectDataType();
  const RsTypeDescriptor* type = Rs_DescriptorRegistry::FindByName("ObjectData");
  ASSERT_NE(type, nullptr);
  EXPECT_STREQ(type->Extensions, "ObjDt");
  EXPECT_STREQ(type->Description, "Object Data");
  const u32 expected[] = {10, 100, 500, 1000};
  for (u32 level = 0; level < 4; ++level) EXPECT_EQ(ObjectDataPreloadPriority(level), expected[level]) << level;
}

class ObjectDataAllocation : public OutOfMemoryFixture {};

TEST_F(ObjectDataAllocation, AnyFailedAllocationFailsTheLoadCleanly) {
  const ObjdBytes good = ObjdWrite(*ObjdPopulated());
  const u32 placements = ObjdLoad(good)->PlacementCount();
  bool sawFailure = false;
  // Each round lets a larger number of allocations through before one fails, which moves the
  // failure step by step through the load. The result must be either null or an object with all
  // its placements, never a partly filled one.
  for (u32 skip = 0; skip < 64; ++skip) {
    MemInjectFailures(skip, 1);
    ObjdPtr loaded = ObjdLoad(good);
    // Injection is switched off before the checks, so a failure that is still pending cannot hit
    // the test's own allocations.
    MemInjectFailures(0, 0);
    if (loaded == nullptr)
      sawFailure = true;
    else
      EXPECT_EQ(loaded->PlacementCount(), placements) << skip;
  }
  // Without this the test would also pass if no injected failure ever reached the loader.
  EXPECT_TRUE(sawFailure);
}

TEST(CollisionShapeBundle, WritesAnEightByteRootAtAlignmentFourAndReportsItsSize) {
  CollisionShapeRsManager manager;
  CollisionShape shape;
  BundleWriter writer;
  void* root = nullptr;
  u32 size = 0;
  u32 alignment = 0;
  PointerContext::BeginWrite();
  const bool written = manager.WriteInPlace(&shape, writer, &root, &size, &alignment);
  // The write context is closed before the result is checked, so a failed ASSERT cannot leave it
  // open for later tests.
  PointerContext::EndWrite();
  ASSERT_TRUE(written);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(alignment, 4u);
  ASSERT_NE(root, nullptr);
  const u8 zeros[CollisionShape::kImageSize] = {};
  EXPECT_EQ(std::memcmp(root, zeros, sizeof(zeros)), 0);
  // The caller owns the root block that WriteInPlace hands out.
  MemFree(root);
  EXPECT_EQ(manager.GetMemorySize(&shape), 8u);
  shape.size = 160;
  // Once the shape has a size, that size is the whole answer: 160, not 160 plus the 8 reported for
  // the default shape.
  EXPECT_EQ(manager.GetMemorySize(&shape), 160u);
  RegisterCollisionShapeType();
  ASSERT_NE(Rs_DescriptorRegistry::FindByName("CollisionShape"), nullptr);
  const RsTypeDescriptor* type = Rs_DescriptorRegistry::FindByName("CollisionShape");
  EXPECT_STREQ(type->Extensions, "StObj");
  // Unloadable, built on the resource thread, laid out by its manager;
  // compiled data of another version is refused.
  EXPECT_EQ(type->Flags, 0x130u);
  EXPECT_EQ(type->DataVersion, 17u);
}
