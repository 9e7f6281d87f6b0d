/*
 * Tests the parts of a frame that work without a scene graph: sorting by signed 64-bit keys,
 * splitting the colour list, and small functions that pick material bits, textures, slots, weights
 * and constants. The split tests fill the colour list of a SceneFrame, then call SortDrawLists and
 * SplitColourList in that order, since the pass lists are expected in key order. Many of the
 * others run a table of cases and print the row's name or input on failure. The lists hold raw
 * pointers, so the owner of the snapshots must keep them at fixed addresses throughout a test.
 */
#include "render/scene/frame/snapshot_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "render/scene/frame/frame_pass_hooks.h"
#include "render/scene/frame/render_snapshot.h"
#include "render/scene/scene_frame.h"

namespace {

// Snapshots with given keys; `tag` (the alpha) tells equal keys apart.
std::vector<RenderSnapshot> MakeSnapshots(const std::vector<s64>& keys) {
  std::vector<RenderSnapshot> snapshots(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    snapshots[i].sortKey = keys[i];
    snapshots[i].alpha = f32(i);
  }
  return snapshots;
}

// The pointers lead into the vector's own storage, so the vector must outlive them and must not
// grow while they are in use.
std::vector<RenderSnapshot*> Pointers(std::vector<RenderSnapshot>& snapshots) {
  std::vector<RenderSnapshot*> out;
  for (RenderSnapshot& snapshot : snapshots) out.push_back(&snapshot);
  return out;
}

TEST(SnapshotSort, SortsLikeAStableSortForManySizesAndKeepsEqualKeysOfMergedRunsInOrder) {
  // The seed is fixed and the standard defines the sequence of mt19937, so a failing size fails
  // again on the next run.
  std::mt19937 random(7);
  for (u32 count : {0u, 1u, 2u, 6u, 7u, 8u, 13u, 64u, 100u, 1000u}) {
    // At most 9 x 3 = 27 distinct keys come out, so the larger lists are full of repeats. Cut to
    // 32 bits, the multiples of 2^33 would vanish and leave only the 0 to 2 part, which would sort
    // wrongly.
    std::vector<s64> keys(count);
    // Few distinct keys, negative ones and ones beyond 32 bits.
    for (s64& key : keys) key = (s64(random() % 9) - 4) * (s64(1) << 33) + s64(random() % 3);
    std::vector<RenderSnapshot> snapshots = MakeSnapshots(keys);
    std::vector<RenderSnapshot*> items = Pointers(snapshots);
    std::vector<RenderSnapshot*> expected = items;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const RenderSnapshot* a, const RenderSnapshot* b) { return a->sortKey < b->sortKey; });
    // One slot more than there are items, so that the empty list still comes with real scratch
    // storage.
    std::vector<RenderSnapshot*> scratch(count + 1);
    SortSnapshotsByKey(items.data(), count, scratch.data());
    // Keys are compared, not pointers, so this loop leaves the order among equal keys open; the
    // next test looks at the addresses.
    for (u32 i = 0; i < count; ++i) ASSERT_EQ(items[i]->sortKey, expected[i]->sortKey) << count << " at " << i;
  }
}

TEST(SnapshotSort, EqualKeysAcrossRunsKeepTheirListOrder) {
  // Sixteen equal keys: the quarters are runs of four, selection-sorted
  // without a swap, and every merge takes the left run first.
  std::vector<RenderSnapshot> snapshots = MakeSnapshots(std::vector<s64>(16, 5));
  std::vector<RenderSnapshot*> items = Pointers(snapshots);
  std::vector<RenderSnapshot*> scratch(17);
  SortSnapshotsByKey(items.data(), 16, scratch.data());
  // All sixteen keys are 5, so only the addresses can show that two snapshots changed places.
  for (u32 i = 0; i < 16; ++i) EXPECT_EQ(items[i], &snapshots[i]);
  // Two equal keys.
  std::vector<RenderSnapshot> pair = MakeSnapshots({3, 3});
  std::vector<RenderSnapshot*> two = Pointers(pair);
  SortSnapshotsByKey(two.data(), 2, scratch.data());
  EXPECT_EQ(two[0], &pair[0]);
}

