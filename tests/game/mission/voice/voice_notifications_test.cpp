// A mission hears of a voice's line and set ending: the notifications
// register with the voice and fire from its own updates.
#include <memory>

#include "game/mission/dialog/dialog_set.h"
#include "game/mission/dialog/dialog_set_library.h"
#include "game/mission/voice/co_voice.h"
#include "game/mission/voice/voice_line.h"
#include "tests/game/mission/mission_script_fixture.h"
#include "ui/localisation/line_database.h"

namespace {

class VoiceNotifications : public missiontest::MissionScriptTest {
protected:
  void SetUp() override {
    MissionScriptTest::SetUp();
    LineDatabase::Get()->Clear();
    line = LineCode::Intern("HERO001");
    // The entry is empty, with no cue and no wave. It only has to exist, since a line without a
    // database entry is refused.
    LineDatabase::Get()->Set(line, LineCodeData());
  }
  void TearDown() override {
    // The database outlives the fixture, so it is emptied before the base class takes its world
    // down.
    LineDatabase::Get()->Clear();
    MissionScriptTest::TearDown();
  }
  void Step(s32 steps) {
    for (s32 i = 0; i < steps; ++i) world.GetWorld(0)->Step();
  }
  LineCode line;
};

}  // namespace

TEST_F(VoiceNotifications, ALineAndASetOfTheSpeakerFireWhenTheyEnd) {
  StartMission("Quest", "m");
  Entity* hero = MakeEntity("hero");
  auto* voice = static_cast<CoVoice*>(hero->AddComponentOfType(CoVoice::GetStaticType()));
  DialogSet set;
  set.Flags = kDSF_FinishLine;
  DialogLine said;
  said.Line = line;
  set.Lines.PushBack(said);
  DialogSetState* greeting =
      voice->GetLibrary().AddSetState(RsRef<DialogSets>::kNull, &set, missiontest::N("Greeting"));
  ASSERT_NE(greeting, nullptr);

  ASSERT_NE(Pointer("game.NotifyOnDialogSetDone('Greeting', hero, m)"), nullptr);
  // No set of this name exists, so the notification is created but finds nothing to register with.
  // That is why the count below is 2 and not 3.
  ASSERT_NE(Pointer("game.NotifyOnDialogSetDone('Farewell', hero, m)"), nullptr);
  ASSERT_NE(Pointer("game.NotifyOnDialogSetDone('Greeting', hero, m)"), nullptr);
  EXPECT_EQ(greeting->GetListenerCount(), 2u);
  ASSERT_TRUE(voice->TryPlaySet(greeting, missiontest::N("Greeting"), false));
  // The line has to be active before the next calls, because a line notification registers with
  // the line being said at that moment.
  Step(1);
  ASSERT_TRUE(voice->HasActiveVoiceLine());
  ASSERT_NE(Pointer("game.NotifyOnSayLineDone('HERO001', hero, m)"), nullptr);
  // This code is not the line being said, so the notification gets no place among the active
  // line's listeners.
  ASSERT_NE(Pointer("game.NotifyOnSayLineDone('HERO002', hero, m)"), nullptr);
  EXPECT_EQ(voice->GetActiveLine()->listeners.Count(), 1u) << "only the notification of the line said";

  // 180 steps leave ample time for the line and then the set to end. The log order shows that the
  // line is reported before the set it belongs to.
  Step(30 * 6);
  EXPECT_EQ(TakeLog(), "OnSayLineDone HERO001 | OnDialogSetDone Greeting | OnDialogSetDone Greeting")
      << "the second listener is told though the first left the set from its callback";
  EXPECT_EQ(greeting->GetListenerCount(), 0u) << "the fired notifications left the set";
}
