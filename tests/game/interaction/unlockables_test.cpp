/*
 * Checks how tables of unlockable events are registered, read, written and compiled. Text takes
 * two routes into a GameUnlocks: the text reader, which makes a new object that the test must
 * free, and compilation to a record, which is then applied over an object the test already has. On
 * both routes an entry with an empty value is a key with a null event, and a repeated key keeps
 * its last event. The tests also pin the enumerations' row counts, the type's descriptor and the
 * table's capacity, and send the progress tables through text and back.
 */
#include "game/interaction/unlockables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/text/enum_registry.h"
#include "core/text/string.h"
#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "object/reflection/compiled_attributes.h"
#include "object/reflection/enum_kinds.h"
#include "object/reflection/object_text.h"
#include "resource/types/rs_type_descriptor.h"
#include "tests/support/log_capture.h"

namespace {

class UnlockablesTest : public ::testing::Test {
protected:
  // Runs before each test, so in a run of the whole suite the registration is repeated within one
  // process and has to bear that.
  void SetUp() override { RegisterGameUnlocksType(); }

  // Accepts null, which is written as an empty value. The characters are copied out by length, so
  // the result does not depend on the stream once this returns.
  static std::string Written(const GameUnlocks* unlocks) {
    TextOutputDataStream out;
    WriteGameUnlocksText(unlocks, out);
    const String& text = out.CopyText();
    return std::string(text.CStr(), text.Length());
  }
  // Read with no object: the reader makes one (null for an empty value).
  static GameUnlocks* Read(const std::string& text) {
    // The stream is given the text's own buffer and length, so the string has to stay alive and
    // unchanged until the read is done.
    TextInputDataStream in(text.c_str(), text.size());
    // Starting from null is what makes the reader create the object. The caller owns the result
    // and hands it to FreeGameUnlocks.
    void* object = nullptr;
    ReadGameUnlocksText(&object, in);
    return static_cast<GameUnlocks*>(object);
  }
  // Compiles the block and applies it over `target`.
  static bool CompileOnto(const std::string& text, GameUnlocks& target) {
    TextInputDataStream in(text.c_str(), text.size());
    CompiledAttributes record;
    // A failed compile returns before Apply, so text that does not parse leaves the target as it
    // was.
    if (!record.Compile(in, TypeIdentityOf<GameUnlocks>(), nullptr)) return false;
    return record.Apply(&target, nullptr);
  }
  // Entries(2) gives "GameUnlocks{Events={kULE_Event001=;kULE_Event002=;};}", a table of null
  // events. The padding yields three digits for 1 to 99; 100 would come out as "0100", which is
  // not the naming pattern.
  static std::string Entries(u32 count) {
    std::string text = "GameUnlocks{Events={";
    for (u32 i = 1; i <= count; ++i) text += "kULE_Event" + std::string(i < 10 ? "00" : "0") + std::to_string(i) + "=;";
    return text + "};}";
  }
};

TEST_F(UnlockablesTest, TheEnumerationsHaveTheirRowCountsFromNoneToTheCountMarker) {
  struct Case {
    EnumTypeKey type;
    const char* first;
    const char* last;
    s32 lastValue;
    u32 rows;
  } cases[] = {
      {EnumKeyOf<UnlockableEventType>(), "kULE_None", "kULE_Count", 725, 726},
      {EnumKeyOf<UnlockableRewardType>(), "kULR_StartingArt", "kULR_Count", 110, 111},
      {EnumKeyOf<UnlockableCategoryType>(), "kULC_None", "kULC_Count", 12, 13},
  };
  // The values run without gaps from 0 to the count marker, so the rows are one more than the
  // marker's value: 725 gives 726. Adding an enumerator means changing both numbers.
  for (const Case& c : cases) {
    Array<String> names;
    EnumRegistry::ListNames(c.type, names);
    EXPECT_EQ(names.Count(), c.rows) << c.first;
    // Starts at -1 so that a lookup that writes nothing cannot pass the check for 0.
    s32 value = -1;
    EXPECT_TRUE(EnumRegistry::FindValueByName(c.type, c.first, value));
    EXPECT_EQ(value, 0);
    EXPECT_TRUE(EnumRegistry::FindValueByName(c.type, c.last, value));
    EXPECT_EQ(value, c.lastValue);
    // Compares five characters, the prefix up to and including the underscore, such as "kULE_", so
    // a name from another enumeration would show up.
    for (const String& name : names) EXPECT_EQ(std::strncmp(name.CStr(), c.first, 5), 0) << name.CStr();
  }
}

TEST_F(UnlockablesTest, TheResourceTypeIsRegisteredWithItsDescriptor) {
  const RsTypeDescriptor* descriptor = GetGameUnlocksDescriptor();
  EXPECT_STREQ(descriptor->TypeName, "GameUnlocks");
  EXPECT_STREQ(descriptor->Extensions, "Ulock");
  EXPECT_STREQ(descriptor->Description, "Describes a set of unlockables.");
  EXPECT_EQ(descriptor->CategoryMask, 2u);
  EXPECT_EQ(descriptor->Flags, 0u);
  EXPECT_NE(descriptor->WriteText, nullptr);
}

TEST_F(UnlockablesTest, ANewObjectHasAnEmptyTableOfOneSlot) {
  GameUnlocks* unlocks = CreateGameUnlocks();
  ASSERT_NE(unlocks, nullptr);
  EXPECT_EQ(unlocks->Events.Count(), 0u);
  // One slot is there before any entry is, and reading an empty table, as below, must not change
  // that.
  EXPECT_EQ(unlocks->Events.Capacity(), 1u);
  EXPECT_EQ(unlocks->Events.GetMemTag(), 54u);
  FreeGameUnlocks(unlocks);

  GameUnlocks* read = Read("GameUnlocks{Events={};}");
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->Events.Count(), 0u);
  EXPECT_EQ(read->Events.Capacity(), 1u);
  FreeGameUnlocks(read);
}

