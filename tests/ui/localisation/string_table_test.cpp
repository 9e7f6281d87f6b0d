// Line records and the string-table resources read from and written to
// their text form: the record's volume and flag rules, the shared voice
// cue table, the string table's order and duplicates, the character-name
// map and the story's two shapes of language list.
#include "ui/localisation/string_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/memory/memory.h"
#include "core/text/language.h"
#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "resource/types/rs_type_descriptor.h"
#include "tests/support/log_capture.h"
#include "tests/support/resource_text.h"

namespace {

// Reads string tables, character-name maps and stories from text, checks the resulting objects,
// and for tables and name maps writes them out and reads that output again. Objects returned by
// ReadTextResource belong to the test, which releases them with FreeTextResource. Line codes and
// sound cues live in tables shared by the whole process, so the order of interning matters and the
// cue test clears its table before and after use.
class StringTableTest : public ::testing::Test {
protected:
  // This runs before each test in the same process, so registering the types must tolerate being
  // repeated.
  void SetUp() override { RegisterStringTableTypes(); }
};

}  // namespace

TEST_F(StringTableTest, AFreshRecordHasNoTextsNoCueAndFullGainAndCopiesOwnTheirTexts) {
  LineCodeData fresh;
  EXPECT_EQ(fresh.GetText(), nullptr);
  EXPECT_EQ(fresh.GetCharacter(), nullptr);
  EXPECT_FALSE(fresh.LoadIntoMemory);
  EXPECT_EQ(fresh.SoundCue, 0);
  EXPECT_EQ(fresh.GetGain(), 1.0f);

  LineCodeData line;
  line.SetText("Well met!");
  line.SetCharacter("Penhallow");
  // The copy is made before the source changes, and the differing character pointers below show
  // that it holds its own block and not a shared one.
  LineCodeData copy(line);
  line.SetText("changed");
  EXPECT_STREQ(copy.GetText(), "Well met!");
  EXPECT_NE(copy.GetCharacter(), line.GetCharacter());
  EXPECT_STREQ(copy.GetCharacter(), "Penhallow");
  // Assigning a record its own text keeps it.
  copy.SetText(copy.GetText());
  // The argument pointed into the record's own text, so releasing that block before copying would
  // have read freed memory.
  EXPECT_STREQ(copy.GetText(), "Well met!");
  copy.SetText("");
  EXPECT_EQ(copy.GetText(), nullptr);
}

TEST_F(StringTableTest, ReplacingATextKeepsExactlyTheNewTextWhateverItsLength) {
  // A text may go into the record's own block: each replacement must hold
  // the new text only, also when it is a part of the old one.
  LineCodeData line;
  line.SetText("A longer line of the first language");
  // The lengths go down, up, down to one character and up again, so both reusing a block and
  // outgrowing it are covered; a leftover tail of the old text would fail the comparison.
  const std::string texts[] = {"Shorter line", "A line much, much longer than any the record held before it", "x",
                               "Back to a middling length"};
  for (const std::string& text : texts) {
    line.SetText(text.c_str());
    EXPECT_STREQ(line.GetText(), text.c_str());
  }
  // Skipping the eight characters of "Back to " passes a pointer into the text being replaced.
  // Source and destination may overlap, so the copy has to cope with that.
  line.SetText(line.GetText() + 8);
  EXPECT_STREQ(line.GetText(), "a middling length");
  LineCodeData other;
  other.SetText("Other");
  line = other;
  EXPECT_STREQ(line.GetText(), "Other");
  // Assignment copies the text as well; sharing one pointer would leave two records owning the
  // same block.
  EXPECT_NE(line.GetText(), other.GetText());
}

