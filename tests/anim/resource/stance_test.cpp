/*
 * Tests the set of animations that a character uses for one state of movement, first as text and
 * then as a packed resource. The StanceText fixture reads a stance from a string, writes it and
 * frees it, so the text tests need no pack. They check defaults, overrides, the attribute list and
 * what remains after malformed input. The last test mounts the sample pack, loads the stance by
 * name, compares its references with handles found by name, and checks that writing and reading it
 * again loses nothing.
 */
#include <gtest/gtest.h>

#include <string>

#include "anim/resource/anim_resource.h"
#include "anim/clip/skeletal_animation.h"
#include "anim/resource/stance.h"
#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "object/reflection/attribute.h"
#include "resource/types/rs_type_descriptor.h"
#include "tests/anim/resource/anim_pack_fixture.h"
#include "tests/support/log_capture.h"

namespace {

class StanceText : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterResourceTypes();
    RegisterStanceType();
  }
  // A stance read from `text` (the caller frees it).
  static Stance* Read(const std::string& text) {
    void* object = nullptr;
    TextInputDataStream in(text.c_str(), text.size());
    ReadStanceText(&object, in);
    return static_cast<Stance*>(object);
  }
  static std::string Write(const Stance* stance) {
    TextOutputDataStream out;
    WriteStanceText(stance, out);
    return out.GetText();
  }
  // The reader's objects are not made by a plain new that delete could undo: the destructor is
  // called by hand and the memory returned with MemFree. Null is accepted because Read may return
  // it.
  static void Free(Stance* stance) {
    if (stance == nullptr) return;
    stance->~Stance();
    MemFree(stance);
  }
};

// Used for a stance read from an empty block and for a constructed one, so the reader and the
// constructor cannot drift apart unnoticed. The text in what tells which of the two failed.
void ExpectDefaults(const Stance& s, const char* what) {
  EXPECT_FALSE(s.StartAnim.IsValid()) << what;
  EXPECT_TRUE(s.StartEndJoint.IsEmpty()) << what;
  EXPECT_EQ(s.ForwardAnims.Count(), 0u) << what;
  EXPECT_EQ(s.IdleAnims.Count(), 0u) << what;
  EXPECT_EQ(s.StopAnims.Count(), 0u) << what;
  for (u32 d = 0; d < kMoveDirectionCount; ++d) {
    EXPECT_FALSE(s.StaggerAnims[d].IsValid()) << what;
    // -1 marks a direction without an override; 0 is a real speed.
    EXPECT_EQ(s.GroundSpeedOverrides[d], -1.0f) << what;
  }
  EXPECT_EQ(s.JumpWindow.min, 0.0f) << what;
  EXPECT_EQ(s.JumpWindow.max, 1.0f) << what;
  EXPECT_EQ(s.OverlayAnimPriority, kAP_Overlay) << what;
  EXPECT_TRUE(s.EnableHeadTracking) << what;
  EXPECT_TRUE(s.EnableLegIK) << what;
  EXPECT_EQ(s.BreatheOffset, 0.0f) << what;
  EXPECT_FALSE(s.Effect.IsValid()) << what;
  EXPECT_FALSE(s.SimOverride.IsValid()) << what;
  EXPECT_FALSE(s.HasGroundSpeedOverride()) << what;
}

TEST_F(StanceText, ABlockWithoutAttributesHasEveryDefault) {
  Stance* stance = Read("Stance{}");
  ASSERT_NE(stance, nullptr);
  ExpectDefaults(*stance, "empty block");
  Free(stance);
  ExpectDefaults(Stance(), "constructed");
}

TEST_F(StanceText, OnlyTheFourMovingDirectionsCountAsAGroundSpeedOverride) {
  struct Case {
    const char* text;
    bool overridden;
  };
  // The first row sets only the fifth direction, to 3, and that does not count. The third sets the
  // fourth direction to 0, which does: the test is for a value that was set, not for a speed above
  // zero.
  const Case cases[] = {
      {"Stance{GroundSpeedOverrides=[-1,-1,-1,-1,3];}", false},
      {"Stance{GroundSpeedOverrides=[2,-1,-1,-1,-1];}", true},
      {"Stance{GroundSpeedOverrides=[-1,-1,-1,0,-1];}", true},
      {"Stance{GroundSpeedOverrides=[-1,-1,-1,-1,-1];}", false},
  };
  for (const Case& c : cases) {
    Stance* stance = Read(c.text);
    ASSERT_NE(stance, nullptr) << c.text;
    EXPECT_EQ(stance->HasGroundSpeedOverride(), c.overridden) << c.text;
    Free(stance);
  }
}