TEST_F(UnlockablesTest, EventsAndRewardsSurviveTextInBothDirections) {
  const std::string text =
      "GameUnlocks{Events={kULE_Event007=UnlockableEvent{Rewards=[UnlockableReward{ArtID=kULR_Art003;"
      "Threshold=2.5;CategoryID=kULC_Props;},UnlockableReward{ArtID=kULR_Art004;Threshold=5;CategoryID=kULC_"
      "Places;}];};kULE_Event008=;};}";
  GameUnlocks* unlocks = Read(text);
  ASSERT_NE(unlocks, nullptr);
  ASSERT_EQ(unlocks->Events.Count(), 2u);
  // Find returns the address of the stored pointer, so there are two kinds of null: a null result
  // means the key is absent, while a result that points to null means the key is there without an
  // event.
  UnlockableEvent** event = unlocks->Events.Find(UnlockableEventType(7));
  ASSERT_TRUE(event != nullptr && *event != nullptr);
  ASSERT_EQ((*event)->Rewards.Count(), 2u);
  EXPECT_EQ((*event)->Rewards[0].ArtID, UnlockableRewardType(3));
  EXPECT_EQ((*event)->Rewards[0].Threshold, 2.5f);
  EXPECT_EQ((*event)->Rewards[1].CategoryID, UnlockableCategoryType(4));
  UnlockableEvent** none = unlocks->Events.Find(UnlockableEventType(8));
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(*none, nullptr) << "an empty value is no event";

  const std::string written = Written(unlocks);
  EXPECT_NE(written.find("kULE_Event008=;"), std::string::npos) << written;
  GameUnlocks* again = Read(written);
  ASSERT_NE(again, nullptr);
  // Compares text with text: reading what was written and writing it again must change nothing,
  // including the entry with no event.
  EXPECT_EQ(Written(again), written);
  FreeGameUnlocks(again);
  FreeGameUnlocks(unlocks);

  EXPECT_EQ(Read(Written(nullptr)), nullptr) << "a null object writes an empty value, read back as none";
}

