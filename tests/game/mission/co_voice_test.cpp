/*
 * Checks when a voice accepts a reaction trigger, and that an accepted one reaches both its list
 * of played reactions and the cool-down table. The cases share one voice, so its list carries over
 * from case to case. The block on voices and the table live outside the component, so the test
 * resets them itself.
 */
#include "game/mission/co_voice.h"

#include <gtest/gtest.h>

#include <memory>

#include "game/mission/voice_reactions.h"
#include "object/entity/entity.h"

TEST(CoVoice, ATriggerPlaysUnlessTheVoiceIsMutedOrVoicesAreBlocked) {
  ClearVoiceReactionTimes();
  auto entity = std::make_unique<Entity>();
  auto* voice = static_cast<CoVoice*>(entity->AddComponentOfType(CoVoice::GetStaticType()));
  ASSERT_NE(voice, nullptr);
  const Name idle = Name::Intern("DT_Idle1");
  struct Case {
    const char* what;
    bool muted, blocked;
    Name trigger;
    bool plays;
  };
  const Case cases[] = {
      {"a plain trigger", false, false, idle, true},
      {"a muted voice", true, false, idle, false},
      {"blocked voices", false, true, idle, false},
      {"the empty trigger", false, false, Name(), false},
  };
  // A running total, as the list is not emptied between cases: the first case makes it 1 and the
  // refused ones must leave it there.
  u32 played = 0;
  for (const Case& c : cases) {
    voice->SetMuted(c.muted);
    CoVoice::SetVoicesBlocked(c.blocked);
    EXPECT_EQ(voice->PlayReactionTrigger(c.trigger), c.plays) << c.what;
    played += c.plays ? 1 : 0;
    EXPECT_EQ(voice->GetPlayedReactions().Count(), played) << c.what;
  }
  CoVoice::SetVoicesBlocked(false);
  voice->SetMuted(false);
  voice->PlayReaction(Name::Intern("DT_Greet"));
  ASSERT_EQ(voice->GetPlayedReactions().Count(), 2u);
  EXPECT_EQ(voice->GetPlayedReactions()[0], idle);
  f32 time = -1;
  EXPECT_TRUE(FindVoiceReactionTime(idle, &time)) << "the cool-down table hears of it";
  ClearVoiceReactionTimes();
  entity.reset();
  FlushDestroyedComponents();
}
