// The card set resource: its type record, the cards' attributes, the text
// form (null cards, repeated names) and the compiled form's table sizes.
#include "ui/screens/tutorial_card_set.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/text/string.h"
#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "object/reflection/attribute.h"
#include "object/reflection/compiled_attributes.h"
#include "resource/types/rs_type_descriptor.h"
#include "tests/support/log_capture.h"

namespace {

// Takes tutorial card sets through both of their forms: text read into a new object and written
// back, and text compiled into a record that is applied over an existing set. The type is
// registered before each test, since both paths find the attributes through it. Read() hands
// ownership to the test, which must give the set to Free(), while CompileOnto() fills a set the
// caller already owns. A card entry may be null; it keeps its place in the table but is left out
// of the card count.
class TutorialCardSetTest : public ::testing::Test {
protected:
  void SetUp() override { RegisterTutorialCardSetType(); }

  static std::string Written(const TutorialCardSet* set) {
    TextOutputDataStream out;
    WriteTutorialCardSetText(set, out);
    const String& text = out.CopyText();
    // Copied out with its length, since the stream and its text end with this function.
    return std::string(text.CStr(), text.Length());
  }
  static TutorialCardSet* Read(const std::string& text) {
    TextInputDataStream in(text.c_str(), text.size());
    // Stays null if the reader makes no object, so callers have to check the result before they
    // use it.
    void* object = nullptr;
    ReadTutorialCardSetText(&object, in);
    return static_cast<TutorialCardSet*>(object);
  }
  static void Free(TutorialCardSet* set) {
    if (set == nullptr) return;
    // The set lives in memory from the engine's allocator, so it is destroyed by hand and then
    // given to MemFree; delete would not match. Null is let through for texts that gave no set.
    set->~TutorialCardSet();
    MemFree(set);
  }
  static bool CompileOnto(const std::string& text, TutorialCardSet& target) {
    TextInputDataStream in(text.c_str(), text.size());
    CompiledAttributes record;
    // Compiling and applying can each fail, and false does not tell which. When compiling fails
    // the target is not touched.
    if (!record.Compile(in, TypeIdentityOf<TutorialCardSet>(), nullptr)) return false;
    return record.Apply(&target, nullptr);
  }
  // Every card gets its own number, so no name replaces another and the count stays exact.
  // Cards(1) is "TutorialCardSet{TutorialCards={C0=TutorialCard{CardName=C0;};};}".
  static std::string Cards(u32 count) {
    std::string text = "TutorialCardSet{TutorialCards={";
    for (u32 i = 0; i < count; ++i)
      text += "C" + std::to_string(i) + "=TutorialCard{CardName=C" + std::to_string(i) + ";};";
    return text + "};}";
  }
};

TEST_F(TutorialCardSetTest, TheTypeIsAGameTextResourceWithItsExtensionAndDescription) {
  const RsTypeDescriptor* type = RsTypeOf<TutorialCardSet>::Descriptor();
  EXPECT_STREQ(type->TypeName, "TutorialCardSet");
  EXPECT_STREQ(type->Extensions, "Tcrd");
  EXPECT_STREQ(type->Description, "Describes a set of Tutorial Cards.");
  EXPECT_EQ(type->CategoryMask, 2u);
  EXPECT_EQ(type->Flags, 0u);
  EXPECT_EQ(type->Kind, u32(kRSK_Text));
}

TEST_F(TutorialCardSetTest, ACardHasItsFiveAttributesWithTheCardCueAsDefault) {
  const Array<Attribute*>& list = *TutorialCard::GetAttributes();
  // Five entries, together with finding all five different names below, means there is no further
  // attribute; the order is left open.
  ASSERT_EQ(list.Count(), 5u);
  for (const char* name : {"CardName", "TutorialCardTemplate", "NameLineCode", "InfoLineCodes", "CardSoundCue"}) {
    const Attribute* found = nullptr;
    for (const Attribute* attribute : list)
      if (std::strcmp(attribute->Name.Text(), name) == 0) found = attribute;
    ASSERT_NE(found, nullptr) << name;
    if (std::strcmp(name, "CardName") == 0) EXPECT_STREQ(found->Description, "Unique name of the TutorialCard");
  }
  TutorialCard card;
  EXPECT_EQ(card.CardSoundCue.Name, Name::Intern("GUI/SinglePlayer/TuteCard"));
  // A line code that was never set has index -1.
  EXPECT_EQ(card.NameLineCode.Index, -1);
  // A card read without a cue keeps the default one.
  TutorialCardSet* set = Read("TutorialCardSet{TutorialCards={A=TutorialCard{CardName=A;};};}");
  ASSERT_NE(set, nullptr);
  ASSERT_NE(set->FindCard(Name::Intern("A")), nullptr);
  EXPECT_EQ(set->FindCard(Name::Intern("A"))->CardSoundCue.Name, Name::Intern("GUI/SinglePlayer/TuteCard"));
  Free(set);
}

TEST_F(TutorialCardSetTest, TextRoundTripsCardsAndNullEntriesAndALaterNameReplacesTheEarlier) {
  TutorialCardSet* set = Read(
      "TutorialCardSet{TutorialCards={"
      "Jump=TutorialCard{CardName=Jump;TutorialCardTemplate=Basics;NameLineCode=TUTC001TEXT;"
      "InfoLineCodes=[TUTC002TEXT,TUTC003TEXT,TUTC004TEXT];CardSoundCue=GUI/Other;};"
      "Gone=;"
      "Swim=TutorialCard{CardName=Swim;};"
      "Swim=TutorialCard{CardName=Swim;TutorialCardTemplate=Water;};};}");
  ASSERT_NE(set, nullptr);
  // The text has four entries but makes three: "Jump", the null "Gone" and one "Swim", as the
  // second "Swim" takes the place of the first. Only two of them hold a card.
  EXPECT_EQ(set->GetCardCount(), 2u);
  TutorialCard* jump = set->FindCard(Name::Intern("Jump"));
  ASSERT_NE(jump, nullptr);
  EXPECT_EQ(jump->TutorialCardTemplate, Name::Intern("Basics"));
  EXPECT_STREQ(LineCode::GetName(jump->NameLineCode), "TUTC001TEXT");
  ASSERT_EQ(jump->InfoLineCodes.Count(), 3u);
  EXPECT_STREQ(LineCode::GetName(jump->InfoLineCodes[2]), "TUTC004TEXT");
  EXPECT_EQ(jump->CardSoundCue.Name, Name::Intern("GUI/Other"));
  ASSERT_NE(set->FindCard(Name::Intern("Swim")), nullptr);
  EXPECT_EQ(set->FindCard(Name::Intern("Swim"))->TutorialCardTemplate, Name::Intern("Water"));
  // A null entry and a missing name look the same through FindCard; only the table's own count
  // tells them apart.
  EXPECT_EQ(set->FindCard(Name::Intern("Gone")), nullptr);

  const std::string first = Written(set);
  EXPECT_NE(first.find("TutorialCard{"), std::string::npos) << first;
  TutorialCardSet* again = Read(first);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->GetCardCount(), 2u);
  EXPECT_EQ(again->TutorialCards.Count(), 3u) << "the null entry stays an entry";
  // Compared with the first written text and not with the source, which names "Swim" twice and so
  // cannot come back as it was.
  EXPECT_EQ(Written(again), first);
  Free(again);
  Free(set);
}

