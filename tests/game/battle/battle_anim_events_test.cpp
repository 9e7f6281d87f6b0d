/*
 * Checks the four battle marker events as clip data and as objects that can be fired. Key text is
 * read into an owning array, written out and read again, and clones are compared with their
 * sources through the base class. Firing a marker must leave the shared battle flow state at rest,
 * and malformed fields must fail the read. Each test registers the enums and event types first,
 * since the text refers to both by name.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "game/battle/battle_anim_events.h"
#include "game/battle/battle_state.h"
#include "tests/support/log_capture.h"

namespace {

// The keys point to events that the array does not delete by itself. The destructor does it, which
// also covers a test that leaves early through a failed assertion.
struct BattleMarkerKeys {
  Array<AnimEventKey> keys{kMEMTAG_AnimData};
  ~BattleMarkerKeys() { DeleteEventKeys(keys); }
};

std::string MarkerKeysText(const Array<AnimEventKey>& keys) {
  TextOutputDataStream out;
  WriteEventKeys(out, keys.Count(), keys.Data());
  return out.GetText();
}

// The enums come before the event types, whose fields use them, and the base events before the
// battle ones.
void RegisterMarkers() {
  RegisterScriptEnums();
  RegisterAnimEventTypes();
  RegisterBattleAnimEventTypes();
}

TEST(BattleAnimEvents, ClipTextNamingTheFourMarkersReadsTheirFieldsAndWritesBackTheSame) {
  RegisterMarkers();
  BattleMarkerKeys read;
  TextInputDataStream in(
      "[AnimEventKey{Time=0.1;Event=AnimEvent_PrepareQTE{PromptType=kBATTLEPROMPT_MashX;};},"
      "AnimEventKey{Time=0.2;Event=AnimEvent_ActivateQTE{Duration=0.7;JointName=hand;};},"
      "AnimEventKey{Time=0.3;Event=AnimEvent_BattleThreaten{};},"
      "AnimEventKey{Time=0.4;Event=AnimEvent_BattleTrigger{};}]");
  ASSERT_TRUE(ReadEventKeys(in, read.keys));
  ASSERT_EQ(read.keys.Count(), 4u);
  ASSERT_NE(read.keys[0].Event, nullptr);
  // The type is checked before the cast below, which would not notice a key that holds another
  // event class.
  EXPECT_EQ(read.keys[0].Event->GetType(), AnimEvent_PrepareQTE::GetStaticType());
  EXPECT_EQ(static_cast<AnimEvent_PrepareQTE*>(read.keys[0].Event)->PromptType, kBATTLEPROMPT_MashX);
  ASSERT_NE(read.keys[1].Event, nullptr);
  EXPECT_EQ(static_cast<AnimEvent_ActivateQTE*>(read.keys[1].Event)->Duration, 0.7f);
  EXPECT_STREQ(read.keys[1].Event->JointName.Text(), "hand");
  ASSERT_NE(read.keys[2].Event, nullptr);
  EXPECT_EQ(static_cast<AnimEvent_BattleThreaten*>(read.keys[2].Event)->Duration, 1.0f) << "the default";
  ASSERT_NE(read.keys[3].Event, nullptr);
  EXPECT_EQ(read.keys[3].Event->GetType(), AnimEvent_BattleTrigger::GetStaticType());

  const std::string text = MarkerKeysText(read.keys);
  BattleMarkerKeys again;
  TextInputDataStream second(text.c_str(), text.size());
  ASSERT_TRUE(ReadEventKeys(second, again.keys)) << text;
  // Two written forms are compared, not the source text, because writing may lay out fields or
  // defaults differently from the hand-written input.
  EXPECT_EQ(MarkerKeysText(again.keys), text);
}

TEST(BattleAnimEvents, ClonesKeepTheirClassBasePartAndField) {
  RegisterMarkers();
  AnimEvent_PrepareQTE prepare;
  prepare.PromptType = kBATTLEPROMPT_MeterY;
  prepare.JointName = Name::Intern("hand");
  AnimEvent_ActivateQTE activate;
  activate.Duration = 0.25f;
  AnimEvent_BattleThreaten threaten;
  threaten.Duration = 2.5f;
  AnimEvent_BattleTrigger trigger;
  trigger.Position = vec3(1, 2, 3);

  // Cloning goes through the base pointer type, so a class without its own Clone would lose its
  // type or its field here. JointName and Position check that the base part is copied too.
  AnimEvent* copies[4] = {prepare.Clone(), activate.Clone(), threaten.Clone(), trigger.Clone()};
  for (AnimEvent* copy : copies) ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copies[0]->GetType(), AnimEvent_PrepareQTE::GetStaticType());
  EXPECT_EQ(static_cast<AnimEvent_PrepareQTE*>(copies[0])->PromptType, kBATTLEPROMPT_MeterY);
  EXPECT_STREQ(copies[0]->JointName.Text(), "hand");
  EXPECT_EQ(static_cast<AnimEvent_ActivateQTE*>(copies[1])->Duration, 0.25f);
  EXPECT_EQ(static_cast<AnimEvent_BattleThreaten*>(copies[2])->Duration, 2.5f);
  EXPECT_EQ(copies[3]->Position.z, 3.0f);
  // Each clone is a separate object owned by the caller, while the originals are locals.
  for (AnimEvent* copy : copies) delete copy;
}

TEST(BattleAnimEvents, FiringAndStoppingTheMarkersStartsNothing) {
  RegisterMarkers();
  AnimEvent_PrepareQTE prepare;
  AnimEvent_ActivateQTE activate;
  AnimEvent_BattleThreaten threaten;
  AnimEvent_BattleTrigger trigger;
  AnimEvent* markers[4] = {&prepare, &activate, &threaten, &trigger};
  // A reference, so the checks after the loop see the state as the markers left it: no prompt,
  // shown by -1, and an idle battle.
  const BattleFlowState& flow = GetBattleFlowState();
  for (AnimEvent* marker : markers) {
    // The markers are given null for every pointer, so firing, updating and ending them must work
    // without a target.
    marker->Fire(nullptr, nullptr);
    EXPECT_FALSE(marker->Update(nullptr, nullptr, 0.1f)) << "finished at once";
    marker->End(nullptr);
  }
  EXPECT_EQ(flow.promptKind, -1);
  EXPECT_EQ(flow.state, kBATTLE_Idle);
}

// A malformed field fails the read as it does in any clip event: the
// reader reports the error and the clip is refused; an attribute the class
// does not have is passed over as for the base event.
TEST(BattleAnimEvents, MalformedMarkerFieldsFailLikeAnyClipEvent) {
  RegisterMarkers();
  struct Case {
    const char* text;
    bool read;
  } cases[] = {
      {"[AnimEventKey{Time=1;Event=AnimEvent_ActivateQTE{Duration={};};}]", false},
      {"[AnimEventKey{Time=1;Event=AnimEvent_PrepareQTE{PromptType=kNOT_A_PROMPT;};}]", false},
      {"[AnimEventKey{Time=1;Event=AnimEvent_BattleTrigger{Duration=1;};}]", true},
      {"[AnimEventKey{Time=1;Event=AnimEvent{Duration=1;};}]", true},
  };
  for (const Case& c : cases) {
    // Keeps the errors expected from the malformed cases out of the test's output.
    LogCapture quiet;
    BattleMarkerKeys keys;
    TextInputDataStream in(c.text);
    EXPECT_EQ(ReadEventKeys(in, keys.keys), c.read) << c.text;
    // The stream's error flag must agree with the returned result. A Duration on a class without
    // that attribute is passed over and sets no error.
    EXPECT_EQ(in.HasErrors(), !c.read) << c.text;
  }
}

}  // namespace
