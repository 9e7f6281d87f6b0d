// The line database: the tab-separated table it loads, the character-name
// map, LineCode::GetText over it, and the half-float volumes decoded bit
// by bit.
#include "ui/line_database.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

// Loads small tables from memory into the shared LineDatabase and looks lines up by interned code
// and by speaker, then checks the half-float decoder on its own. Since the database is a single
// object that outlives a test, the two loading tests clear it when they finish.
LineCode LdbCode(const char* text) { return LineCode::Intern(text); }

}  // namespace

TEST(LineDatabase, LoadsRowsWithTheirSpeakerPreloadProjectVolumeAndText) {
  LineDatabase& db = *LineDatabase::Get();
  // A row has six tab-separated fields, the volume in hex. The comment and the blank line are
  // skipped, the carriage return is dropped, and backslash-n in the text becomes a real line
  // break. The last row needs no line feed.
  const std::string table =
      "# code\tcharacter\tpreload\tproject\tvolume\ttext\n"
      "TEST_LDB_HELLO\tPenhallow\t1\t2\t3800\tWell met,\\nlantern-bearer!\r\n"
      "\n"
      "TEST_LDB_SILENT\tSibling\t0\t0\t3C00\t\n"
      "@Penhallow\tTEST_LDB_NAME\n"
      "TEST_LDB_NAME\t\t0\t0\t3C00\tOld Penhallow";
  String error;
  ASSERT_TRUE(db.Load(table.data(), u32(table.size()), &error)) << error.CStr();
  // The @ row maps a speaker to a code and is not counted as a line.
  EXPECT_EQ(db.Count(), 3u);

  const LineDatabaseEntry* hello = db.Find(LdbCode("TEST_LDB_HELLO"));
  ASSERT_NE(hello, nullptr);
  EXPECT_STREQ(hello->GetText(), "Well met,\nlantern-bearer!");
  EXPECT_EQ(hello->CharacterName, Name::Intern("Penhallow"));
  EXPECT_TRUE(hello->PreloadToCache);
  EXPECT_EQ(hello->Project, 2);
  EXPECT_EQ(hello->Volume, 0x3800);
  // 0x3800 has exponent field 14 and no fraction bits: 2^(14 - 15) = 0.5.
  EXPECT_FLOAT_EQ(hello->GetVolume(), 0.5f);

  const LineDatabaseEntry* silent = db.Find(LdbCode("TEST_LDB_SILENT"));
  ASSERT_NE(silent, nullptr);
  EXPECT_EQ(silent->GetText(), nullptr);  // an entry may hold no text
  EXPECT_EQ(LineCode::GetText(LdbCode("TEST_LDB_SILENT")), nullptr);
  EXPECT_STREQ(LineCode::GetText(LdbCode("TEST_LDB_HELLO")), "Well met,\nlantern-bearer!");
  EXPECT_EQ(LineCode::GetText(LineCode()), nullptr);
  EXPECT_EQ(LineCode::GetText(LdbCode("TEST_LDB_NOT_IN_TABLE")), nullptr);

  const LineCode name = db.FindCharacterName(Name::Intern("Penhallow"));
  EXPECT_EQ(name, LdbCode("TEST_LDB_NAME"));
  EXPECT_STREQ(LineCode::GetText(name), "Old Penhallow");
  EXPECT_FALSE(db.FindCharacterName(Name::Intern("Nobody")).IsValid());
  db.Clear();
  EXPECT_EQ(db.Count(), 0u);
}

TEST(LineDatabase, AMalformedTableIsRefusedWholeNamingTheRow) {
  LineDatabase& db = *LineDatabase::Get();
  // This row must survive the failed loads below, which shows that a refused table replaces
  // nothing.
  const std::string good = "TEST_LDB_KEPT\tA\t0\t0\t3C00\tkept\n";
  ASSERT_TRUE(db.Load(good.data(), u32(good.size())));
  struct Case {
    const char* what;
    const char* text;
    const char* reason;
  };
  // Row numbers include comment lines, so the bad volume after "# c" is reported in row 2. Hex
  // 10000 is 65536, one more than 16 bits hold.
  const Case cases[] = {
      {"too few fields", "TEST_LDB_X\tA\t0\t0\n", "row 1"},
      {"a preload that is not 0 or 1", "TEST_LDB_X\tA\t2\t0\t3C00\tx\n", "row 1"},
      {"a volume that is not hex", "# c\nTEST_LDB_X\tA\t0\t0\tzz\tx\n", "row 2"},
      {"a volume beyond 16 bits", "TEST_LDB_X\tA\t0\t0\t10000\tx\n", "row 1"},
      {"a negative project", "TEST_LDB_X\tA\t0\t-1\t3C00\tx\n", "row 1"},
      {"a character name without a code", "@Penhallow\n", "row 1"},
  };
  for (const Case& c : cases) {
    String error;
    EXPECT_FALSE(db.Load(c.text, u32(std::strlen(c.text)), &error)) << c.what;
    EXPECT_NE(std::string(error.CStr()).find(c.reason), std::string::npos) << c.what << ": " << error.CStr();
    EXPECT_NE(db.Find(LdbCode("TEST_LDB_KEPT")), nullptr) << c.what;
  }
  db.Clear();
}

TEST(LineDatabase, HalfVolumesDecodeBitByBit) {
  struct Case {
    u16 bits;
    f32 value;
  };
  // 0x3555 has exponent field 13 and fraction 341: (1 + 341/1024) * 2^-2 = 0.333251953125. With
  // exponent field 0 there is no implied one, so 0x0001 is 2^-24.
  const Case cases[] = {
      {0x0000, 0.0f},          {0x3C00, 1.0f},       {0xC000, -2.0f},       {0x3555, 0.333251953125f},
      {0x7BFF, 65504.0f},      {0x0400, 6.103515625e-05f}, {0x0001, 5.9604644775390625e-08f},
      {0x03FF, 6.097555160522461e-05f}, {0x7C00, INFINITY}, {0xFC00, -INFINITY},
  };
  // Exact comparison works because a float can represent each of these half values.
  for (const Case& c : cases) EXPECT_EQ(HalfBitsToFloat(c.bits), c.value) << std::hex << c.bits;
  EXPECT_TRUE(std::isnan(HalfBitsToFloat(0x7E00)));
  // Negative zero compares equal to zero, so only its sign bit can tell them apart.
  EXPECT_TRUE(std::signbit(HalfBitsToFloat(0x8000)));
}
