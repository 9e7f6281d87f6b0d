/*
 * Checks the options record through its constructor, SetDefaults, the attribute list and the
 * record text. Key remaps are addressed by slot and set; SetRemap takes the value first, then the
 * slot and the set, while GetRemap takes the slot and the set. The text tests write a record with
 * WriteRecordText, then either search the text for named fields or read it back with
 * ReadRecordText.
 */
#include "app/input/game_options.h"

#include <gtest/gtest.h>

#include <string>

#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "object/reflection/attribute.h"
#include "object/reflection/object_text.h"

namespace {

TEST(GameOptions, DefaultsHoldTheDefaultKeysAndAnEmptyPadSet) {
  GameOptions options;
  struct Case {
    s32 slot;
    s32 set;
    s32 value;
  };
  // Slot 41 is the last one; 42 and -1 lie outside and read as 0, the same answer as a slot
  // without a key.
  const Case cases[] = {
      {2, 0, 57},  {2, 1, 0},   {12, 0, 17}, {25, 0, 11}, {23, 0, 0}, {22, 0, 0}, {9, 0, 1},
      {18, 0, 42}, {37, 0, 14}, {0, 0, 0},   {41, 0, 0},  {24, 0, 0}, {42, 0, 0}, {-1, 0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(options.GetRemap(c.slot, c.set), c.value) << c.slot << "/" << c.set;
  EXPECT_EQ(options.Xres, 1280.0f);
  EXPECT_EQ(options.Yres, 720.0f);
  EXPECT_EQ(options.Hz, 60.0f);
  EXPECT_FLOAT_EQ(options.MusicVolume, 0.8f);
  EXPECT_EQ(options.Windowed, 0);
  EXPECT_EQ(options.VSync, 1);
}

TEST(GameOptions, SetDefaultsKeepsThePadStickRemapsAndResetsTheRest) {
  GameOptions options;
  options.SetRemap(251, 0, 1);
  options.SetRemap(254, 1, 1);
  options.SetRemap(260, 2, 1);
  options.SetRemap(36, 2, 0);
  options.SetRemap(99, 0, 0);
  options.Brightness = 0.5f;
  options.SetDefaults();
  // Slots 0 and 1 of set 1 survive the reset. Slot 2 loses its 260 there, and in set 0 it goes
  // from 36 back to 57.
  EXPECT_EQ(options.GetRemap(0, 1), 251);
  EXPECT_EQ(options.GetRemap(1, 1), 254);
  EXPECT_EQ(options.GetRemap(2, 1), 0);
  EXPECT_EQ(options.GetRemap(2, 0), 57);
  EXPECT_EQ(options.GetRemap(0, 0), 0);
  EXPECT_EQ(options.Brightness, 0.0f);
  // Out of range slots and sets are not written.
  options.SetRemap(5, 42, 0);
  options.SetRemap(5, 3, 2);
  // 48 is the default of slot 3, so the write with set 2 did not spill into set 0.
  EXPECT_EQ(options.GetRemap(3, 0), 48);
}

TEST(GameOptions, AttributesNameEveryFieldAndTheRemapsByButtonSlot) {
  const Array<Attribute*>& list = *GameOptions::GetAttributes();
  ASSERT_EQ(list.Count(), u32(GameOptions::kAttributeCount));
  GameOptions options;
  options.SetRemap(300, 22, 0);  // Q
  options.SetRemap(301, 23, 1);  // E, pad set
  options.SetRemap(302, 24, 0);  // LMB
  options.Windowed = 1;
  TextOutputDataStream out;
  WriteRecordText(out, options);
  const std::string text = out.CopyText().CStr();
  for (const char* field : {"RemapQ=300", "RemapAltE=301", "RemapLMB=302", "Windowed=1", "RemapAltStickLeft=0",
                            "VSync=1", "Hz=60"})
    EXPECT_NE(text.find(field), std::string::npos) << field << " in " << text;
}

TEST(GameOptions, TextRoundTripKeepsEveryValue) {
  GameOptions written;
  written.Brightness = 0.25f;
  written.SetRemap(36, 2, 0);
  written.SetRemap(260, 5, 1);
  written.Windowed = 1;
  TextOutputDataStream out;
  WriteRecordText(out, written);
  const String& text = out.CopyText();

  GameOptions read;
  // These values differ from the defaults, so 1280, 720 and 60 come back only if the writer also
  // puts default values into the text.
  read.Xres = 1.0f;
  read.Yres = 1.0f;
  read.Hz = 1.0f;
  GameOptions* target = &read;
  TextInputDataStream in(text.CStr());
  ASSERT_TRUE(ReadRecordText(in, target));
  EXPECT_EQ(read.Xres, 1280.0f);
  EXPECT_EQ(read.Yres, 720.0f);
  EXPECT_EQ(read.Hz, 60.0f);
  EXPECT_EQ(read.Brightness, 0.25f);
  EXPECT_EQ(read.Windowed, 1);
  EXPECT_EQ(read.GetRemap(2, 0), 36);
  EXPECT_EQ(read.GetRemap(5, 1), 260);
  // Compares raw bytes, so a field added later is covered without its own line; padding with unset
  // bytes would fail here.
  EXPECT_EQ(std::memcmp(&read, &written, sizeof read), 0);
}

}  // namespace
