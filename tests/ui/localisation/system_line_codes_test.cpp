/*
 * Checks the table that maps a system message number to a line code, and the lookup that turns
 * such a number into display text. The tests meet the table in three states: absent, parsed from
 * text by ReadCodes, and found among the resources. The lookup keeps its result in shared state,
 * so a test that needs an empty start drops it first. Objects made by ReadCodes belong to the
 * test, which ends them by hand.
 */
#include "ui/localisation/system_line_codes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/memory/memory.h"
#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "resource/types/rs_type_descriptor.h"
#include "tests/support/log_capture.h"
#include "tests/ui/localisation/localisation_resources.h"

TEST(SystemLineCodes, WithoutStringTablesEveryTextIsTheMissingCode) {
  // A table is kept once it is found, so one left from earlier in the process has to be dropped
  // before Get can return null here.
  SystemLineCodes::Forget();
  EXPECT_EQ(SystemLineCodes::Get(), nullptr);
  // Without a table, numbers in range give the same text as -1 and 29, the two just outside 0 to
  // 28.
  for (s32 code : {s32(kLC_GameName), s32(kLC_TitleError), s32(kLC_ErrorSaveIncompatible),
                   s32(kLC_InstallingTrophies), -1, 29}) {
    EXPECT_STREQ(SystemLineCodeText(code), "<missing system linecode>") << code;
  }
}

TEST(SystemLineCodes, EnumNumbersTheTableEntries) {
  // Stored tables index their entries by these numbers.
  EXPECT_EQ(kLC_TitleError, 6);
  EXPECT_EQ(kLC_ErrorSaveDataAccess, 21);
  EXPECT_EQ(kLC_ErrorSaveNoFreeSpace, 23);
  EXPECT_EQ(kLC_ErrorSaveIncompatible, 24);
  EXPECT_EQ(kLC_ErrorSaveNotRead, 25);
  // Ties the last message, 28, to the array size of 29: a message added behind it fails here until
  // both agree.
  EXPECT_EQ(kLC_InstallingTrophies + 1, s32(SystemLineCodes::kCount));
}

namespace {

// The reader creates the object and hands it back through the void pointer. It can return an
// object and report errors at once, so callers check both; they also own the result.
SystemLineCodes* ReadCodes(const char* text, bool* errors) {
  TextInputDataStream stream(text);
  void* object = nullptr;
  ReadSystemLineCodesText(&object, stream);
  *errors = stream.HasErrors();
  return static_cast<SystemLineCodes*>(object);
}

}  // namespace