TEST_F(StringTableTest, VolumeReadsAsAClampedGainAndWritesBackWithinTheDecibelRange) {
  struct Case {
    const char* volume;
    f32 gain;        // read
    f32 written;     // dB written back
    f32 tolerance;
  } const cases[] = {
      {"6", 1.0f, 0.0f, 0.0f},          // louder than full: full
      {"0", 1.0f, 0.0f, 0.0f},
      {"-6", 0.501187f, -6.0f, 0.01f},  // half-precision rounding
      {"-80", 0.0001f, -60.0f, 0.0f},   // below the floor: the floor
      {"-200", 0.0f, -60.0f, 0.0f},     // a gain of nothing
      {"nan", 0.0f, -60.0f, 0.0f},
      {"1e30", 1.0f, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.volume);
    const std::string text = std::string("StringTable{LineCodeData={STBLVOL001TEXT=LineCodeData{VolumeDB=") +
                             c.volume + ";};};}";
    LogCapture quiet;
    StringTable* table = ReadTextResource<StringTable>(&ReadStringTableText, text.c_str());
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->Lines.Count(), 1u);
    const LineCodeData& line = table->Lines[0].b;
    // The tolerance scales with the gain, so an expected gain of 0 has to match exactly.
    EXPECT_NEAR(line.GetGain(), c.gain, c.gain * 0.001f);
    EXPECT_NEAR(line.GetVolumeDB(), c.written, c.tolerance);
    const std::string out = WriteTextResource(&WriteStringTableText, table);
    StringTable* again = ReadTextResource<StringTable>(&ReadStringTableText, out.c_str());
    ASSERT_NE(again, nullptr);
    ASSERT_EQ(again->Lines.Count(), 1u);
    // The written decibels are rounded to half precision once more when read back, hence the extra
    // 0.01.
    EXPECT_NEAR(again->Lines[0].b.GetVolumeDB(), c.written, c.tolerance + 0.01f) << out;
    FreeTextResource(table);
    FreeTextResource(again);
  }
}

TEST_F(StringTableTest, TheTextFormDropsWhatItDoesNotKeepAndWritesTheFlagOnlyWhenSet) {
  const char* text =
      "StringTable{LineCodeData={STBLFORM01TEXT=LineCodeData{Text=\"Hi\";Character=Penhallow;"
      "LoadIntoMemory=false;Emotion=Happy;WaveFile=\"hi.wav\";};"
      "STBLFORM02TEXT=LineCodeData{LoadIntoMemory=true;};};}";
  // Starts as true so that the check below proves the reader reported success; the two fields it
  // drops, Emotion and WaveFile, do not count as errors.
  bool errors = true;
  StringTable* table = ReadTextResource<StringTable>(&ReadStringTableText, text, &errors);
  ASSERT_NE(table, nullptr);
  EXPECT_FALSE(errors);
  ASSERT_EQ(table->Lines.Count(), 2u);
  EXPECT_STREQ(table->Lines[0].b.GetText(), "Hi");
  EXPECT_STREQ(table->Lines[0].b.GetCharacter(), "Penhallow");
  EXPECT_TRUE(table->Lines[1].b.LoadIntoMemory);
  const std::string out = WriteTextResource(&WriteStringTableText, table);
  EXPECT_EQ(out.find("Emotion"), std::string::npos) << out;
  EXPECT_EQ(out.find("WaveFile"), std::string::npos) << out;
  // Equal first and last positions mean a single occurrence. They would also be equal if the word
  // were absent, which the next check rules out.
  EXPECT_EQ(out.find("LoadIntoMemory"), out.rfind("LoadIntoMemory")) << out;  // the second line's only
  EXPECT_NE(out.find("LoadIntoMemory"), std::string::npos) << out;
  FreeTextResource(table);
  EXPECT_EQ(WriteTextResource<StringTable>(&WriteStringTableText, nullptr).find("StringTable"), std::string::npos);
}

