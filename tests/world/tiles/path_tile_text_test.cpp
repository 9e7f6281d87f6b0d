// Path tiles as attribute text: PathTileData, PathInput and its nested
// TileDataLite blocks write every attribute and read them back,
// with the references to tiles, placed objects, heightfields and textures
// the world's registration provides.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/memory/memory.h"
#include "core/text/string.h"
#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "nav/path_tile_data.h"
#include "nav/path_tile_text.h"
#include "object/reflection/object_text.h"
#include "world/tiles/tile_data.h"

namespace {

// The attribute names of a text (top level and nested blocks alike), in
// name order: lists are kept sorted, so that is the order they are written.
std::vector<std::string> KeysOf(const std::string& text) {
  // A key runs from just after the latest '{' or ';' up to the next '='. In
  // "PathInput{Scale=1;CenterTile=TileDataLite{Heightfield=" the scan yields Scale, CenterTile and
  // Heightfield; the type names drop out because a '{' moves the start past them.
  std::vector<std::string> keys;
  size_t start = 0;
  for (size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '{' || c == ';') start = at + 1;
    if (c == '=') keys.push_back(text.substr(start, at - start));
  }
  // Repeated names are kept, so a field that occurs in several nested blocks is counted once for
  // each block.
  std::sort(keys.begin(), keys.end());
  return keys;
}

// Expected lists are written in reading order and sorted here, so that they compare equal to what
// KeysOf returns.
std::vector<std::string> Sorted(std::vector<std::string> keys) {
  std::sort(keys.begin(), keys.end());
  return keys;
}

template <class T>
std::string TextOf(const T& record) {
  TextOutputDataStream stream;
  WriteRecordText(stream, record);
  const String& text = stream.CopyText();
  return std::string(text.CStr(), text.Length());
}

class PathTileText : public ::testing::Test {
protected:
  void SetUp() override {
    // The world's registration installs the references first.
    RegisterTileDataType();
    RegisterPathTileDataType();
  }
};

TEST_F(PathTileText, PathTileDataWritesEveryAttributeAndReadsThemBack) {
  PathTileData data;
  data.UniqueID = 530;
  data.TileCoord = Pair<s32>{2, -1};
  data.InteriorTile = true;
  TextOutputDataStream stream;
  WritePathTileDataText(&data, stream);
  const std::string text(stream.CopyText().CStr(), stream.CopyText().Length());
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test.
  EXPECT_EQ(text.rfind("PathTileData{", 0), 0u) << text;
  const std::vector<std::string> expected = {"UniqueID", "TileCoord", "InteriorTile", "NTile",      "NETile",
                                             "NWTile",   "ETile",     "WTile",        "STile",      "SETile",
                                             "SWTile",   "CenterTile", "GlobalObjects"};
  EXPECT_EQ(KeysOf(text), Sorted(expected)) << text;

  // The reader creates the object and stores it through this pointer, so it starts null and the
  // assertion below shows that something was made.
  void* read = nullptr;
  TextInputDataStream in(text.c_str(), text.size());
  ReadPathTileDataText(&read, in);
  ASSERT_NE(read, nullptr);
  const PathTileData& back = *static_cast<PathTileData*>(read);
  EXPECT_EQ(back.UniqueID, 530u);
  EXPECT_EQ(back.TileCoord.a, 2);
  // The second coordinate is negative, to show that the sign survives the text.
  EXPECT_EQ(back.TileCoord.b, -1);
  EXPECT_TRUE(back.InteriorTile);
  // A reference that was not set is still written under its name and comes back invalid, rather
  // than naming some default resource.
  EXPECT_FALSE(back.CenterTile.IsValid());
  EXPECT_EQ(back.navData, nullptr) << "the text carries no navigation data";
  // The cast gives Destroy the real type behind the void pointer. The object belongs to the test
  // from the read on, and this is where it is given back.
  PathTileManager::Destroy(static_cast<PathTileData*>(read));
}

TEST_F(PathTileText, PathInputNestsATileDataLiteBlockPerTile) {
  PathInput input;
  input.InteriorTile = true;
  input.Scale = vec3(64, 200, 64);
  input.TileCoord = Pair<s32>{-2, 1};
  input.WaterPlaneHeight = -20;
  const std::string text = TextOf(input);
  EXPECT_EQ(text.rfind("PathInput{", 0), 0u) << text;
  std::vector<std::string> expected = {"InteriorTile", "Scale", "TileCoord", "PathObjects", "WaterPlaneHeight"};
  // Each of the nine tiles adds its own name and the three names inside its block, so 5 + 9 * 4 =
  // 41 keys are expected. A tile written without its block, or a block written twice, changes that
  // count.
  for (const char* tile : {"NTile", "NETile", "NWTile", "ETile", "WTile", "STile", "SETile", "SWTile", "CenterTile"}) {
    expected.push_back(tile);
    for (const char* field : {"TerrainShape", "Heightfield", "PaintedPathValidity"}) expected.push_back(field);
  }
  EXPECT_EQ(KeysOf(text), Sorted(expected)) << text;
  EXPECT_NE(text.find("CenterTile=TileDataLite{"), std::string::npos) << text;

  // The typed reader also allocates the record itself and reports success separately from the
  // pointer, so both are asserted before the fields are read.
  PathInput* back = nullptr;
  TextInputDataStream in(text.c_str(), text.size());
  ASSERT_TRUE(ReadRecordText(in, back));
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(back->InteriorTile);
  EXPECT_EQ(back->Scale, input.Scale);
  EXPECT_EQ(back->TileCoord.a, -2);
  EXPECT_EQ(back->TileCoord.b, 1);
  EXPECT_EQ(back->WaterPlaneHeight, -20.0f);
  EXPECT_FALSE(back->SWTile.Heightfield.IsValid());
  // The record is taken down in two steps, as its memory is returned through MemFree and not
  // delete: the destructor has to run first, while the members are still there to be destroyed.
  back->~PathInput();
  MemFree(back);
}

}  // namespace