// The key comes from a callable, so the sort works for a type declared here. The counts include
// neighbours on both sides of 16 and of 128. Unlike SortSnapshotsByKey, the caller passes no
// scratch storage.
TEST(SnapshotSort, CastersSortInPlaceOnTheStackAndOnTheHeap) {
  struct Caster {
    s64 key;
  };
  auto key = [](const Caster* caster) { return caster->key; };
  for (u32 count : {3u, 15u, 16u, 127u, 128u, 500u}) {
    std::vector<Caster> casters(count);
    // Keys run from -50 to 50 in a scattered order: i = 0, 1, 2, 3 gives -50, -9, 32, -28. As 101
    // is prime, the first 101 keys all differ and repeats begin only after them, in the counts
    // from 127 up.
    for (u32 i = 0; i < count; ++i) casters[i].key = s64((i * 7919u) % 101u) - 50;
    std::vector<Caster*> items;
    for (Caster& caster : casters) items.push_back(&caster);
    SortCastersByKey(items.data(), count, key);
    EXPECT_TRUE(std::is_sorted(items.begin(), items.end(),
                               [](const Caster* a, const Caster* b) { return a->key < b->key; }))
        << count;
  }
}

// Fills only the colour list by itself; the pass lists are left to SplitColourList. The frame is
// declared after the snapshots and so is destroyed first, before the objects its lists point to.
class ColourListSplitTest : public ::testing::Test {
protected:
  RenderSnapshot* Add(u32 flags, s64 key) {
    snapshots.emplace_back(new RenderSnapshot());
    RenderSnapshot* snapshot = snapshots.back().get();
    snapshot->flags = flags;
    snapshot->sortKey = key;
    frame.drawLists[kDRAW_Colour].PushBack(snapshot);
    return snapshot;
  }
  // Copies the list into a vector so that a single EXPECT_EQ can compare both members and order.
  std::vector<RenderSnapshot*> List(SceneDrawList list) const {
    return std::vector<RenderSnapshot*>(frame.drawLists[list].begin(), frame.drawLists[list].end());
  }

  // Each snapshot has its own allocation, because the frame's lists keep raw pointers that must
  // survive the growth of this vector.
  std::vector<std::unique_ptr<RenderSnapshot>> snapshots;
  SceneFrame frame;
};

TEST_F(ColourListSplitTest, EachSnapshotJoinsThePassListsItsFlagsName) {
  RenderSnapshot* staticNear = Add(0x1 | 0x40, 1);
  RenderSnapshot* dynamicNear = Add(0x1, 2);
  // 0x1 alone means dynamic opaque, but together with 0x20 the snapshot leaves the opaque lists
  // and joins the blended one.
  RenderSnapshot* fadingOpaque = Add(0x21, 3);
  // Bit 0x2 alone would put this into the blended list; 0x20000 has to win over it.
  RenderSnapshot* decal = Add(0x20002, 4);
  RenderSnapshot* cutOut = Add(0x10, 5);
  // Three pass bits at once: the same pointer has to turn up in the blended, pass 16 and scene
  // copy lists.
  RenderSnapshot* everyPass = Add(0x2 | 0x4 | 0x8, 6);
  RenderSnapshot* sceneCopyOnly = Add(0x8, 7);
  RenderSnapshot* staticFar = Add(0x1 | 0x40, 8);
  frame.SortDrawLists();
  frame.SplitColourList();
  using V = std::vector<RenderSnapshot*>;
  // Opaque lists keep rising keys, here 1 before 8, while the blended list below runs through
  // falling keys 6, 5, 3.
  EXPECT_EQ(List(kDRAW_StaticOpaque), (V{staticNear, staticFar}));
  EXPECT_EQ(List(kDRAW_DynamicOpaque), (V{dynamicNear}));
  EXPECT_EQ(List(kDRAW_Blended), (V{everyPass, cutOut, fadingOpaque})) << "far to near; 0x21 is blended";
  EXPECT_EQ(List(kDRAW_Decals), (V{decal})) << "a decal joins nothing else";
  EXPECT_EQ(List(kDRAW_Pass16), (V{everyPass}));
  // The scene copy list also runs from far to near: key 7 comes before key 6.
  EXPECT_EQ(List(kDRAW_SceneCopy), (V{sceneCopyOnly, everyPass}));
}