TEST_F(StringTableTest, EntriesAreSortedByCodeIndexAndTheLaterOfTwoEqualCodesStays) {
  // Interned in this order, listed in the other: the table sorts them.
  const LineCode first = LineCode::Intern("STBLSORT01TEXT");
  // Both codes must be interned before the text is read: it names STBLSORT02TEXT first, and
  // reading it first would give that code the lower index and reverse the expected order.
  const LineCode second = LineCode::Intern("STBLSORT02TEXT");
  const char* text =
      "StringTable{LineCodeData={STBLSORT02TEXT=LineCodeData{Text=b;};STBLSORT01TEXT=LineCodeData{Text=a;};"
      "STBLSORT02TEXT=LineCodeData{Text=\"b again\";};};}";
  StringTable* table = ReadTextResource<StringTable>(&ReadStringTableText, text);
  ASSERT_NE(table, nullptr);
  // Three entries are listed, 02, 01 and 02 again; the second 02 replaces the first, which leaves
  // 01 with "a" and 02 with "b again".
  ASSERT_EQ(table->Lines.Count(), 2u);
  EXPECT_EQ(table->Lines[0].a, first);
  EXPECT_STREQ(table->Lines[0].b.GetText(), "a");
  EXPECT_EQ(table->Lines[1].a, second);
  EXPECT_STREQ(table->Lines[1].b.GetText(), "b again");

  // Insert replaces an entry of the same code and places a new one.
  LineCodeData replaced;
  replaced.SetText("B");
  table->Insert(second, replaced);
  const LineCode third = LineCode::Intern("STBLSORT03TEXT");
  // The third code was interned last and so has the highest index, which puts it at the end.
  table->Insert(third, replaced);
  ASSERT_EQ(table->Lines.Count(), 3u);
  EXPECT_STREQ(table->Lines[1].b.GetText(), "B");
  EXPECT_EQ(table->Lines[2].a, third);
  replaced.SetText("not shared");
  // Insert stored a copy, so changing the caller's record afterwards does not reach the table.
  EXPECT_STREQ(table->Lines[2].b.GetText(), "B");
  FreeTextResource(table);
}

TEST_F(StringTableTest, CuesShareSlotsByNameAndAFullTableGivesNoCue) {
  // Slot numbers are checked exactly below, so cues stored earlier in the process must be gone
  // first.
  LineCueTable::Clear();
  SoundCue a;
  a.Name = Name::Intern("VO/CueA");
  a.EventId = 12;
  SoundCue sameName;
  sameName.Name = a.Name;
  sameName.EventId = 99;
  LineCodeData one, two, none;
  one.SetSoundCue(a);
  two.SetSoundCue(sameName);
  none.SetSoundCue(SoundCue());
  EXPECT_EQ(one.SoundCue, 1);
  // The cue is found by name alone: the second one has the same name, gets slot 1 too, and its
  // event 99 is discarded in favour of 12.
  EXPECT_EQ(two.SoundCue, 1);
  EXPECT_EQ(two.GetSoundCue().EventId, 12);  // the slot keeps its first cue
  EXPECT_EQ(none.SoundCue, 0);
  EXPECT_TRUE(none.GetSoundCue().Name.IsEmpty());

  // Slot 0 stands for no cue and slot 1 is taken, so filling 2 to kSlots - 1 uses up the table.
  for (u32 i = 2; i < LineCueTable::kSlots; ++i) {
    SoundCue cue;
    // The characters belong to a temporary string that is gone after this statement, so the name
    // must be interned with a copy of them.
    cue.Name = Name::Intern(("VO/Fill" + std::to_string(i)).c_str(), kNAME_Copy);
    EXPECT_EQ(LineCueTable::Store(cue), i);
  }
  SoundCue late;
  late.Name = Name::Intern("VO/OneTooMany");
  // A full table answers 0, the same value a line without a cue carries, so a late cue is lost and
  // does not overwrite another.
  EXPECT_EQ(LineCueTable::Store(late), 0);
  EXPECT_EQ(LineCueTable::Store(a), 1);  // known names still find their slot
  // Slots from 1 upward are all filled with named cues, so an empty name here shows that 200 lies
  // past the end and that Get answers such an index with an empty cue.
  EXPECT_TRUE(LineCueTable::Get(200).Name.IsEmpty());
  LineCueTable::Clear();
}