TEST_F(UnlockablesTest, ARepeatedKeyKeepsTheLastEventAndFreesTheReplacedOne) {
  // The leak checker of the test run finds an event that is not freed.
  GameUnlocks* unlocks = Read(
      "GameUnlocks{Events={kULE_Event001=UnlockableEvent{Rewards=[UnlockableReward{Threshold=1;}];};"
      "kULE_Event001=UnlockableEvent{Rewards=[];};};}");
  ASSERT_NE(unlocks, nullptr);
  ASSERT_EQ(unlocks->Events.Count(), 1u);
  // The first event has one reward and the second has none, so a count of 0 shows that the second
  // one won.
  EXPECT_EQ((*unlocks->Events.Find(UnlockableEventType(1)))->Rewards.Count(), 0u);
  FreeGameUnlocks(unlocks);
}

TEST_F(UnlockablesTest, ACompiledTableOfSevenOverFewerThanNineSlotsTakesSixteen) {
  GameUnlocks unlocks;
  ASSERT_TRUE(CompileOnto(Entries(7), unlocks));
  EXPECT_EQ(unlocks.Events.Count(), 7u);
  // Eight slots would be enough for seven entries, but the applied table is expected to have
  // sixteen, so capacity is not just the count rounded up to a power of two.
  EXPECT_EQ(unlocks.Events.Capacity(), 16u);
}

TEST_F(UnlockablesTest, ACompiledTableReplacesTheEventsAlreadyThere) {
  GameUnlocks unlocks;
  const std::string full =
      "GameUnlocks{Events={kULE_Event001=UnlockableEvent{Rewards=[UnlockableReward{ArtID=kULR_Art001;}];};"
      "kULE_Event002=UnlockableEvent{Rewards=[];};kULE_Event002=UnlockableEvent{Rewards=[UnlockableReward{}];};};}";
  // Three entries with two distinct keys: kULE_Event002 comes first with no rewards and then with
  // one, so the count is 2 and the reward list tells which entry stayed.
  ASSERT_TRUE(CompileOnto(full, unlocks));
  ASSERT_EQ(unlocks.Events.Count(), 2u);
  EXPECT_EQ((*unlocks.Events.Find(UnlockableEventType(2)))->Rewards.Count(), 1u) << "the last of a repeated key";
  ASSERT_TRUE(CompileOnto("GameUnlocks{Events={kULE_Event003=;};}", unlocks));
  // Applying replaces the table and does not merge into it; a merge would leave three keys here.
  EXPECT_EQ(unlocks.Events.Count(), 1u);
  UnlockableEvent** event = unlocks.Events.Find(UnlockableEventType(3));
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(*event, nullptr) << "a null event compiles and applies as null";
}

TEST_F(UnlockablesTest, ARewardListWithoutItsOpenerDoesNotCompile) {
  // Must exist before the compile, since it can count just the messages logged while it is in
  // place.
  LogCapture capture;
  GameUnlocks unlocks;
  EXPECT_FALSE(CompileOnto("GameUnlocks{Events={kULE_Event001=UnlockableEvent{Rewards=UnlockableReward{};};};}",
                           unlocks));
  EXPECT_GT(capture.CountContaining("expected token '[', got something else"), 0);
}

TEST_F(UnlockablesTest, ProgressTablesWriteTheirEntriesByName) {
  UnlockProgress progress;
  progress.EventProgress.Set(UnlockableEventType(5), 0.5f);
  progress.ArtUnlocked.Set(UnlockableRewardType(2), true);
  TextOutputDataStream out;
  WriteRecordText(out, progress);
  const std::string text(out.CopyText().CStr(), out.CopyText().Length());
  EXPECT_NE(text.find("kULE_Event005=0.5"), std::string::npos) << text;
  EXPECT_NE(text.find("kULR_Art002=1"), std::string::npos) << text;
  // A fresh object, so the values found in it can have come from the text alone.
  UnlockProgress back;
  TextInputDataStream in(text.c_str(), text.size());
  ReadAttributeBlock(in, &back, *UnlockProgress::GetAttributes());
  ASSERT_NE(back.EventProgress.Find(UnlockableEventType(5)), nullptr);
  EXPECT_EQ(*back.EventProgress.Find(UnlockableEventType(5)), 0.5f);
  ASSERT_NE(back.ArtUnlocked.Find(UnlockableRewardType(2)), nullptr);
  EXPECT_TRUE(*back.ArtUnlocked.Find(UnlockableRewardType(2)));
}

}  // namespace