TEST_F(TutorialCardSetTest, ACompiledTableIsSizedForItsCountPlusAnEighth) {
  struct Case {
    u32 cards;
    u32 capacity;
  } cases[] = {{0, 8}, {1, 8}, {6, 8}, {7, 16}, {14, 32}, {15, 32}};
  for (const Case& c : cases) {
    // A new set for each case, so that no capacity is carried over from a larger table before it.
    TutorialCardSet set;
    ASSERT_TRUE(CompileOnto(Cards(c.cards), set)) << c.cards;
    EXPECT_EQ(set.GetCardCount(), c.cards);
    EXPECT_EQ(set.TutorialCards.Capacity(), c.capacity) << c.cards;
  }
}

TEST_F(TutorialCardSetTest, ACompiledTableAppliedOverASetReplacesItsCards) {
  TutorialCardSet* set = Read(Cards(3));
  ASSERT_NE(set, nullptr);
  ASSERT_TRUE(CompileOnto(
      "TutorialCardSet{TutorialCards={Jump=TutorialCard{CardName=Jump;InfoLineCodes=[TUTC002TEXT];};Gone=;};}", *set));
  EXPECT_EQ(set->FindCard(Name::Intern("C0")), nullptr) << "the cards before went (and were freed)";
  ASSERT_NE(set->FindCard(Name::Intern("Jump")), nullptr);
  EXPECT_EQ(set->FindCard(Name::Intern("Jump"))->InfoLineCodes.Count(), 1u);
  // The compiled text names no cue, so the new card must get the default just as a card read from
  // text does.
  EXPECT_EQ(set->FindCard(Name::Intern("Jump"))->CardSoundCue.Name, Name::Intern("GUI/SinglePlayer/TuteCard"));
  // "Jump" counts and the null "Gone" does not.
  EXPECT_EQ(set->GetCardCount(), 1u);
  Free(set);
}

// Nothing is compared here: the test passes if reading, writing and freeing get through each text.
// The texts are an empty one, one cut off inside a card, an array where the table belongs, a card
// of an unknown type, and an entry with neither name nor value.
TEST_F(TutorialCardSetTest, BrokenTextsLeaveNoCardBehind) {
  const char* texts[] = {
      "",
      "TutorialCardSet{TutorialCards={A=TutorialCard{CardName=A;",
      "TutorialCardSet{TutorialCards=[A];}",
      "TutorialCardSet{TutorialCards={A=Other{X=1;};};}",
      "TutorialCardSet{TutorialCards={=;};}",
  };
  LogCapture quiet;
  for (const char* text : texts) {
    TutorialCardSet* set = Read(text);
    // Writing walks whatever was read, so a half-built card left in the set would be touched here.
    if (set != nullptr) Written(set);
    Free(set);
    TutorialCardSet target;
    // The result is ignored because either answer will do; the target must still be fit to write
    // and to destroy afterwards.
    CompileOnto(text, target);
    Written(&target);
  }
}

}  // namespace