TEST_F(StanceText, AttackAndDeathAnimReachTheFirstEntries) {
  // The handle numbers are made up. They are compared but never looked up, so no table is needed.
  const Stance::AnimRef a(0x31), b(0x41);
  Stance stance;
  EXPECT_FALSE(stance.GetDeathAnim().IsValid());
  EXPECT_FALSE(stance.GetAttackAnim().IsValid());
  stance.SetAttackAnim(a);
  ASSERT_EQ(stance.RangedAttackAnims.Count(), 1u);
  EXPECT_EQ(stance.RangedAttackAnims[0].a, 1.0f);
  // The first entry gets a different number and a second entry is added, to show what the next
  // SetAttackAnim changes. It replaces entry 0 as a whole, so its 5 goes back to 1, and it leaves
  // entry 1 with its 7.
  stance.RangedAttackAnims[0].a = 5.0f;
  stance.RangedAttackAnims.PushBack({7.0f, a});
  stance.SetAttackAnim(b);
  ASSERT_EQ(stance.RangedAttackAnims.Count(), 2u);
  EXPECT_EQ(stance.RangedAttackAnims[0].a, 1.0f);
  EXPECT_EQ(stance.RangedAttackAnims[0].b, b);
  EXPECT_EQ(stance.RangedAttackAnims[1].a, 7.0f);
  EXPECT_EQ(stance.GetAttackAnim(), b);

  stance.SetDeathAnim(a);
  stance.SetDeathAnim(b);
  // Setting the animation twice keeps one entry: the second call replaces the first entry instead
  // of adding another.
  ASSERT_EQ(stance.DeathAnims.Count(), 1u);
  EXPECT_EQ(stance.GetDeathAnim(), b);
}

TEST_F(StanceText, AttributesCarryTheirDescriptionsAsWritten) {
  const Array<Attribute*>& list = *Stance::GetAttributes();
  struct Case {
    const char* name;
    const char* description;
  };
  // The descriptions must match letter for letter, so a change to the wording has to be made here
  // as well. A null row is an attribute that carries no description.
  const Case cases[] = {
      {"BreatheAnim", "The animation to play while the charcter is standing still, but not playing an idle."},
      {"StrafeRightAnims", "Strafe left animations. Must be listed in order from slowest to fastest."},
      {"TurnRightAnims", "Turn left animations. Must be listed in order from slowest to fastest."},
      {"MovingTurnLeftAnims", "Turn right anims to play while moving at different speeds."},
      {"FlailForwardAnim", "The anim to play while flying through the air when hit from the back."},
      {"AttackAnim", "A slot to hold attack anims that don't fit into the melee structure."},
      {"DeathAnim", "Anims to play when killed."},
      {"SimOverride", "Overrides or adds a CoSimulation in this stance"},
      {"JumpAnim", nullptr},
      {"BreatheScale", nullptr},
  };
  for (const Case& c : cases) {
    const Attribute* attribute = FindAttribute(Name::Intern(c.name), list);
    ASSERT_NE(attribute, nullptr) << c.name;
    if (c.description == nullptr)
      EXPECT_EQ(attribute->Description, nullptr) << c.name;
    else
      EXPECT_STREQ(attribute->Description, c.description) << c.name;
  }
  // The total is fixed, so adding or removing an attribute has to be reflected here.
  EXPECT_EQ(list.Count(), 46u);
}

// Malformed stances load with the error logged; every value the text did
// not set well keeps its default.
TEST_F(StanceText, MalformedValuesAreReportedAndKeepTheirDefaults) {
  struct Case {
    const char* text;
    const char* message;
  };
  // EnableLegIK is true by default, so reading it as false proves that the reader got past the bad
  // value before it. In the last row it comes first, because nothing after the bad list is read.
  // Rows with a null message leave the wording of the log open.
  const Case cases[] = {
      {"Stance{NoSuchThing=1;EnableLegIK=false;}", nullptr},
      {"Stance{StopAnims=<0.5,@Nothing>;EnableLegIK=false;}", "expected token '[', got something else"},
      {"Stance{IdleAnims=7;EnableLegIK=false;}", "expected token '[', got something else"},
      {"Stance{OverlayAnimPriority=kAP_Nothing;EnableLegIK=false;}", nullptr},
      // A fixed list that is no list ends the block's reading.
      {"Stance{EnableLegIK=false;GroundSpeedOverrides=1.5;}", nullptr},
  };
  for (const Case& c : cases) {
    LogCapture log;
    Stance* stance = Read(c.text);
    ASSERT_NE(stance, nullptr) << c.text;
    EXPECT_FALSE(stance->EnableLegIK) << c.text;
    EXPECT_EQ(stance->StopAnims.Count(), 0u) << c.text;
    EXPECT_EQ(stance->IdleAnims.Count(), 0u) << c.text;
    EXPECT_EQ(stance->GroundSpeedOverrides[0], -1.0f) << c.text;
    // Two results are accepted after an unknown priority name: the default, or kAP_AnimSimulation.
    EXPECT_EQ(stance->OverlayAnimPriority == kAP_Overlay || stance->OverlayAnimPriority == kAP_AnimSimulation, true)
        << c.text;
    if (c.message != nullptr) {
      EXPECT_EQ(log.CountContaining(c.message), 1) << c.text;
    }
    Free(stance);
  }
}

