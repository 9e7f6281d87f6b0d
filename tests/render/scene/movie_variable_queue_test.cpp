// The variable sets queued for a movie into a frame: which of them reach
// the movie, in what order, and that every text copy and name reference
// the queue took is given back whether the sets are applied or dropped.
#include "render/scene/movie_variable_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/memory/memory.h"

namespace {

// Turns each set into a line "name[index]=value", so that order and content can be compared as
// plain strings. A set of the whole member arrives with index -1.
struct RecordingSink : MovieVariableSink {
  void SetQueuedMember(const Name& name, const MovieVariableValue& value, s32 index) override {
    std::string line = std::string(name.Text()) + "[" + std::to_string(index) + "]=";
    switch (value.kind) {
      case MovieVariableValue::kBool: line += value.boolean ? "true" : "false"; break;
      // std::to_string writes floating-point numbers with six decimals, so 2 is recorded as
      // "2.000000".
      case MovieVariableValue::kNumber: line += std::to_string(value.number); break;
      // A null text is recorded differently from an empty one, which lets a test tell which of the
      // two reached the sink.
      case MovieVariableValue::kText: line += value.text != nullptr ? value.text : "(null)"; break;
      case MovieVariableValue::kWideText: line += "wide:" + std::to_string(value.wideText != nullptr ? value.wideText[0] : 0); break;
      default: line += "null"; break;
    }
    lines.push_back(line);
  }
  std::vector<std::string> lines;
};

// The tests compare this count with an earlier reading, since other code may hold blocks under the
// same tag.
s32 Blocks(u32 tag) { return g_memTagStats[tag].count.load(); }

}  // namespace

TEST(MovieVariableQueue, TheLaterMemberSetWinsAndEveryElementSetAppliesInOrder) {
  const Name score = Name::Intern("score"), label = Name::Intern("label"), bars = Name::Intern("bars");
  MovieVariableQueue queue;
  queue.SetMemberNumber(score, 1);
  queue.SetMemberText("first", label);
  // Replaces the value but keeps the place of the first set, so score is still applied before
  // label.
  queue.SetMemberNumber(score, 2);
  queue.SetMemberText("second", label);
  queue.SetMemberBool(Name::Intern("shown"), true);
  queue.SetMemberElementNumber(bars, 0.5, 3);
  // Element sets are not merged even for the same name and index: both values for bars[3] reach
  // the sink, in the order queued.
  queue.SetMemberElementNumber(bars, 0.75, 3);
  queue.SetMemberElementText("x", bars, 0);
  EXPECT_EQ(queue.MemberCount(), 3u);
  EXPECT_EQ(queue.ElementCount(), 3u);
  RecordingSink sink;
  // Members go out before elements, and the queue is empty afterwards, so the second Flush below
  // sends nothing.
  queue.Flush(sink);
  const std::vector<std::string> expected = {
      "score[-1]=2.000000", "label[-1]=second", "shown[-1]=true",
      "bars[3]=0.500000",   "bars[3]=0.750000", "bars[0]=x",
  };
  EXPECT_EQ(sink.lines, expected);
  EXPECT_EQ(queue.MemberCount() + queue.ElementCount(), 0u);
  sink.lines.clear();
  queue.Flush(sink);
  EXPECT_TRUE(sink.lines.empty());
}

