// The line database over stories read as resources: the offered
// languages, switching text and voice languages, stories added and
// dropped, and the texts LineCode::GetText answers.
#include "ui/localisation/line_database.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/ui/localisation/localisation_resources.h"

namespace {

// A base story: English and French tables (French voiced through a
// project whose streaming bank is there), German voiced through a project
// without one, Italian with a voice project but no tables.
class LineDatabaseTest : public ::testing::Test {
protected:
  void SetUp() override {
    res.PutStreamingBank("Voice_frFR", "frFR");
    res.PutTable("StringTable/Ldb_enUS",
                 "StringTable{LineCodeData={LDB_HELLO=LineCodeData{Text=\"Well met!\";Character=Penhallow;};"
                 "LDB_ONLY_EN=LineCodeData{Text=\"Only in English\";};LDB_SILENT=LineCodeData{Character=Trowbog;};"
                 "LDB_NAME_PEN=LineCodeData{Text=Penhallow;};};}");
    res.PutTable("StringTable/Ldb_frFR",
                 "StringTable{LineCodeData={LDB_HELLO=LineCodeData{Text=\"Bien le bonsoir !\";};"
                 "LDB_NAME_PEN=LineCodeData{Text=\"Le vieux Penhallow\";};};}");
    res.PutTable("StringTable/Ldb_deDE", "StringTable{LineCodeData={LDB_HELLO=LineCodeData{Text=Hallo;};};}");
    res.PutNames("StringTable/Ldb_Names", "CharacterNames{CharNames={Penhallow=LDB_NAME_PEN;};}");
    res.PutStory("StringTable/Ldb",
                 "Story{StoryName=Ldb;CharacterNameMap=@StringTable/Ldb_Names;Languages={"
                 "kLANG_enUS=LanguageData{StringTables=[@StringTable/Ldb_enUS];};"
                 "kLANG_frFR=LanguageData{StringTables=[@StringTable/Ldb_frFR];AudioProjects=[Voice_frFR];};"
                 "kLANG_itIT=LanguageData{AudioProjects=[Voice_itIT];};"
                 "kLANG_deDE=LanguageData{StringTables=[@StringTable/Ldb_deDE];AudioProjects=[Voice_deDE];};};}");
    base = GetStoryRef("StringTable/Ldb");
    ASSERT_TRUE(base.IsValid());
  }

  const char* Text(const char* code) { return LineCode::GetText(LineCode::Intern(code)); }

  LocalisationResources res;
  LineDatabase& db = *LineDatabase::Get();
  RsRef<Story> base;
};

}  // namespace

TEST_F(LineDatabaseTest, OffersLanguagesWithTablesWhoseFirstVoiceProjectHasAStreamingBank) {
  EXPECT_TRUE(db.GetLanguages().Count() == 0);
  db.SetBaseStory(base);
  ASSERT_EQ(db.GetLanguages().Count(), 2u);
  EXPECT_EQ(db.GetLanguages()[0], 0u);
  EXPECT_EQ(db.GetLanguages()[1], 1u);  // German's bank is missing, Italian has no tables
  // Setting the base story applies nothing yet.
  EXPECT_EQ(db.GetTextLanguage(), LineDatabase::kNoLanguage);
  EXPECT_EQ(db.GetVoiceLanguage(), LineDatabase::kNoLanguage);
  EXPECT_STREQ(Text("LDB_HELLO"), "<unknown linecode>");

  for (u32 refused : {2u, 3u, 5u, 6u, 0xFFFFFFFFu}) {
    EXPECT_FALSE(db.SetTextLanguage(refused)) << refused;
    EXPECT_FALSE(db.SetVoiceLanguage(refused)) << refused;
  }
  EXPECT_EQ(db.GetTextLanguage(), LineDatabase::kNoLanguage);

  // An unloadable story offers nothing.
  db.SetBaseStory(RsRef<Story>());
  EXPECT_EQ(db.GetLanguages().Count(), 0u);
  EXPECT_FALSE(db.SetTextLanguage(0));
}

