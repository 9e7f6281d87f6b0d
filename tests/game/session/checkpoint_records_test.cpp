/*
 * Checks how a list of checkpoints travels through text, by way of the single reflected attribute
 * of GameCheckpoints. One path writes the list and reads it straight back; the other compiles the
 * text into values and bytes, which are then applied to a record. Malformed lists have to fail to
 * compile and leave a report on the stream log channel, which a scoped listener gathers. The last
 * test sends a whole Checkpoint object through text, for which its type must be registered first.
 */
#include "game/session/checkpoint_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log/log.h"
#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "object/reflection/attribute.h"
#include "object/reflection/object_text.h"
#include "object/reflection/rtti_type.h"

namespace {

// Collects what the text streams report while it lives (and keeps it off
// the console).
class CheckpointStreamReports {
public:
  // The log keeps this object's address as the listener's context, so the object must stay in
  // place until the destructor removes the same pair.
  CheckpointStreamReports() { EXPECT_TRUE(Log::AddListener(&Collect, this)); }
  ~CheckpointStreamReports() { Log::RemoveListener(this, &Collect); }
  bool Has(const std::string& text) const {
    for (const std::string& line : lines)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> lines;

private:
  // The log calls a plain function, so the object comes back through the context pointer. Lines
  // from other channels are ignored and cannot satisfy Has.
  static void Collect(void* context, int channel, int, const char* line) {
    if (channel == kLOGCHAN_Stream) static_cast<CheckpointStreamReports*>(context)->lines.push_back(line);
  }
};

// The attribute belongs to the type, not to a record: callers pass the record to each call and
// must not delete what this returns.
const Attribute* CheckpointListAttribute() {
  const Array<Attribute*>& list = *GameCheckpoints::GetAttributes();
  EXPECT_EQ(list.Count(), 1u);
  return list[0];
}

std::string CheckpointListText(const GameCheckpoints& record) {
  TextOutputDataStream out;
  CheckpointListAttribute()->WriteValue(&record, out);
  return out.CopyText().CStr();
}

CheckpointData MakeCheckpointData(const char* first, const char* second, f32 number) {
  CheckpointData data;
  data.FirstText.SetText(first);
  data.SecondText.SetText(second);
  data.Number = number;
  return data;
}

TEST(CheckpointRecords, AnEmptyListWritesAsTwoBracketsAndReadsBackEmpty) {
  GameCheckpoints record;
  EXPECT_EQ(CheckpointListText(record), "[]");

  // Reading replaces whatever the list held.
  for (int i = 0; i < 5; ++i) record.Checkpoints.PushBack(MakeCheckpointData("a", "b", 1.0f));
  // The five elements pushed above must be gone after this read, not merely left untouched by an
  // empty list.
  TextInputDataStream in("[]");
  CheckpointListAttribute()->ReadMember(&record, in);
  EXPECT_FALSE(in.HasErrors());
  EXPECT_EQ(record.Checkpoints.Count(), 0u);
}

// All three fields share one name, so position alone tells them apart: "level1" goes to FirstText,
// "start" to SecondText and 2.5 to Number.
TEST(CheckpointRecords, AnElementShowsThreeEntriesNamedFileNameAndReadsBackInOrder) {
  GameCheckpoints record;
  record.Checkpoints.PushBack(MakeCheckpointData("level1", "start", 2.5f));
  // An empty text and a zero are still written, because they hold their place. If the empty first
  // entry were left out, "gate" would be read into FirstText.
  record.Checkpoints.PushBack(MakeCheckpointData("", "gate", 0.0f));
  const std::string text = CheckpointListText(record);
  EXPECT_EQ(text,
            "[CheckpointData{FileName=level1;FileName=start;FileName=2.5;},"
            "CheckpointData{FileName=;FileName=gate;FileName=0;}]");

  GameCheckpoints back;
  // An element already in the target shows that reading replaces: the count must end at 2, not 3.
  back.Checkpoints.PushBack(MakeCheckpointData("old", "old", 9.0f));
  TextInputDataStream in(text.c_str());
  CheckpointListAttribute()->ReadMember(&back, in);
  EXPECT_FALSE(in.HasErrors());
  ASSERT_EQ(back.Checkpoints.Count(), 2u);
  EXPECT_EQ(back.Checkpoints.Capacity(), 2u);
  EXPECT_STREQ(back.Checkpoints[0].FirstText.CStr(), "level1");
  EXPECT_STREQ(back.Checkpoints[0].SecondText.CStr(), "start");
  EXPECT_EQ(back.Checkpoints[0].Number, 2.5f);
  EXPECT_STREQ(back.Checkpoints[1].FirstText.CStr(), "");
  EXPECT_STREQ(back.Checkpoints[1].SecondText.CStr(), "gate");
  EXPECT_EQ(back.Checkpoints[1].Number, 0.0f);

  // A new element starts with two empty texts.
  CheckpointData fresh;
  EXPECT_STREQ(fresh.FirstText.CStr(), "");
  EXPECT_STREQ(fresh.SecondText.CStr(), "");
}

// The three elements set three, one and no fields, so short and empty elements pass through
// compiling too.
TEST(CheckpointRecords, ACompiledListOfThreeAppliedOverTenLeavesExactlyThree) {
  const char* text =
      "[CheckpointData{FileName=a;FileName=x;FileName=1;},CheckpointData{FileName=b;},"
      "CheckpointData{}]";
  Array<Any> values;
  Array<u8> bytes;
  TextInputDataStream in(text);
  ASSERT_TRUE(CheckpointListAttribute()->Compile(values, bytes, in));
  EXPECT_EQ(bytes.Count(), 4u);  // the element count alone
  // One value for each element, not for each field: the text sets four fields in all, yet the
  // count is 3.
  EXPECT_EQ(values.Count(), 3u);

  GameCheckpoints record;
  for (int i = 0; i < 10; ++i) record.Checkpoints.PushBack(MakeCheckpointData("old", "old", 7.0f));
  CompiledConsumed consumed;
  // The cursor carries both arrays with their sizes, and "consumed" reports how much of each was
  // used. Here that must be everything, 4 bytes and 3 values.
  ASSERT_TRUE(CheckpointListAttribute()->ApplyCompiled(
      consumed, &record, CompiledCursor{values.Data(), values.Count(), bytes.Data(), bytes.Count()}));
  EXPECT_EQ(consumed.bytes, 4u);
  EXPECT_EQ(consumed.values, 3u);
  ASSERT_EQ(record.Checkpoints.Count(), 3u);
  EXPECT_EQ(record.Checkpoints.Capacity(), 3u);
  // The elements are new ones, not the old ones with values laid over. (A
  // compiled block finds its attributes by name, so it cannot tell the
  // three "FileName" fields apart; only the text reader goes by order.)
  for (const CheckpointData& data : record.Checkpoints) {
    EXPECT_STRNE(data.FirstText.CStr(), "old");
    EXPECT_STRNE(data.SecondText.CStr(), "old");
    EXPECT_NE(data.Number, 7.0f);
  }
  // The second element sets one entry only, and the lookup by name may settle on either text, so
  // both are accepted.
  EXPECT_TRUE(record.Checkpoints[1].FirstText == String("b") || record.Checkpoints[1].SecondText == String("b"));
}

// In the last two cases the first element is well formed and the second is not, through an unknown
// field or a wrong class. The good element must not make the compile succeed.
TEST(CheckpointRecords, ABadListFailsToCompileAsAWhole) {
  struct Case {
    const char* text;
    const char* report;  // null: any report
  };
  const Case cases[] = {
      {"CheckpointData{FileName=a;}", "expected token '[', got something else"},
      {"{}", "expected token '[', got something else"},
      {"[CheckpointData{FileName=a;},CheckpointData{Wobble=1;}]", "Wobble"},
      {"[CheckpointData{FileName=a;},GameCheckpoints{}]", "GameCheckpoints"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Made anew for each case, so a report from an earlier text cannot satisfy a later check.
    CheckpointStreamReports reports;
    Array<Any> values;
    Array<u8> bytes;
    TextInputDataStream in(c.text);
    EXPECT_FALSE(CheckpointListAttribute()->Compile(values, bytes, in));
    EXPECT_TRUE(reports.Has(c.report));
  }
}

TEST(CheckpointRecords, ACheckpointIsMadeByItsClassNameAndKeepsItsText) {
  // The reader creates the object from the class name in the text, so the type has to be
  // registered before anything is read.
  RegisterCheckpointRecordTypes();
  ASSERT_NE(RTTIType::FindByName(Name::Intern("Checkpoint", kNAME_Find)), nullptr);

  Checkpoint checkpoint;
  // The braces, the semicolon and the quotes are also marks of the object text itself, so the
  // value survives only if it is quoted and escaped on the way out and undone on the way in.
  checkpoint.SerializedCheckpoint.SetText("Level{Name=\"Hollow\";}");
  TextOutputDataStream out;
  WriteObjectText(out, &checkpoint);
  const std::string text = out.CopyText().CStr();
  EXPECT_NE(text.find("Checkpoint{SerializedCheckpoint="), std::string::npos) << text;

  RTTIObject* read = nullptr;
  TextInputDataStream in(text.c_str());
  // The reader makes the object and leaves it to the caller, which is why the test deletes it at
  // the end.
  ASSERT_TRUE(ReadObjectText(in, read));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->GetType(), Checkpoint::GetStaticType());
  EXPECT_STREQ(static_cast<Checkpoint*>(read)->SerializedCheckpoint.CStr(), "Level{Name=\"Hollow\";}");
  delete read;
}

}  // namespace