TEST(MovieVariableQueue, TextBlocksAreKeptForLaterTextsAndNameReferencesGivenBackWhenAppliedReplacedOrDropped) {
  const Name label = Name::Intern("queue_test_label");
  // Read while `label` holds its own reference, so later differences are the queue's alone.
  const s32 refs = label.RefCount();
  const s32 flash = Blocks(kMEMTAG_Flash), strings = Blocks(kMEMTAG_String);
  RecordingSink sink;
  for (bool apply : {true, false}) {
    SCOPED_TRACE(apply ? "applied" : "dropped");
    {
      // The inner scope ends the queue's life before the last checks, which expect its destructor
      // to release the kept blocks and the sets still pending.
      MovieVariableQueue queue;
      queue.SetMemberText("one", label);
      queue.SetMemberText("two", label);  // replaces: the first block is kept
      // The new text gets its block before the old one is put aside, so replacing costs a second
      // block; "six" then takes the one "one" left.
      EXPECT_EQ(Blocks(kMEMTAG_Flash), flash + 2);
      queue.SetMemberText("six", Name::Intern("queue_test_other"));
      EXPECT_EQ(Blocks(kMEMTAG_Flash), flash + 2) << "a text that fits takes the kept block";
      const char16_t wide[] = u"w";
      queue.SetMemberWideText(wide, Name::Intern("queue_test_wide"));
      queue.SetMemberElementText(nullptr, label, 1);
      queue.SetMemberElementText("three", label, 2);
      EXPECT_EQ(Blocks(kMEMTAG_Flash), flash + 3);
      // Element texts are counted under the string tag, and the null text takes a block too.
      EXPECT_EQ(Blocks(kMEMTAG_String), strings + 2);
      // One reference for the member set and one for each of the two element sets.
      EXPECT_EQ(label.RefCount(), refs + 3);
      if (apply) {
        queue.Flush(sink);
      } else {
        queue.Destroy();
      }
      EXPECT_EQ(label.RefCount(), refs);
      EXPECT_EQ(Blocks(kMEMTAG_Flash), flash + 2) << "the narrow texts' blocks stay, the wide one goes";
      // The next frame's texts of the same sizes ask for nothing.
      queue.SetMemberText("uno", label);
      // The new texts are no longer than those before: "dos" needs what "six" did, and "tres" fits
      // where "three" was.
      queue.SetMemberText("dos", Name::Intern("queue_test_other"));
      queue.SetMemberElementText("", label, 1);
      queue.SetMemberElementText("tres", label, 2);
      EXPECT_EQ(Blocks(kMEMTAG_Flash), flash + 2);
      EXPECT_EQ(Blocks(kMEMTAG_String), strings + 2);
      // A longer text than any kept block needs a block of its own.
      queue.SetMemberText("a longer text", Name::Intern("queue_test_long"));
      EXPECT_EQ(Blocks(kMEMTAG_Flash), flash + 3);
    }
    EXPECT_EQ(Blocks(kMEMTAG_Flash), flash);
    EXPECT_EQ(Blocks(kMEMTAG_String), strings);
    EXPECT_EQ(label.RefCount(), refs);
  }
  EXPECT_EQ(sink.lines[3], "queue_test_label[1]=");
}

TEST(MovieVariableQueueTable, AQueueIsMadeOnFirstRequestPerMovieAndResetDropsItsSets) {
  MovieVariableQueueTable table;
  // The table tells movies apart by address, so two plain integers will do as keys.
  int hud = 0, battle = 0;
  // Find only looks and returns null for an unknown movie; Get makes the queue.
  EXPECT_EQ(table.Find(&hud), nullptr);
  MovieVariableQueue* queue = table.Get(&hud);
  ASSERT_NE(queue, nullptr);
  EXPECT_EQ(table.Get(&hud), queue);
  EXPECT_NE(table.Get(&battle), queue);
  EXPECT_EQ(table.ActiveCount(), 2u);
  const s32 flash = Blocks(kMEMTAG_Flash);
  queue->SetMemberText("unapplied", Name::Intern("label"));
  table.Reset();
  EXPECT_EQ(Blocks(kMEMTAG_Flash), flash + 1) << "the text's block stays for the next frame";
  EXPECT_EQ(table.ActiveCount(), 0u);
  EXPECT_EQ(table.Find(&hud), nullptr);
  // The next frame's first request reuses the record.
  EXPECT_EQ(table.Get(&battle), queue);
  // The record that served the other movie comes back empty, so a queue pointer must not be kept
  // across Reset: it may belong to another movie afterwards.
  EXPECT_EQ(table.Get(&battle)->MemberCount(), 0u);
}