TEST_F(LineDatabaseTest, SwitchingToFrenchKeepsTheLinesFrenchDoesNotMention) {
  db.SetBaseStory(base);
  ASSERT_TRUE(db.SetTextLanguage(0));
  EXPECT_EQ(db.GetTextLanguage(), 0u);
  EXPECT_EQ(db.GetLineCount(), LineCode::TableCount());
  EXPECT_STREQ(Text("LDB_HELLO"), "Well met!");
  EXPECT_STREQ(Text("LDB_SILENT"), "");  // a record without text
  EXPECT_STREQ(db.FindLine(LineCode::Intern("LDB_SILENT"))->GetCharacter(), "Trowbog");
  EXPECT_STREQ(LineCode::GetText(db.FindCharacterName("Penhallow")), "Penhallow");

  ASSERT_TRUE(db.SetTextLanguage(1));
  EXPECT_STREQ(Text("LDB_HELLO"), "Bien le bonsoir !");
  EXPECT_STREQ(Text("LDB_ONLY_EN"), "Only in English");
  // French names no speaker: the English record's speaker went with it.
  EXPECT_EQ(db.FindLine(LineCode::Intern("LDB_HELLO"))->GetCharacter(), nullptr);
  EXPECT_STREQ(LineCode::GetText(db.FindCharacterName("Penhallow")), "Le vieux Penhallow");
  EXPECT_FALSE(db.FindCharacterName("Nobody").IsValid());
  // The current language again changes nothing.
  EXPECT_TRUE(db.SetTextLanguage(1));
  EXPECT_EQ(db.GetTextLanguage(), 1u);

  // Outside the lines: -1, and a code interned after the last load.
  for (LineCode outside : {LineCode(), LineCode(-7), LineCode::Intern("LDB_INTERNED_LATER")}) {
    EXPECT_STREQ(LineCode::GetText(outside), "<unknown linecode>") << outside.Index;
    EXPECT_EQ(db.FindLine(outside), nullptr) << outside.Index;
  }
}

TEST_F(LineDatabaseTest, AVoiceLanguageWithoutProjectsLeavesTheVoiceLanguage) {
  db.SetBaseStory(base);
  EXPECT_TRUE(db.SetVoiceLanguage(0));  // English names no voice project
  EXPECT_EQ(db.GetVoiceLanguage(), LineDatabase::kNoLanguage);
  EXPECT_TRUE(db.SetVoiceLanguage(1));
  EXPECT_EQ(db.GetVoiceLanguage(), 1u);
  EXPECT_TRUE(db.SetVoiceLanguage(0));
  EXPECT_EQ(db.GetVoiceLanguage(), 1u);
  // Text follows its own language.
  EXPECT_EQ(db.GetTextLanguage(), LineDatabase::kNoLanguage);
}

TEST_F(LineDatabaseTest, AddedStoriesOverrideAndResettingDropsTheirLinesButKeepsTheirNames) {
  res.PutTable("StringTable/Dlc_enUS",
               "StringTable{LineCodeData={LDB_HELLO=LineCodeData{Text=\"Welcome back!\";};"
               "LDB_DLC_ONLY=LineCodeData{Text=\"A new valley\";};LDB_NAME_MALL=LineCodeData{Text=Mallory;};};}");
  res.PutNames("StringTable/Dlc_Names", "CharacterNames{CharNames={Mallory=LDB_NAME_MALL;};}");
  res.PutStory("StringTable/Dlc", "Story{CharacterNameMap=@StringTable/Dlc_Names;Languages=["
                                  "LanguageData{StringTables=[@StringTable/Dlc_enUS];}];}");
  const RsRef<Story> dlc = GetStoryRef("StringTable/Dlc");
  ASSERT_TRUE(dlc.IsValid());

  db.SetBaseStory(base);
  db.ResetToBaseStory();  // only the base story: nothing happens
  EXPECT_EQ(db.GetStoryCount(), 1u);
  ASSERT_TRUE(db.SetVoiceLanguage(0));
  ASSERT_TRUE(db.SetTextLanguage(0));
  db.AddStory(dlc);
  db.AddStory(dlc);
  EXPECT_EQ(db.GetStoryCount(), 2u);
  EXPECT_STREQ(Text("LDB_HELLO"), "Welcome back!");
  EXPECT_STREQ(Text("LDB_DLC_ONLY"), "A new valley");
  EXPECT_STREQ(LineCode::GetText(db.FindCharacterName("Mallory")), "Mallory");
  EXPECT_STREQ(LineCode::GetText(db.FindCharacterName("Penhallow")), "Penhallow");

  db.ResetToBaseStory();
  EXPECT_EQ(db.GetStoryCount(), 1u);
  EXPECT_EQ(db.GetTextLanguage(), 0u);
  EXPECT_STREQ(Text("LDB_HELLO"), "Well met!");
  EXPECT_STREQ(Text("LDB_DLC_ONLY"), "");  // its record is a fresh one now
  // The dropped story's speaker still resolves to its name's line code.
  EXPECT_EQ(db.FindCharacterName("Mallory"), LineCode::Intern("LDB_NAME_MALL"));
}

TEST_F(LineDatabaseTest, SetGrowsTheLinesForToolsAndTests) {
  LineCodeData line;
  line.SetText("Set by hand");
  const LineCode code = LineCode::Intern("LDB_SET_BY_HAND");
  ASSERT_NE(db.Set(code, line), nullptr);
  EXPECT_STREQ(LineCode::GetText(code), "Set by hand");
  EXPECT_EQ(db.Set(LineCode(), line), nullptr);
  db.MapCharacterName("Hand", code);
  EXPECT_EQ(db.FindCharacterName("Hand"), code);
  db.Clear();
  EXPECT_STREQ(LineCode::GetText(code), "<unknown linecode>");
  EXPECT_FALSE(db.FindCharacterName("Hand").IsValid());
}
