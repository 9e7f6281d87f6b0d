// Level data read from text: tile tables, ranges, the post-load step and
// its aggregates, the written form and the pod-scope look-up.
#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <string>

#include "core/text/enum_registry.h"
#include "core/text/string.h"
#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "object/reflection/attribute.h"
#include "object/reflection/enum_kinds.h"
#include "object/reflection/object_text.h"
#include "world/level/level_data.h"

namespace {

// Whether the text holds an entry "key=" (not as the end of a longer key).
bool LevelTextHasKey(const std::string& text, const std::string& key) {
  // A match counts only at the start of the text or after a character that is neither letter nor
  // digit, and a rejected match moves the search on by one. Looking for "Tiles" in
  // "AggregateTiles=..." finds "Tiles=" behind an 'e', rejects it and goes on. The cast matters
  // because std::isalnum is undefined for negative char values.
  for (size_t at = text.find(key + "="); at != std::string::npos; at = text.find(key + "=", at + 1))
    if (at == 0 || !std::isalnum(static_cast<unsigned char>(text[at - 1]))) return true;
  return false;
}

// Works on text alone and mounts no resources, so references such as @A resolve to nothing while
// their table keys still count. ReadLevel hands out a raw pointer that the calling test must
// delete.
class LevelDataTextTest : public ::testing::Test {
protected:
  // The tiling names have to be registered before a level is read, because the texts give Tiling
  // by name.
  void SetUp() override {
    RegisterLevelDataType();
    EnumRegistry::Register(EnumKeyOf<TerrainTilingType>(), "kTTT_None", kTTT_None);
    EnumRegistry::Register(EnumKeyOf<TerrainTilingType>(), "kTTT_RecenterOrigin", kTTT_RecenterOrigin);
  }

  // Reads a level from its object text; null when the text names no level.
  static LevelData* ReadLevel(const std::string& text) {
    TextInputDataStream stream(text.c_str(), text.size());
    // The slot starts null and stays so when the text names no level, which is why the tests
    // assert on the result before using it. The post-load step has already run when the call
    // returns: callers find WasCached set.
    void* slot = nullptr;
    ReadLevelDataText(&slot, stream);
    return static_cast<LevelData*>(slot);
  }
  static std::string WriteLevel(LevelData& level) {
    TextOutputDataStream stream;
    WriteLevelDataText(&level, stream);
    const String& text = stream.CopyText();
    // Copied by length into a std::string, so the result does not depend on the local stream.
    return std::string(text.CStr(), text.Length());
  }
  static Attribute* FindLevelAttribute(const char* name) {
    // Null when the class has no attribute of that name.
    return FindAttribute(Name::Intern(name), *LevelData::GetAttributes());
  }
};

}  // namespace