TEST(SystemLineCodes, IDMappingReadsAsAListOrAsABlockKeyedByMessage) {
  RegisterSystemLineCodesType();
  // A list of 30: entries 0 to 27 in order, the last two both into 28,
  // the later staying.
  std::string thirty = "SystemLineCodes{IDMapping=[";
  std::vector<std::string> listed;
  for (int i = 0; i < 30; ++i) {
    listed.push_back("SYSTEST" + std::to_string(100 + i) + "TEXT");
    thirty += listed.back() + ",";
  }
  thirty += "];}";
  std::vector<std::pair<u32, const char*>> fromList;
  // Entry 28 expects SYSTEST129TEXT, since the 29th element, SYSTEST128TEXT, is overwritten by the
  // 30th.
  for (u32 i = 0; i < 28; ++i) fromList.emplace_back(i, listed[i].c_str());
  fromList.emplace_back(28, listed[29].c_str());
  struct Case {
    std::string text;
    // Null means the read must be free of errors; otherwise this text has to be logged exactly
    // once.
    const char* report;
    std::vector<std::pair<u32, const char*>> set;  // every other entry stays -1
  } const cases[] = {
      {"SystemLineCodes{IDMapping={kLC_TitleError=SYSTEST001TEXT;};}", nullptr, {{6, "SYSTEST001TEXT"}}},
      {thirty, nullptr, fromList},
      {"SystemLineCodes{IDMapping={kLC_NoSuchMessage=SYSTEST002TEXT;};}",
       "invalid enum value (kLC_NoSuchMessage = -1, limit 29)",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    LogCapture log;
    bool errors = false;
    SystemLineCodes* codes = ReadCodes(c.text.c_str(), &errors);
    ASSERT_NE(codes, nullptr);
    EXPECT_EQ(errors, c.report != nullptr);
    if (c.report != nullptr) EXPECT_EQ(log.CountContaining(c.report), 1);
    for (u32 i = 0; i < SystemLineCodes::kCount; ++i) {
      // An entry still at -1 has the empty string as its name, so the empty default covers every
      // index the case does not set.
      const char* expected = "";
      for (const auto& [index, code] : c.set)
        if (index == i) expected = code;
      EXPECT_STREQ(LineCode::GetName(codes->IDMapping[i]), expected) << i;
    }
    // Written as the list of 29 and read back the same.
    TextOutputDataStream out;
    WriteSystemLineCodesText(codes, out);
    // Starts as true so that the check below passes only if the second read really reports
    // success.
    bool againErrors = true;
    SystemLineCodes* again = ReadCodes(out.GetText(), &againErrors);
    ASSERT_NE(again, nullptr);
    EXPECT_FALSE(againErrors) << out.GetText();
    for (u32 i = 0; i < SystemLineCodes::kCount; ++i) EXPECT_EQ(again->IDMapping[i], codes->IDMapping[i]) << i;
    // The object comes from the reader and not from a new expression, so it is destroyed
    // explicitly and its memory returned with MemFree.
    codes->~SystemLineCodes();
    MemFree(codes);
    again->~SystemLineCodes();
    MemFree(again);
  }
  const RsTypeDescriptor* type = RsTypeOf<SystemLineCodes>::Descriptor();
  EXPECT_STREQ(type->Extensions, "SysCd");
  EXPECT_STREQ(type->Description, "IDs for linecodes used to display system messages");
  EXPECT_EQ(type->CategoryMask, 0x20u);
  EXPECT_EQ(type->Flags & kRSF_Unloadable, 0u);
}

TEST(SystemLineCodes, TheTableIsLookedForUntilFoundAndThenKept) {
  LocalisationResources res;
  // A failed lookup must not be remembered, or the Get after the resources are added would still
  // return null.
  EXPECT_EQ(SystemLineCodes::Get(), nullptr);  // not there yet: looked for again
  res.Put("StringTable/System.SysCd", RsTypeOf<SystemLineCodes>::Descriptor(),
          "SystemLineCodes{IDMapping={kLC_TitleError=SYSTEST_ERROR;kLC_ErrorInternal=SYSTEST_INTERNAL;};}");
  res.PutTable("StringTable/Sys_enUS",
               "StringTable{LineCodeData={SYSTEST_ERROR=LineCodeData{Text=Error;};};}");
  res.PutStory("StringTable/Sys", "Story{Languages=[LanguageData{StringTables=[@StringTable/Sys_enUS];}];}");
  SystemLineCodes* codes = SystemLineCodes::Get();
  ASSERT_NE(codes, nullptr);
  EXPECT_EQ(SystemLineCodes::Get(), codes);
  LineDatabase& db = *LineDatabase::Get();
  db.SetBaseStory(GetStoryRef("StringTable/Sys"));
  // Language 0 is the only LanguageData in the story above; its string table supplies the texts
  // checked below.
  ASSERT_TRUE(db.SetTextLanguage(0));
  struct Case {
    s32 code;
    const char* text;
  } const cases[] = {
      {kLC_TitleError, "Error"},
      {kLC_ErrorInternal, ""},                         // a line without a record's text
      {kLC_GameName, "<unknown linecode>"},            // an entry left at -1
      {29, "<missing system linecode>"},
      {-1, "<missing system linecode>"},
  };
  for (const Case& c : cases) EXPECT_STREQ(SystemLineCodeText(c.code), c.text) << c.code;
}
