// Tile data as attribute text: which attributes are written, which only
// read, and the reader's handling of a missing value.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "core/text/string.h"
#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "object/reflection/attribute.h"
#include "world/tiles/tile_data.h"

namespace {

// An entry counts only when the character before it is not a letter or digit, so searching for
// "TileData=" would pass over "PathTileData=". After such a rejected hit the search resumes one
// character further on.
bool TileTextHasKey(const std::string& text, const char* key) {
  const std::string entry = std::string(key) + "=";
  for (size_t at = text.find(entry); at != std::string::npos; at = text.find(entry, at + 1))
    if (at == 0 || !std::isalnum(static_cast<unsigned char>(text[at - 1]))) return true;
  return false;
}

std::string TileTextOf(const TileData* tile) {
  TextOutputDataStream stream;
  WriteTileDataText(tile, stream);
  const String& text = stream.CopyText();
  // Copies the characters out by length, because the stream they came from is local and ends with
  // this function.
  return std::string(text.CStr(), text.Length());
}

}  // namespace

TEST(TileDataText, WrittenAttributesReadBackAndReadOnlyOnesAreLeftOut) {
  RegisterTileDataType();
  TileData tile;
  tile.Scale = vec3(512, 200, 512);
  tile.Index = vec2(3, -4);
  tile.Center = vec3(1, 2, 3);
  const std::string text = TileTextOf(&tile);
  EXPECT_EQ(text.rfind("TileData{", 0), 0u) << text;
  // These attributes must be present even when unset: only Scale, Index and Center were given
  // values above.
  for (const char* key : {"Scale", "Index", "Center", "PathTileData", "PlacedObjects", "VisualObjects", "TerrainShape",
                          "StaticShape", "Heightfield", "PhysicsMaterial"})
    EXPECT_TRUE(TileTextHasKey(text, key)) << key;
  for (const char* key : {"AmbTileData", "RndTileData", "NCollision", "SECollision", "PaintedPathValidity"})
    EXPECT_FALSE(TileTextHasKey(text, key)) << key;

  void* read = nullptr;
  TextInputDataStream in(text.c_str(), text.size());
  ReadTileDataText(&read, in);
  ASSERT_NE(read, nullptr);
  const TileData* back = static_cast<TileData*>(read);
  EXPECT_EQ(back->Scale.y, 200.0f);
  EXPECT_EQ(back->Index.y, -4.0f);
  EXPECT_EQ(back->Center.z, 3.0f);
  // PlacedObjects was written without ever being set, so it has to come back as an invalid
  // reference.
  EXPECT_FALSE(back->PlacedObjects.IsValid());
  // The reader hands over ownership through a void pointer, so the destructor is run by hand
  // before the memory goes to MemFree.
  static_cast<TileData*>(read)->~TileData();
  MemFree(read);
}

TEST(TileDataText, AttributeFlagsFollowWhatTheTileWritesAndOffers) {
  struct Case {
    const char* name;
    u32 flags;
  };
  const Case cases[] = {
      {"Scale", 0x81001E},        {"Heightfield", 0x81001E},      {"AmbTileData", 0x81000A},
      {"RndTileData", 0x81000A},  {"TerrainShape", 0x81001C},     {"StaticShape", 0x81001C},
      {"PhysicsMaterial", 0x81001C}, {"NWCollision", 0x81001A},   {"PaintedPathValidity", 0x81001A},
  };
  for (const Case& c : cases) {
    const Attribute* attribute = FindAttribute(Name::Intern(c.name), *TileData::GetAttributes());
    ASSERT_NE(attribute, nullptr) << c.name;
    // Only the bits in 0x81001F are compared. Bit 0x4 is set in 0x81001E and 0x81001C, whose
    // attributes the first test finds in the text, and clear in 0x81000A and 0x81001A, whose
    // attributes it finds left out.
    EXPECT_EQ(attribute->Flags & 0x81001F, c.flags) << c.name;
  }
  EXPECT_EQ(TileData::GetAttributes()->Count(), 21u);
}

TEST(TileDataText, AMissingValueReadsAsNoTileAndNoneIsWrittenAsOne) {
  EXPECT_EQ(TileTextOf(nullptr), ";");
  void* read = nullptr;
  TextInputDataStream in(";", 1);
  ReadTileDataText(&read, in);
  EXPECT_EQ(read, nullptr);
}