// A range starts empty as min INT_MAX and max INT_MIN, and each tile key can lower the one and
// raise the other. A level without tiles therefore keeps min above max, which is how an empty
// range can be told from the range (0, 0).
TEST_F(LevelDataTextTest, RangesAndTileSizeFollowTheTilesAndTheTilingMode) {
  struct Case {
    const char* body;
    Range<s32> x, z;
    vec2 tileSize;
  };
  // In the first case the keys (-2,5) and (3,-1) give x -2..3 and z -1..5, each axis taken by
  // itself. In the last, the base key (0,0) and the Night key (4,-3) together give x 0..4 and z
  // -3..0, and the tile size stays (1,1) because the text sets none. The untiled case replaces the
  // (7,7) it was given with Scale's x and z, so 1000 appears nowhere.
  const Case cases[] = {
      // Keys with and without their brackets; the tiles resolve to nothing,
      // yet they widen the ranges.
      {"Tiles={<-2,5>=@A;3,-1=@B;};TileSize=<100,100>;Tiling=kTTT_RecenterOrigin;", {-2, 3}, {-1, 5}, {100, 100}},
      {"Tiling=kTTT_RecenterOrigin;TileSize=<64,32>;", {INT_MAX, INT_MIN}, {INT_MAX, INT_MIN}, {64, 32}},
      // Untiled: the tile is the level's extent along x and z.
      {"Scale=<512,1000,256>;TileSize=<7,7>;", {INT_MAX, INT_MIN}, {INT_MAX, INT_MIN}, {512, 256}},
      // Cached: what was stored stays, TileSize too.
      {"Scale=<512,1000,256>;TileSize=<7,7>;XRange=<1,2>;ZRange=<3,4>;WasCached=true;", {1, 2}, {3, 4}, {7, 7}},
      // Overrides widen the ranges as well.
      {"Tiling=kTTT_RecenterOrigin;Tiles={<0,0>=@A;};OverrideTiles={Night={<4,-3>=@N;};};", {0, 4}, {-3, 0}, {1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    LevelData* level = ReadLevel(std::string("LevelData{") + c.body + "}");
    ASSERT_NE(level, nullptr);
    EXPECT_TRUE(level->WasCached);
    EXPECT_EQ(level->XRange.min, c.x.min);
    EXPECT_EQ(level->XRange.max, c.x.max);
    EXPECT_EQ(level->ZRange.min, c.z.min);
    EXPECT_EQ(level->ZRange.max, c.z.max);
    EXPECT_EQ(level->TileSize.x, c.tileSize.x);
    EXPECT_EQ(level->TileSize.y, c.tileSize.y);
    // Tiles that resolve to nothing leave no aggregate, even where their keys widened a range.
    EXPECT_EQ(level->AggregateTiles.Count(), 0u);
    delete level;
  }
}

// The unknown key stands before Tiles on purpose: if reading stopped there, the table would be
// empty and the ranges would still be INT_MAX and INT_MIN instead of 9 and 1.
TEST_F(LevelDataTextTest, AnUnknownKeyBeforeTheEndDoesNotCutTheBlockShort) {
  LevelData* level = ReadLevel("LevelData{Tiling=kTTT_RecenterOrigin;Unheard=5;Tiles={<9,1>=@A;};}");
  ASSERT_NE(level, nullptr);
  EXPECT_EQ(level->Tiles.Count(), 1u);
  EXPECT_EQ(level->XRange.min, 9);
  EXPECT_EQ(level->ZRange.max, 1);
  delete level;
}

TEST_F(LevelDataTextTest, ARepeatedKeyKeepsTheLaterEntryAndAMissingEqualsIsReadOn) {
  LevelData* level = ReadLevel("LevelData{WorldStateGlobalObjects={A=@x;A=@y;};Tiles={<1,1>@A;<2,2>=@B;};}");
  ASSERT_NE(level, nullptr);
  // Two entries under A leave one. In the tile table the entry without its '=' still counts, and
  // the one after it is read normally, which makes two.
  EXPECT_EQ(level->WorldStateGlobalObjects.Count(), 1u);
  EXPECT_EQ(level->Tiles.Count(), 2u);
  delete level;
}

TEST_F(LevelDataTextTest, WrittenTextKeepsTheSourceTablesAndReadsBackCached) {
  LevelData* level = ReadLevel(
      "LevelData{Tiling=kTTT_RecenterOrigin;TileSize=<100,100>;Tiles={<-2,5>=@A;<3,-1>=@B;};"
      "OverrideTiles={Night={<0,0>=@C;};};QuadTileLevel0=[@Q];}");
  ASSERT_NE(level, nullptr);
  // An aggregate as the post-load step would have made it.
  TileData image;
  // Set by hand because @A resolves to no tile here. The 3 in z is the mark looked for after the
  // text has been read back.
  image.Scale = vec3(1, 2, 3);
  level->AggregateTiles.Set(Pair<s32>{-2, 5}, image);
  const std::string text = WriteLevel(*level);
  // A plain search for "Tiles=" would also succeed inside "AggregateTiles=" or "DefaultTiles=", so
  // the key has to be matched as a whole.
  EXPECT_TRUE(LevelTextHasKey(text, "Tiles"));
  EXPECT_TRUE(LevelTextHasKey(text, "OverrideTiles"));
  EXPECT_TRUE(LevelTextHasKey(text, "QuadTileLevel0"));
  EXPECT_TRUE(LevelTextHasKey(text, "AggregateTiles"));
  EXPECT_TRUE(LevelTextHasKey(text, "DefaultTiles"));
  // The flag is written as 1, though the reader takes "true" as well.
  EXPECT_NE(text.find("WasCached=1"), std::string::npos);

  LevelData* again = ReadLevel(text);
  ASSERT_NE(again, nullptr);
  // The written text carries WasCached=1, so this second reading keeps the stored ranges and
  // aggregates instead of deriving them again. That is what lets the hand-made aggregate survive.
  EXPECT_TRUE(again->WasCached);
  EXPECT_EQ(again->Tiles.Count(), 2u);
  EXPECT_EQ(again->OverrideTiles.Count(), 1u);
  EXPECT_EQ(again->QuadTileLevel0.Count(), 1u);
  EXPECT_EQ(again->XRange.min, -2);
  EXPECT_EQ(again->XRange.max, 3);
  EXPECT_EQ(again->ZRange.min, -1);
  EXPECT_EQ(again->ZRange.max, 5);
  const TileData* kept = again->AggregateTiles.Find(Pair<s32>{-2, 5});
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->Scale.z, 3.0f);
  // Night has its aggregate table although its only tile, @C, resolves to nothing.
  EXPECT_EQ(again->AggregateOverrideTiles.Count(), 1u);
  delete level;
  delete again;
}

// Only the low five bits are compared. The two groups differ in the lowest two: 0x1E has bit 1 set
// and bit 0 clear, 0x1D the reverse. The values that the post-load step fills in, WasCached among
// them, carry 0x1D, and those that come from the source text carry 0x1E.
TEST_F(LevelDataTextTest, AttributeFlagsSayWhatIsWrittenAndWhatIsDerived) {
  struct Case {
    const char* name;
    u32 flags;  // of 0x1F
  };
  const Case cases[] = {
      {"Tiles", 0x1E},          {"OverrideTiles", 0x1E},      {"QuadTileLevel2", 0x1E},
      {"AggregateTiles", 0x1D}, {"AggregateOverrideTiles", 0x1D}, {"XRange", 0x1D},
      {"ZRange", 0x1D},         {"WasCached", 0x1D},          {"DefaultTiles", 0x1E},
      {"Tiling", 0x1E},         {"GlobalObjects", 0x1E},      {"PodScopes", 0x1E},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Attribute* attribute = FindLevelAttribute(c.name);
    ASSERT_NE(attribute, nullptr);
    EXPECT_EQ(attribute->Flags & 0x1F, c.flags);
  }
  // A member of LevelData without an attribute, so level text cannot set it and code has to assign
  // it directly.
  EXPECT_EQ(FindLevelAttribute("HeightfieldStepShift"), nullptr);
}

TEST_F(LevelDataTextTest, AggregatesArePresizedAndTheConstructorKeepsTheDeclaredValues) {
  // Built directly rather than from text, so these are the constructor's values before any
  // post-load step. Capacity is room set aside, not entries: both tables are still empty.
  LevelData level;
  EXPECT_EQ(level.AggregateTiles.Capacity(), 512u);
  EXPECT_EQ(level.AggregateOverrideTiles.Capacity(), 256u);
  EXPECT_EQ(level.MaxNumPlayers, 2u);
  EXPECT_EQ(level.WaterPlaneHeight, -100.0f);
  EXPECT_EQ(level.Scale.y, 1.0f);
  EXPECT_EQ(level.GetType(), LevelData::GetStaticType());
}

// The look-up takes the scope's entry for the asked state if that is valid, then the entry for
// Base, and otherwise gives the invalid handle -16. Day is present but invalid and so falls back
// to 0x11 just as the absent Dusk does, while the unknown scope Shed has nothing to fall back on.
TEST_F(LevelDataTextTest, PodScopesFallBackToTheBaseState) {
  LevelData level;
  const Name base = Name::Intern("Base");
  const Name night = Name::Intern("Night");
  const Name day = Name::Intern("Day");
  const Name porch = Name::Intern("Porch");
  ObjectDataByName states;
  // These handles are only compared, never resolved, so they need no instances behind them.
  states.Set(base, RsRef<ObjectData>(0x11));
  states.Set(night, RsRef<ObjectData>(0x21));
  states.Set(day, RsRef<ObjectData>());  // present but invalid
  level.PodScopes.Set(porch, states);
  struct Case {
    Name state, scope;
    s32 handle;
  };
  const Case cases[] = {
      {Name(), porch, 0x11}, {night, porch, 0x21}, {day, porch, 0x11},
      {Name::Intern("Dusk"), porch, 0x11}, {night, Name::Intern("Shed"), -16},
  };
  for (const Case& c : cases) EXPECT_EQ(level.FindPodScope(c.state, c.scope).Handle(), c.handle);

  ObjectDataByName onlyNight;
  onlyNight.Set(night, RsRef<ObjectData>(0x31));
  // Setting the same key again replaces the whole table, so Base is gone. Asking for Day then
  // gives -16: the Night entry 0x31 is not used in its place.
  level.PodScopes.Set(porch, onlyNight);
  EXPECT_EQ(level.FindPodScope(day, porch).Handle(), -16);
  EXPECT_EQ(level.FindPodScope(base, porch).Handle(), -16);
}

// The compiled form is one count word followed by x, z and the handle for each entry. Two entries
// take 4 + 2 * 12 = 28 bytes, which are the seven words read below.
TEST_F(LevelDataTextTest, ATileTableCompilesToACountAndThreeWordsAnEntry) {
  const Attribute* tiles = FindLevelAttribute("Tiles");
  ASSERT_NE(tiles, nullptr);
  const char text[] = "{<1,2>=@A;-3,4=@B;}";
  // The size leaves out the terminating zero of the array.
  TextInputDataStream stream(text, sizeof text - 1);
  Array<Any> values;
  Array<u8> bytes;
  ASSERT_TRUE(tiles->Compile(values, bytes, stream));
  // Has to stop the test on failure, because the copy below reads 28 bytes whatever the array
  // holds.
  ASSERT_EQ(bytes.Count(), 4u + 2 * 12u);
  s32 words[7];
  std::memcpy(words, bytes.Data(), sizeof words);
  EXPECT_EQ(words[0], 2);
  // Slot order decides which entry comes first.
  const bool firstIsA = words[1] == 1;
  // If (1,2) comes first, its key is in words 1 and 2 and (-3,4) is in words 4 and 5; otherwise
  // the two pairs swap places. Indexing by firstIsA checks both keys in either order.
  EXPECT_EQ(words[firstIsA ? 1 : 4], 1);
  EXPECT_EQ(words[firstIsA ? 2 : 5], 2);
  EXPECT_EQ(words[firstIsA ? 4 : 1], -3);
  EXPECT_EQ(words[firstIsA ? 5 : 2], 4);
  // The handle of whichever entry came first. Both references resolve to nothing, so the order
  // does not matter here.
  EXPECT_EQ(words[3], -16);
  // The whole table went into the bytes, leaving no separate values for the cursor to carry.
  EXPECT_EQ(values.Count(), 0u);

  LevelData level;
  // The cursor points into the two arrays, so they have to stay alive and unchanged until the
  // compiled form has been applied.
  CompiledCursor cursor{values.Data(), values.Count(), bytes.Data(), bytes.Count()};
  CompiledConsumed consumed;
  ASSERT_TRUE(tiles->ApplyCompiled(consumed, level.AttributeBase(), cursor));
  EXPECT_EQ(level.Tiles.Count(), 2u);
  EXPECT_NE(level.Tiles.Find(Pair<s32>{-3, 4}), nullptr);
}

// Base tiles come with an empty state name and override tiles with the name of their state, which
// is how the loop tells them apart. A state whose table is empty gives no step at all: a visit
// under "Empty" would fail the name check.
TEST_F(LevelDataTextTest, AggregateIteratorVisitsTheBaseTilesThenEveryOverride) {
  LevelData level;
  level.AggregateTiles.Set(Pair<s32>{0, 0}, TileData());
  level.AggregateTiles.Set(Pair<s32>{1, 0}, TileData());
  AggregateTileTable night;
  night.Set(Pair<s32>{5, 5}, TileData());
  level.AggregateOverrideTiles.Set(Name::Intern("Night"), night);
  level.AggregateOverrideTiles.Set(Name::Intern("Empty"), AggregateTileTable());
  AggregateTileIterator it(level);
  Name state;
  Pair<s32> key{};
  TileData* tile = nullptr;
  int base = 0, nightCount = 0;
  while (it.Next(state, key, tile)) {
    ASSERT_NE(tile, nullptr);
    if (state.IsEmpty()) {
      // Still zero at each base tile, which proves that no override came before one.
      EXPECT_EQ(nightCount, 0);
      ++base;
    } else {
      EXPECT_EQ(state, Name::Intern("Night"));
      EXPECT_EQ(key.a, 5);
      ++nightCount;
    }
  }
  EXPECT_EQ(base, 2);
  EXPECT_EQ(nightCount, 1);
  // Asking again after the end keeps answering false.
  EXPECT_FALSE(it.Next(state, key, tile));
}

// The ';' straight after the type name means no attribute block is opened, so the tiles further on
// are never read and both ends of the range stay at their empty values.
TEST_F(LevelDataTextTest, AValueWithoutAnAttributeBlockStillGetsItsPostLoadStep) {
  // Found by fuzzing: such a level kept ranges (0, 0) and WasCached false,
  // and its written text read back as another level.
  LevelData* level = ReadLevel("LevelData;Tiling=kTTT_RecenterOrigin;TileSize=<100,100>;Tiles={<@2A=>-5,;3,-1=@B;};}");
  ASSERT_NE(level, nullptr);
  EXPECT_TRUE(level->WasCached);
  EXPECT_EQ(level->XRange.min, INT_MAX);
  EXPECT_EQ(level->XRange.max, INT_MIN);
  const std::string text = WriteLevel(*level);
  LevelData* again = ReadLevel(text);
  ASSERT_NE(again, nullptr);
  // Comparing the two written texts checks everything that is written at once, without naming the
  // attributes.
  EXPECT_EQ(WriteLevel(*again), text);
  delete level;
  delete again;
}