TEST_F(ColourListSplitTest, AOneSnapshotListIsNotSortedAndStillSplits) {
  RenderSnapshot* only = Add(0x1, 9);
  frame.drawLists[kDRAW_Depth].PushBack(only);
  frame.SortDrawLists();
  frame.SplitColourList();
  ASSERT_EQ(frame.drawLists[kDRAW_DynamicOpaque].Count(), 1u);
  EXPECT_EQ(frame.drawLists[kDRAW_DynamicOpaque][0], only);
  // No snapshot of this test joins these two lists, so their room does not depend on what the
  // split puts there.
  EXPECT_GE(frame.drawLists[kDRAW_Decals].Capacity(), 64u);
  EXPECT_GE(frame.drawLists[kDRAW_Pass16].Capacity(), 128u);
}

TEST_F(ColourListSplitTest, SortingOrdersTheColourDepthAndSkyListsNearToFar) {
  for (s64 key : {5, -2, 9, 0, 3, 3, 1, 8}) {
    RenderSnapshot* snapshot = Add(0x1, key);
    // Add has already put the snapshot into the colour list; the other two are filled by hand. The
    // key 3 occurs twice, and is_sorted accepts equal neighbours.
    frame.drawLists[kDRAW_Depth].PushBack(snapshot);
    frame.drawLists[kDRAW_Sky].PushBack(snapshot);
  }
  frame.SortDrawLists();
  auto byKey = [](const RenderSnapshot* a, const RenderSnapshot* b) { return a->sortKey < b->sortKey; };
  for (SceneDrawList list : {kDRAW_Colour, kDRAW_Depth, kDRAW_Sky}) {
    const std::vector<RenderSnapshot*> sorted = List(list);
    EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end(), byKey)) << list;
  }
}

}  // namespace