TEST_F(StanceText, NoStanceIsWrittenAsTheNullFormAndReadsBackAsNone) {
  // A null stance is written as a lone semicolon, which has to read back as null and not as a
  // stance full of defaults.
  EXPECT_EQ(Write(nullptr), ";");
  EXPECT_EQ(Read(";"), nullptr);
}

// --- Through the resource system ------------------------------------------

class StanceResource : public animtest::AnimPackTest {};

TEST_F(StanceResource, TheSampleStanceLoadsWithTheClipsItNames) {
  Mount("Anim.~p", SampleEntries());
  const RsTypeDescriptor* type = RsTypeOf<Stance>::Descriptor();
  EXPECT_STREQ(type->TypeName, "Stance");
  EXPECT_STREQ(type->Extensions, "Stnce");
  EXPECT_STREQ(type->Description, "Animations for a character's locomotion state");
  EXPECT_EQ(type->CategoryMask, 0x8u);
  EXPECT_EQ(type->Flags, 0u);

  EXPECT_EQ(GetStance(RsRef<Stance>()), nullptr);
  const RsRef<Stance> handle = StanceFromName("Characters/Vessa/Vessa");
  ASSERT_TRUE(handle.IsValid());
  const Stance* stance = GetStance(handle);  // blocks until loaded
  ASSERT_NE(stance, nullptr);
  ASSERT_EQ(stance->ForwardAnims.Count(), 2u);
  // Equal handles show that the names inside the stance led to the same rows as a direct look-up
  // by name.
  EXPECT_EQ(stance->ForwardAnims[0], AnimResourceFromName("Characters/Vessa/Walk"));
  EXPECT_EQ(stance->ForwardAnims[1], AnimResourceFromName("Characters/Vessa/Run"));
  EXPECT_EQ(stance->BreatheAnim, AnimResourceFromName("Characters/Vessa/Idle"));
  ASSERT_EQ(stance->IdleAnims.Count(), 2u);
  EXPECT_FLOAT_EQ(stance->IdleAnims[0].a, 0.75f);
  EXPECT_TRUE(stance->IdleAnims[0].c);
  EXPECT_EQ(stance->IdleAnims[1].b, AnimResourceFromName("Characters/Vessa/Greet"));
  EXPECT_FALSE(stance->IdleAnims[1].c);
  EXPECT_EQ(stance->GetDeathAnim(), AnimResourceFromName("Characters/Vessa/TPose"));
  EXPECT_EQ(stance->OverlayAnimPriority, kAP_Gesture);
  EXPECT_TRUE(stance->HasGroundSpeedOverride());
  // The stance holds only handles, so the clip itself is fetched, and if need be loaded, by this
  // call.
  const AnimResource* walk = GetAnimResource(stance->ForwardAnims[0]);
  ASSERT_NE(walk, nullptr);
  EXPECT_TRUE(walk->clip->HasRootMotion());

  // Written and read again it is the same stance.
  TextOutputDataStream out;
  WriteStanceText(stance, out);
  const std::string text = out.GetText();
  void* again = nullptr;
  TextInputDataStream in(text.c_str(), text.size());
  ReadStanceText(&again, in);
  ASSERT_NE(again, nullptr);
  TextOutputDataStream outAgain;
  WriteStanceText(again, outAgain);
  // Comparing the two texts covers every attribute that is written, without listing them here.
  EXPECT_EQ(std::string(outAgain.GetText()), text);
  EXPECT_EQ(static_cast<Stance*>(again)->IdleAnims[1].b, stance->IdleAnims[1].b);
  // The copy belongs to the test and is freed by hand, while the first stance came from the
  // resource system and is left to it.
  static_cast<Stance*>(again)->~Stance();
  MemFree(again);
}

}  // namespace
