/*
 * Checks a registry that pairs enum names with numbers, kept apart by type key. A test registers
 * pairs under its own keys, then looks them up by name, by value, as a list, as an export or
 * through a text stream. Two tables lie behind a type, one from value to name and one from name to
 * value, and they can hold different numbers of entries.
 */
#include "core/text/enum_registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log/log.h"
#include "core/text/string.h"
#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"

namespace {

// Each test registers its own types: the registry is global and never
// emptied, so distinct keys keep the tests independent.
struct TypeKey {
  // The address of a key is its identity, not its content. Keys are static because registry
  // entries outlive the test, so a key on the stack could later share its address with another
  // one.
  char unused;
};

// Reversing changes just the order of the calls: k = 0 then registers kLANG_jaJP with 5 first, and
// the pairs stay the same.
void RegisterLanguages(EnumTypeKey type, bool reversed) {
  const char* names[] = {"kLANG_enUS", "kLANG_frFR", "kLANG_itIT",
                         "kLANG_deDE", "kLANG_esES", "kLANG_jaJP"};
  for (int k = 0; k < 6; ++k) {
    int i = reversed ? 5 - k : k;
    EnumRegistry::Register(type, names[i], i);
  }
}

std::vector<std::string> Names(EnumTypeKey type) {
  Array<String> list;
  EnumRegistry::ListNames(type, list);
  std::vector<std::string> out;
  for (const String& s : list) out.push_back(s.CStr());
  return out;
}

// How an enum value kind writes a value: the name, or a missing text.
std::string WriteValue(EnumTypeKey type, s32 value) {
  TextOutputDataStream out;
  out.WriteToken(kTOKEN_ListOpen);
  EnumRegistry::ValueTable* table = EnumRegistry::FindValueTable(type);
  // Two different misses end in nullptr here: the type has no value table, or the table has no
  // such value. Find returns a pointer to the stored name, hence the second dereference.
  const char* const* name = table ? table->Find(value) : nullptr;
  out.WriteText(name ? *name : nullptr);
  out.WriteToken(kTOKEN_ListClose);
  return out.GetText();
}

TEST(EnumRegistry, NamesAndValuesLookEachOtherUp) {
  static TypeKey languages;
  RegisterLanguages(&languages, false);
  s32 value = -1;
  EXPECT_TRUE(EnumRegistry::FindValueByName(&languages, "kLANG_deDE", value));
  EXPECT_EQ(value, 3);
  EXPECT_EQ(WriteValue(&languages, 4), "[kLANG_esES]");
  EXPECT_EQ(WriteValue(&languages, 9), "[]");  // no name: a missing text
  EXPECT_FALSE(EnumRegistry::FindValueByName(&languages, "kLANG_dede", value));  // case matters
  EnumRegistry::NamePosition at = EnumRegistry::FindName(EnumRegistry::FindNameTable(&languages), "kLANG_jaJP");
  ASSERT_GE(at.index, 0);
  EXPECT_EQ(at.table->ValueAt(static_cast<u32>(at.index)), 5);
  EXPECT_EQ(EnumRegistry::FindName(at.table, "kLANG_xx").index, -1);
}

TEST(EnumRegistry, LastNameRegisteredForAValueIsTheOneWritten) {
  static TypeKey type;
  // Both names map to 1, but the value table has one name per value, so the later call replaces
  // kDOOR_Open there while the name table keeps the two.
  EnumRegistry::Register(&type, "kDOOR_Open", 1);
  EnumRegistry::Register(&type, "kDOOR_Opened", 1);
  EXPECT_EQ(WriteValue(&type, 1), "[kDOOR_Opened]");
  for (const char* name : {"kDOOR_Open", "kDOOR_Opened"}) {
    s32 value = 0;
    EXPECT_TRUE(EnumRegistry::FindValueByName(&type, name, value)) << name;
    EXPECT_EQ(value, 1) << name;
  }
  EnumRegistry::Register(&type, "kDOOR_Open", 2);  // a name registered again moves
  s32 value = 0;
  EnumRegistry::FindValueByName(&type, "kDOOR_Open", value);
  EXPECT_EQ(value, 2);
}

TEST(EnumRegistry, UnregisteredTypesHaveNothing) {
  static TypeKey directions, never;
  EnumRegistry::Register(&directions, "kDIRECTION_Left", 2);
  // 77 is no registered value here, so the check near the end shows that failed lookups leave the
  // output untouched.
  s32 value = 77;
  EXPECT_EQ(EnumRegistry::FindValueTable(&never), nullptr);
  EXPECT_EQ(EnumRegistry::FindNameTable(&never), nullptr);
  EXPECT_FALSE(EnumRegistry::FindValueByName(&never, "kDIRECTION_Left", value));
  EXPECT_EQ(EnumRegistry::FindName(nullptr, "x").index, -1);
  static TypeKey languages;
  RegisterLanguages(&languages, false);
  EXPECT_FALSE(EnumRegistry::FindValueByName(&languages, "kDIRECTION_Left", value));
  EXPECT_EQ(value, 77);
  EXPECT_TRUE(Names(&never).empty());
}

TEST(EnumRegistry, ListNamesFollowsTheValueSlotsNotTheRegistrationOrder) {
  static TypeKey forward, backward;
  RegisterLanguages(&forward, false);
  RegisterLanguages(&backward, true);
  // Values 0-5 fall in slots 5, 3, 0, 1, 6, 7 of an 8-slot table.
  const std::vector<std::string> expected = {"kLANG_itIT", "kLANG_deDE", "kLANG_frFR",
                                             "kLANG_enUS", "kLANG_esES", "kLANG_jaJP"};
  // Slots 0, 1, 3, 5, 6 and 7 hold values 2, 3, 1, 0, 4 and 5, which gives the expected order;
  // slots 2 and 4 are empty.
  EXPECT_EQ(Names(&forward), expected);
  EXPECT_EQ(Names(&backward), expected);

  static TypeKey directions;
  const char* dirs[] = {"kDIRECTION_Forward", "kDIRECTION_Backward", "kDIRECTION_Left",
                        "kDIRECTION_Right", "kDIRECTION_None"};
  for (int i = 0; i < 5; ++i) EnumRegistry::Register(&directions, dirs[i], i);
  EXPECT_EQ(Names(&directions).size(), 5u);
}

TEST(EnumRegistry, ExportAllListsEveryPairOfEveryType) {
  static TypeKey prompts;
  // Values 1 to 12 share one name, and registering it again moves it, so the name table ends with
  // kBATTLEPROMPT_X at 12.
  for (int i = 0; i <= 12; ++i) EnumRegistry::Register(&prompts, i == 0 ? "kBATTLEPROMPT_None" : "kBATTLEPROMPT_X", i);
  EnumRegistry::Register(&prompts, "kBATTLEPROMPT_PressRandom", 13);
  Array<const char*> names;
  Array<s32> values;
  EnumRegistry::ExportAll(names, values);
  // The two arrays run in parallel. They may also hold pairs from tests that ran earlier, so the
  // checks below pick out names by text or prefix.
  ASSERT_EQ(names.Count(), values.Count());
  // Every pair exported matches the name table it came from.
  bool sawRandom = false, sawNone = false;
  for (u32 i = 0; i < names.Count(); ++i) {
    if (std::string(names[i]) == "kBATTLEPROMPT_PressRandom") {
      sawRandom = true;
      EXPECT_EQ(values[i], 13);
    }
    if (std::string(names[i]) == "kBATTLEPROMPT_None") {
      sawNone = true;
      EXPECT_EQ(values[i], 0);
    }
  }
  EXPECT_TRUE(sawRandom);
  EXPECT_TRUE(sawNone);
  // One pair per name of the type: the name table keeps both spellings.
  u32 mine = 0;
  for (const char* n : names)
    if (std::string(n).rfind("kBATTLEPROMPT_", 0) == 0) ++mine;
  EXPECT_EQ(mine, 3u);
}

class EnumRegistryRead : public ::testing::Test {
protected:
  // The listener is a plain function, so the fixture passes itself as context. It must be removed
  // before the fixture dies, or a later log line would reach a dead object.
  void SetUp() override { Log::AddListener(&Collect, this); }
  void TearDown() override { Log::RemoveListener(this, &Collect); }
  static void Collect(void* context, int, int, const char* line) {
    static_cast<EnumRegistryRead*>(context)->lines.push_back(line);
  }
  std::vector<std::string> lines;
};

TEST_F(EnumRegistryRead, ReadValueTakesRegisteredNamesAndFlagsOthers) {
  static TypeKey languages;
  RegisterLanguages(&languages, false);
  TextInputDataStream in("[kLANG_frFR,\"kLANG_jaJP\",,kLANG_klingon,kLANG_esES]");
  in.BeginList();
  s32 got[5];
  for (s32& v : got) v = EnumRegistry::ReadValue(in, &languages);
  EXPECT_TRUE(in.EndList());
  EXPECT_EQ(got[0], 1);
  EXPECT_EQ(got[1], 5);
  EXPECT_EQ(got[2], 0);  // a missing value
  EXPECT_EQ(got[3], 0);
  EXPECT_EQ(got[4], 4);
  // The empty item reads as 0 without an error; the unknown name also gives 0 but is counted and
  // logged.
  EXPECT_EQ(in.GetErrorCount(), 1u);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("ERROR Stream: Unknown enum name 'kLANG_klingon'", 0), 0u) << lines[0];
}

}  // namespace
