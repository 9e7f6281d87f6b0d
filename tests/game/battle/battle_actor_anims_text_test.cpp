// The battle actor's Anims attribute in text: entries keyed by the battle
// animation names; a name that is no index of the eleven is reported.
#include <gtest/gtest.h>

#include "core/text/text_input_data_stream.h"
#include "game/battle/co_battle_actor.h"
#include "game/script_enums.h"
#include "object/reflection/attribute.h"
#include "tests/support/log_capture.h"

namespace {

const Attribute* BattleActorAnimsAttribute() {
  RegisterScriptEnums();
  CoBattleActor::GetStaticType();
  return FindAttribute(Name::Intern("Anims"), *CoBattleActor::GetAttributes());
}

TEST(BattleActorAnimsText, ANameOutsideTheElevenAnimationsIsReportedWithItsValueAndTheLimit) {
  const Attribute* anims = BattleActorAnimsAttribute();
  ASSERT_NE(anims, nullptr);
  struct Case {
    const char* text;
    const char* report;
  };
  const Case cases[] = {
      {"{kBATTLEANIM_NONE=@;}", "invalid enum value (kBATTLEANIM_NONE = -1, limit 11)"},
      {"{kBATTLEANIM_Dance=@;}", "invalid enum value (kBATTLEANIM_Dance = -1, limit 11)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    {
      // Reading reports the entry, drops it and goes on.
      LogCapture log;
      CoBattleActor actor;
      TextInputDataStream in(c.text);
      anims->ReadMember(actor.AttributeBase(), in);
      EXPECT_EQ(log.CountContaining(c.report), 1) << (log.lines.empty() ? "" : log.lines[0]);
      for (const RsRef<AnimResource>& anim : actor.Anims) EXPECT_FALSE(anim.IsValid());
    }
    {
      // Compiling fails on it.
      LogCapture log;
      Array<Any> values;
      Array<u8> bytes;
      TextInputDataStream in(c.text);
      EXPECT_FALSE(anims->Compile(values, bytes, in));
      EXPECT_EQ(log.CountContaining(c.report), 1) << (log.lines.empty() ? "" : log.lines[0]);
    }
  }
  // The last animation is still an index; the unkeyed form needs a list.
  LogCapture log;
  CoBattleActor actor;
  TextInputDataStream keyed("{kBATTLEANIM_Victory=@;kBATTLEANIM_Activate=@;}");
  anims->ReadMember(actor.AttributeBase(), keyed);
  EXPECT_EQ(log.CountContaining("invalid enum value"), 0) << (log.lines.empty() ? "" : log.lines[0]);
  Array<Any> values;
  Array<u8> bytes;
  TextInputDataStream plain("@Anim;");
  EXPECT_FALSE(anims->Compile(values, bytes, plain));
  EXPECT_EQ(log.CountContaining("expected token '['"), 1);
}

}  // namespace