TEST_F(StringTableTest, CharacterNamesKeepTheLaterValueOfARepeatedKey) {
  CharacterNames* names = ReadTextResource<CharacterNames>(
      &ReadCharacterNamesText, "CharacterNames{CharNames={Penhallow=STBLNAME01TEXT;Vessa=;Penhallow=STBLNAME02TEXT;};}");
  ASSERT_NE(names, nullptr);
  EXPECT_EQ(names->CharNames.Count(), 2u);
  EXPECT_EQ(*names->CharNames.Find(String("Penhallow")), LineCode::Intern("STBLNAME02TEXT"));
  // A key without a value stays in the map with an invalid code; it also has to survive writing,
  // or the second count of 2 would fail.
  EXPECT_FALSE(names->CharNames.Find(String("Vessa"))->IsValid());
  const std::string out = WriteTextResource(&WriteCharacterNamesText, names);
  CharacterNames* again = ReadTextResource<CharacterNames>(&ReadCharacterNamesText, out.c_str());
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->CharNames.Count(), 2u);
  FreeTextResource(names);
  FreeTextResource(again);
}

TEST_F(StringTableTest, StoryLanguagesReadAsAListOrAsABlockKeyedByLanguage) {
  struct Case {
    const char* text;
    const char* report;       // null: read without errors
    s32 filled[Story::kLanguages];  // string tables per language
  } const cases[] = {
      {"Story{Languages={kLANG_deDE=LanguageData{StringTables=[@A/One];};};}", nullptr, {0, 0, 0, 1, 0, 0}},
      {"Story{Languages=[LanguageData{StringTables=[@A/One];},LanguageData{},LanguageData{},LanguageData{},"
       "LanguageData{},LanguageData{},LanguageData{StringTables=[@A/One,@A/Two];}];}",
       nullptr,
       {1, 0, 0, 0, 0, 2}},
      {"Story{Languages={kLANG_xxXX=LanguageData{StringTables=[@A/One];};};}",
       "invalid enum value (kLANG_xxXX = -1, limit 6)",
       {0, 0, 0, 0, 0, 0}},
      {"Story{Languages={kLANG_frFR=LanguageData{StringTables=A/One;};};}",
       "expected token '[', got something else",
       {0, 0, 0, 0, 0, 0}},
      {"Story{Languages={kLANG_frFR=LanguageData{AudioProjects=Voice_frFR;};};}",
       "expected token '[', got something else",
       {0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    LogCapture log;
    bool errors = false;
    Story* story = ReadTextResource<Story>(&ReadStoryText, c.text, &errors);
    // A story object comes back even when the text had errors, so callers must look at the error
    // flag and not just for null.
    ASSERT_NE(story, nullptr);
    EXPECT_EQ(errors, c.report != nullptr);
    if (c.report != nullptr) EXPECT_EQ(log.CountContaining(c.report), 1) << (log.lines.empty() ? "" : log.lines[0]);
    // Checking all the slots also catches a table that was read into the wrong language.
    for (u32 i = 0; i < Story::kLanguages; ++i)
      EXPECT_EQ(s32(story->Languages[i].StringTables.Count()), c.filled[i]) << i;
    FreeTextResource(story);
  }
}

TEST_F(StringTableTest, TheTypesRegisterUnderTheirNamesAndExtensions) {
  struct Case {
    RsTypeDescriptor* type;
    const char* name;
    const char* extension;
    const char* description;
    bool unloadable;
  } const cases[] = {
      {RsTypeOf<StringTable>::Descriptor(), "StringTable", "STbl",
       "The String table that contains linecode data and text", true},
      {RsTypeOf<Story>::Descriptor(), "Story", "Story", "The language data for a story.", false},
      {RsTypeOf<CharacterNames>::Descriptor(), "CharacterNames", "ChrNm", "Character to LineCode mappings.", false},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(c.type->TypeName, c.name);
    EXPECT_STREQ(c.type->Extensions, c.extension);
    EXPECT_STREQ(c.type->Description, c.description);
    EXPECT_EQ(c.type->CategoryMask, 0x20u);
    // Masking looks at one bit, so other flags on a type do not affect the check; of the three
    // types, the string table alone is expected to have it.
    EXPECT_EQ((c.type->Flags & kRSF_Unloadable) != 0, c.unloadable) << c.name;
  }
}
