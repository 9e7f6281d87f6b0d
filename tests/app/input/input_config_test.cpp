/*
 * Checks how the two input resource types are registered, read, written and turned into a
 * substitution table. The reader and writer are reached through the type descriptor, so
 * RegisterInputResourceTypes has to run before a test looks one up. Text goes through ReadText
 * into a ControllerConfig or InputAliases object, and ApplyInputAliases then combines both objects
 * into a table of alias and button name pairs.
 */
#include "app/input/input_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log/log.h"
#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_type_descriptor.h"
#include "tests/support/log_capture.h"

namespace {

Name InputConfigName(const char* text) { return Name::Intern(text); }

TEST(InputConfig, BothTypesAreRegisteredAsGameTextTypes) {
  // Several tests make this call in one process, so registering again has to be harmless.
  RegisterInputResourceTypes();
  struct Case {
    const char* type;
    const char* extension;
    const char* description;
  };
  const Case cases[] = {
      {"ControllerConfig", "Ctrls", "Defines a mapping of Inputs to VG Sticks/Buttons."},
      {"InputAliases", "InpAs", "Maps strings to inputs for text substitution."},
  };
  for (const Case& c : cases) {
    const RsTypeDescriptor* descriptor = Rs_DescriptorRegistry::FindByName(c.type);
    ASSERT_NE(descriptor, nullptr) << c.type;
    EXPECT_STREQ(descriptor->Extensions, c.extension);
    EXPECT_STREQ(descriptor->Description, c.description);
    EXPECT_EQ(descriptor->CategoryMask, u32(kRSC_Game));
    EXPECT_EQ(descriptor->Flags, 0u);
    EXPECT_EQ(descriptor->DataVersion, 1u);
    EXPECT_EQ(descriptor->Kind, u32(kRSK_Text));
    EXPECT_NE(descriptor->WriteText, nullptr);
    EXPECT_NE(descriptor->ReadText, nullptr);
  }
  // An empty reference resolves to null for both types, so callers need a null check before they
  // use the config.
  EXPECT_EQ(GetResource(RsRef<ControllerConfig>()), nullptr);
  EXPECT_EQ(GetResource(RsRef<InputAliases>()), nullptr);
}

TEST(InputConfig, NewObjectsHoldInvalidEntriesAndEmptyArrays) {
  ControllerConfig config;
  for (StickId stick : config.StickInputs) EXPECT_EQ(stick, STICK_Invalid);
  for (ButtonId button : config.ButtonInputs) EXPECT_EQ(button, BUTTON_Invalid);
  InputAliases aliases;
  EXPECT_TRUE(aliases.ButtonInputAliases.IsEmpty());
  EXPECT_TRUE(aliases.StickInputAliases.IsEmpty());
  EXPECT_TRUE(aliases.ButtonIDAliases.IsEmpty());
  EXPECT_TRUE(aliases.StickIDAliases.IsEmpty());
}

TEST(InputConfig, TextsRoundTripThroughTheTypeReaderAndWriter) {
  RegisterInputResourceTypes();
  const RsTypeDescriptor* type = RsTypeOf<ControllerConfig>::Descriptor();
  // A null object pointer asks ReadText to create the object; a pointer that is already set is
  // filled in place, as the aliases further down show.
  ControllerConfig* config = nullptr;
  {
    TextInputDataStream in(
        "ControllerConfig{StickInputs={kSI_Look=STICK_Right;};ButtonInputs={kBI_Interact=BUTTON_A;kBI_Cancel=BUTTON_B;};}");
    void* object = nullptr;
    type->ReadText(&object, in);
    config = static_cast<ControllerConfig*>(object);
  }
  ASSERT_NE(config, nullptr);
  // The text does not mention kSI_Move, so the entry keeps the invalid value it got at
  // construction.
  EXPECT_EQ(config->StickInputs[kSI_Move], STICK_Invalid);
  EXPECT_EQ(config->StickInputs[kSI_Look], STICK_Right);
  EXPECT_EQ(config->ButtonInputs[kBI_Interact], BUTTON_A);
  EXPECT_EQ(config->ButtonInputs[kBI_Cancel], BUTTON_B);
  TextOutputDataStream out;
  type->WriteText(config, out);
  const std::string text = out.CopyText().CStr();
  EXPECT_NE(text.find("BUTTON_A"), std::string::npos) << text;
  // The reader hands ownership to the caller. The destructor is called by hand and the memory goes
  // back through MemFree, so plain delete must not be used on this object.
  config->~ControllerConfig();
  MemFree(config);

  // No object and the null marker: none is made.
  TextOutputDataStream nothing;
  // Writing a null object still produces text, and reading that text leaves the target pointer
  // null instead of creating an empty config.
  type->WriteText(nullptr, nothing);
  TextInputDataStream nullText(nothing.CopyText().CStr());
  void* none = nullptr;
  type->ReadText(&none, nullText);
  EXPECT_EQ(none, nullptr);

  const RsTypeDescriptor* aliasType = RsTypeOf<InputAliases>::Descriptor();
  InputAliases aliases;
  TextInputDataStream in(
      "InputAliases{ButtonIDAliases=[InputAliasEntry{alias=jump;index=2;},InputAliasEntry{alias=map;index=9;}];}");
  // The pointer is set, so the two entries land in the local object, which is freed by its own
  // scope and not by MemFree.
  void* existing = &aliases;
  aliasType->ReadText(&existing, in);
  ASSERT_EQ(aliases.ButtonIDAliases.Count(), 2u);
  EXPECT_EQ(aliases.ButtonIDAliases[1].alias, InputConfigName("map"));
  EXPECT_EQ(aliases.ButtonIDAliases[1].index, 9);
}

TEST(InputConfig, UnknownEnumNamesAreReportedByTheAttributeReader) {
  RegisterInputResourceTypes();
  LogCapture log;
  ControllerConfig config;
  void* object = &config;
  TextInputDataStream in("ControllerConfig{ButtonInputs={kBI_Dance=BUTTON_A;kBI_Map=BUTTON_X;};}");
  RsTypeOf<ControllerConfig>::Descriptor()->ReadText(&object, in);
  // The unknown name turns into index -1 and is reported against the limit of 8. Reading goes on
  // afterwards, which the kBI_Map entry behind it proves.
  EXPECT_GT(log.CountContaining("invalid enum value (kBI_Dance = -1, limit 8)"), 0);
  EXPECT_EQ(config.ButtonInputs[kBI_Map], BUTTON_X);
}

TEST(InputConfig, AliasesMapToButtonNamesAndTheLaterMappingWins) {
  // This test needs the enum names alone, since the table holds button names and no descriptor is
  // used.
  RegisterInputEnums();
  ControllerConfig config;
  config.ButtonInputs[kBI_Interact] = BUTTON_X;
  config.ButtonInputs[kBI_Cancel] = BUTTON_B;
  config.StickInputs[kSI_Look] = STICK_Right;
  InputAliases aliases;
  // Appends one entry to the chosen list. The index means an action in the two Input lists and a
  // button or stick itself in the two ID lists.
  auto add = [](Array<InputAliasEntry>& list, const char* alias, s32 index) {
    InputAliasEntry entry;
    entry.alias = InputConfigName(alias);
    entry.index = index;
    list.PushBack(entry);
  };
  add(aliases.ButtonInputAliases, "[map]", kBI_Map);  // left at -1: nothing
  add(aliases.ButtonInputAliases, "[use]", kBI_Interact);
  add(aliases.ButtonInputAliases, "[back]", kBI_Cancel);
  add(aliases.StickInputAliases, "[move]", kSI_Move);  // left at -1
  add(aliases.StickInputAliases, "[look]", kSI_Look);
  add(aliases.ButtonIDAliases, "[use]", BUTTON_Y);     // later than the action: wins
  add(aliases.ButtonIDAliases, "[twice]", BUTTON_A);
  add(aliases.ButtonIDAliases, "[twice]", BUTTON_Start);
  // This button has no name in the enum registry, so the alias gets no table entry.
  add(aliases.ButtonIDAliases, "[slash]", BUTTON_Backslash);
  add(aliases.StickIDAliases, "[left]", STICK_Left);

  Array<InputSubstitution> table;
  ApplyInputAliases(aliases, table, config);
  struct Case {
    const char* alias;
    const char* button;
  };
  const Case cases[] = {{"[use]", "BUTTON_Y"},        {"[back]", "BUTTON_B"},     {"[look]", "BUTTON_StickRight"},
                        {"[twice]", "BUTTON_Start"}, {"[left]", "BUTTON_StickLeft"}};
  // Ten aliases go in and five entries come out: [map], [move] and [slash] resolve to nothing,
  // while [use] and [twice] each appear twice but keep one entry.
  ASSERT_EQ(table.Count(), sizeof(cases) / sizeof(cases[0]));
  for (const Case& c : cases) {
    const InputSubstitution* found = nullptr;
    // Five different aliases found in a table of five entries also prove that an alias is replaced
    // and not added again.
    for (const InputSubstitution& entry : table)
      if (entry.alias == InputConfigName(c.alias)) found = &entry;
    ASSERT_NE(found, nullptr) << c.alias;
    EXPECT_STREQ(found->buttonName, c.button) << c.alias;
  }
}

}  // namespace