namespace {

// In the pass 14 rows the snapshot's flags decide the bits, and an opaque snapshot gets none. The
// decal also carries 0x2 yet receives 0x002 where the blended one receives 0x004, so the decal
// flag must take precedence. The rows for 16, 32, 192, 256 and all ones give back the pass value
// itself.
TEST(FramePasses, EachFramePassDrawsTheMaterialBitsOfItsSnapshots) {
  struct Case {
    const char* what;
    u32 pass, flags, bits;
  } cases[] = {
      {"opaque pass", 1, 0x1 | 0x40, 0x002},
      {"decal", 14, 0x20002, 0x001 | 0x002 | 0x008},
      {"blended snapshot", 14, 0x2, 0x001 | 0x004 | 0x008},
      {"fading opaque", 14, 0x21, 0x002 | 0x008},
      {"cut-out", 14, 0x10, 0x002 | 0x008},
      {"opaque snapshot in the blended pass", 14, 0x1, 0},
      {"pass 16", 16, 0x4, 16},
      {"scene copy", 32, 0x8, 32},
      {"glow", 192, 0x400, 192},
      {"depth as colour", 256, 0x1000, 256},
      {"every pass", 0xFFFFFFFFu, 0x1, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) EXPECT_EQ(FramePassMaterialBits(c.pass, c.flags), c.bits) << c.what;
}

// The result is the index of the one texture to bind, or -1 when several must be blended. The
// limit is strict: a weight of exactly 0.99999f still gives -1.
TEST(FramePasses, OnlyAWeightAbove0_99999BindsASingleSunTexture) {
  const float exact[4] = {0.99999f, 0.00001f, 0, 0};
  const float above[4] = {0.0f, 0.999991f, 0, 0};
  const float spread[4] = {0.5f, 0.5f, 0, 0};
  EXPECT_EQ(ChooseOnlySunTexture(exact), -1);
  EXPECT_EQ(ChooseOnlySunTexture(above), 1);
  EXPECT_EQ(ChooseOnlySunTexture(spread), -1);
}

// The next slot is the current one plus one, going back to 1 on reaching the count: 3 of 4 gives
// 1. Slot 0 is never the answer in these rows, even from -1 or with a count of 1.
TEST(FramePasses, TheOceanHistorySlotWrapsAndSkipsZero) {
  const int cases[][3] = {{-1, 4, 1}, {0, 4, 1}, {1, 4, 2}, {2, 4, 3}, {3, 4, 1}, {7, 8, 1}, {0, 1, 1}};
  for (const auto& c : cases) EXPECT_EQ(NextOceanHistorySlot(c[0], c[1]), c[2]) << c[0] << " of " << c[1];
}

TEST(FramePasses, ProjectedLightsFadeOutBetween200And220) {
  // The weight falls in a straight line and is held to 0 and 1 outside the range: at 210 it is
  // (220 - 210) / 20 = 0.5.
  const float cases[][2] = {{0, 1}, {200, 1}, {210, 0.5f}, {220, 0}, {500, 0}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(ProjectedLightWeight(c[0]), c[1]) << c[0];
  SceneFrame frame;
  frame.ReserveLights(0, 1);
  ProjectedLightRecord light;
  light.worldBox = Box3(vec3(0, 0, 10), vec3(1, 1, 11));
  frame.projectedLights.PushBack(light);
  // Within the box in x and y, so only z counts. The near face at z = 10 is 210 away, whereas the
  // centre would be 210.5, which shows that the distance is taken to the box.
  frame.renderView.position = vec3(0.5f, 0.5f, -200.0f);
  frame.UpdateLightDistances();
  EXPECT_FLOAT_EQ(frame.projectedLights[0].distance, 210.0f);
  // The key is the distance in steps of 1/16384, so integer order follows distance: 210 becomes
  // 3440640.
  EXPECT_EQ(frame.projectedLights[0].distanceKey, s64(210.0f * 16384.0f));
  EXPECT_FLOAT_EQ(frame.projectedLights[0].weight, 0.5f);
}

}  // namespace

namespace {

TEST(FrameIncluders, BoxesArePaddedToFourWithTheFirstRepeated) {
  SceneFrame frame;
  const Box3 boxes[5] = {Box3(vec3(0, 0, 0), vec3(1, 1, 1)), Box3(vec3(2, 0, 0), vec3(3, 1, 1)),
                         Box3(vec3(4, 0, 0), vec3(5, 1, 1)), Box3(vec3(6, 0, 0), vec3(7, 1, 1)),
                         Box3(vec3(8, 0, 0), vec3(9, 1, 1))};
  EXPECT_EQ(frame.SetIncluderBoxes(boxes, 0), 0u);
  EXPECT_EQ(frame.includerBoxes, nullptr) << "nothing allocated without includers";
  ASSERT_EQ(frame.SetIncluderBoxes(boxes, 5), 5u);
  ASSERT_NE(frame.includerBoxes, nullptr);
  // Five boxes are padded to eight, and min.x tells them apart: 0, 2, 4, 6, 8, then 0 three times
  // for the repeated first box. The returned count stays 5 without the padding.
  for (u32 i = 0; i < 8; ++i) EXPECT_EQ(frame.includerBoxes[i].min.x, i < 5 ? f32(2 * i) : 0.0f) << i;
  frame.Reset();
  EXPECT_EQ(frame.includerCount, 0u);
}

}  // namespace

namespace {

TEST(FramePasses, TheSkyConstantsCarryTheHorizonAngleAndDitherOfTheLighting) {
  LightingEnvironment lighting;
  lighting.SkyBoxFogAmount = 0.5f;
  lighting.SunScale = 3.0f;
  lighting.HorizonFogAngle = 4.0f;
  lighting.SkyDitherScale = 2.0f;
  lighting.SkyDitherStrength = 51.0f;
  lighting.globalLightScale = 0.75f;
  float vertex[4], pixel[4];
  ComputeSkyConstants(lighting, vertex, pixel);
  // The third vertex value is one over the horizon angle, 1 / 4 = 0.25; the third pixel value
  // below is the dither strength over 255, 51 / 255 = 0.2.
  const float expectedVertex[4] = {0.5f, 3.0f, 0.25f, 2.0f};
  const float expectedPixel[4] = {0.75f, 1.0f, 0.2f, 0.0f};
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(vertex[i], expectedVertex[i]) << i;
    EXPECT_FLOAT_EQ(pixel[i], expectedPixel[i]) << i;
  }
  lighting.HorizonFogAngle = 0.0f;
  ComputeSkyConstants(lighting, vertex, pixel);
  // A zero angle has no reciprocal, so a large fixed value stands in its place.
  EXPECT_EQ(vertex[2], 1e6f) << "no horizon angle";
}

}  // namespace

namespace {

// Stand-ins for loaded textures: only their addresses are compared.
Texture* SunTextureStandIn(int index) {
  // Static storage gives each index from 0 to 4 a distinct address that lasts for the whole run.
  // The bytes are no texture, so the pointers must not be read through.
  alignas(16) static unsigned char storage[5][16];
  return reinterpret_cast<Texture*>(storage[index]);
}

// One weight above the limit moves its texture to slot 0 and leaves the other slots null, with no
// blending. Otherwise all four slots are bound and white fills the gaps. Visibility depends on
// whether something is loaded, not on what is bound: the row that binds only white is still
// visible because another slot has a texture.
TEST(FrameSkySunTextures, MissingTexturesBecomeWhiteAndOneWeightAloneBindsOneTexture) {
  Texture* a = SunTextureStandIn(0);
  Texture* b = SunTextureStandIn(1);
  Texture* white = SunTextureStandIn(4);
  struct Case {
    const char* name;
    const Texture* loaded[4];
    float weights[4];
    const Texture* bound[4];
    unsigned count;
    bool blend;
    bool visible;
  };
  const Case cases[] = {
      {"one texture at full weight", {a, nullptr, nullptr, nullptr}, {1, 0, 0, 0}, {a, nullptr, nullptr, nullptr}, 1,
       false, true},
      {"the second alone, above 0.99999", {a, b, nullptr, nullptr}, {0, 0.999991f, 0, 0},
       {b, nullptr, nullptr, nullptr}, 1, false, true},
      {"exactly 0.99999 blends all four", {a, b, nullptr, nullptr}, {0.99999f, 0.00001f, 0, 0},
       {a, b, white, white}, 4, true, true},
      {"the only texture missing is White", {a, nullptr, nullptr, nullptr}, {0, 0, 1, 0},
       {white, nullptr, nullptr, nullptr}, 1, false, true},
      {"none loaded: nothing to show", {nullptr, nullptr, nullptr, nullptr}, {0.5f, 0.5f, 0, 0},
       {white, white, white, white}, 4, true, false},
  };
  for (const Case& c : cases) {
    const SunTextureChoice choice = ChooseSunTextures(c.loaded, c.weights, white);
    EXPECT_EQ(choice.count, c.count) << c.name;
    EXPECT_EQ(choice.blend, c.blend) << c.name;
    EXPECT_EQ(choice.visible, c.visible) << c.name;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(choice.textures[i], c.bound[i]) << c.name << ", slot " << i;
  }
}

}  // namespace
