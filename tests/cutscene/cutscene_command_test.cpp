// The command contract: the table of classes, the registration every class
// takes from it, Clone and the restore actions.
#include "cutscene/cutscene_command.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/text/text_input_data_stream.h"
#include "cutscene/cutscene_object.h"
#include "object/reflection/object_text.h"
#include "tests/cutscene/logging_commands.h"

using namespace cutscene_test;

namespace {

// Returns the first attribute whose name matches letter for letter, or null when the list has
// none, so a caller that reads through the result has to check it first.
const Attribute* FindNamed(const Array<Attribute*>& list, const char* name) {
  for (const Attribute* attribute : list)
    if (std::strcmp(attribute->Name.Text(), name) == 0) return attribute;
  return nullptr;
}

// A restore action whose visible effect is the line its destructor writes to SlotLog, which lets a
// test see when and in what order actions are deleted. The label pointer is kept as given, not
// copied, so the text must outlive the object; string literals do.
class LoggedRestore : public CutsceneObject {
public:
  explicit LoggedRestore(const char* label) : m_label(label) {}
  ~LoggedRestore() override { SlotLog().push_back(std::string("restore ") + m_label); }

private:
  const char* m_label;
};

}  // namespace

TEST(CutsceneCommandTable, HoldsSixtyTwoClassesOrderedByKeyWithTheirTextsAsAuthorsSeeThem) {
  ASSERT_EQ(kCutsceneCommandRowCount, 62u);
  // Starts at 1 because each row is compared with the one before it. Equal neighbours pass, as
  // they must: CcActorSetTransform and CcActorSetTransformToJoint share the key 0x3000.
  for (u32 i = 1; i < kCutsceneCommandRowCount; ++i)
    EXPECT_LE(kCutsceneCommandTable[i - 1].key, kCutsceneCommandTable[i].key) << kCutsceneCommandTable[i].className;
  struct Case {
    const char* className;
    const char* commandName;
    const char* description;
    const char* actorType;
    u32 key;
  };
  // A sample of rows, compared letter for letter, so a text or key changed in the table has to be
  // changed here as well.
  const Case cases[] = {
      {"CcCreateLightingGroup", "Create Lighting Group",
       "Marks this group as a lighting group and sets conditional group triggers", "Group", 0x400},
      {"CcStartShot", "Start Shot", "Marks the beginning of a shot.", "Global", 0x800},
      {"CcActorSetTransform", "Set Transform", "Moves the named actor to a new position in one frame.", "Actor",
       0x3000},
      {"CcActorSetTransformToJoint", "Warp To Joint", "Warps the controlling actor to another actor's joint", "Actor",
       0x3000},
      {"CcCameraDOF", "Camera DOF", "Chages the DOF settings on the camera.", "Camera", 0x8020},
      {"CcSetCategoryVolume", "Set Category Volume", "Sets the volume of the speficied sound category.", "Global",
       0x9070},
      {"CcOverrideFogSettings", "Override Fog Settings", "Override Fog Settings command", "Group", 0x9205},
      {"CcActorFade", "Fade Actor", "Fades and actor", "Actor", 0x9A01},
      {"CcNullCommand", "Null Command", "Marks the end of the cutscene.", "InternalUse", 0xFF00},
  };
  for (const Case& c : cases) {
    const CutsceneCommandInfo* row = FindCutsceneCommandInfo(c.className);
    // Ends the test on a missing row, since the checks below read through the pointer.
    ASSERT_NE(row, nullptr) << c.className;
    EXPECT_STREQ(row->commandName, c.commandName);
    EXPECT_STREQ(row->description, c.description);
    EXPECT_STREQ(row->actorType, c.actorType);
    EXPECT_EQ(row->key, c.key);
  }
  EXPECT_EQ(FindCutsceneCommandInfo("CutsceneClimateCheat"), nullptr);
}

TEST(CutsceneCommandRegistration, GivesEveryClassItsRecordKeyAndDescribedAttributes) {
  RegisterCutsceneCommandTypes();
  RTTIType* base = CutsceneCommand::GetStaticType();
  EXPECT_STREQ(base->Name.Text(), "CutsceneCommand");
  EXPECT_EQ(base->Parent, RTTIObject::GetStaticType());
  // The base has a record so that it can serve as a parent, but asking that record for an object
  // gives null.
  EXPECT_EQ(base->CreateObject(), nullptr);

  RTTIType* shot = CcStartShot::GetStaticType();
  EXPECT_STREQ(shot->Name.Text(), "CcStartShot");
  EXPECT_EQ(shot->Parent, base);
  EXPECT_EQ(shot->MemTag, u32(kMEMTAG_Object));
  // Goes by the class name alone, so the static cast is a promise that the type check below has to
  // confirm.
  CutsceneCommand* made = static_cast<CutsceneCommand*>(
      RTTIType::CreateObjectByName(Name::Intern("CcStartShot", kNAME_Find)));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetType(), shot);
  EXPECT_EQ(made->GetKey(), 0x800u);
  EXPECT_TRUE(made->IsDone());
  delete made;

  const Array<Attribute*>& list = *CcStartShot::GetAttributes();
  // StartTime and GroupID, plus the three texts checked below, make the five.
  EXPECT_EQ(list.Count(), 5u);
  for (const char* name : {"StartTime", "GroupID"}) {
    const Attribute* attribute = FindNamed(list, name);
    ASSERT_NE(attribute, nullptr) << name;
    EXPECT_EQ(attribute->Description, nullptr);
  }
  const std::pair<const char*, const char*> texts[] = {
      {"CommandName", "Start Shot"}, {"Description", "Marks the beginning of a shot."}, {"ActorType", "Global"}};
  // The text is carried by the attribute's Description rather than by a value in the object, and
  // its flags mark it read-only and not saved.
  for (const auto& [name, text] : texts) {
    const Attribute* attribute = FindNamed(list, name);
    ASSERT_NE(attribute, nullptr) << name;
    EXPECT_STREQ(attribute->Description, text);
    EXPECT_NE(attribute->Flags & kATTR_ReadOnly, 0u);
    EXPECT_EQ(attribute->Flags & kATTR_Saved, 0u);
  }

  // A class's own attributes follow, with their descriptions and hints.
  RegisterLoggedTypes();
  const Attribute* label = FindNamed(*Anim::GetAttributes(), "Label");
  ASSERT_NE(label, nullptr);
  EXPECT_STREQ(label->Description, "What the log calls the command.");
  EXPECT_STREQ(label->TypeHint, "String:String");
  // The same attribute name reads "Start Shot" on CcStartShot, so these text attributes belong to
  // each class and cannot be one shared set on the base.
  EXPECT_STREQ(FindNamed(*Anim::GetAttributes(), "CommandName")->Description, "Play Animation");
  Anim* anim = Make<Anim>("a", 0.0f);
  EXPECT_EQ(anim->GetKey(), 0x9010u);
  delete anim;
}

TEST(CutsceneCommandRegistration, ACommandIsReadFromTextByItsClassName) {
  RegisterLoggedTypes();
  const std::string text = "LoggedActorPlayAnim{StartTime=1.5;GroupID=4;Label=\"wave\";}";
  TextInputDataStream in(text.c_str(), text.size());
  RTTIObject* object = nullptr;
  // The class name before the brace decides which type is made. The assert guards the cast and the
  // reads that follow.
  ASSERT_TRUE(ReadObjectText(in, object));
  Anim* anim = static_cast<Anim*>(object);
  EXPECT_EQ(anim->GetType(), Anim::GetStaticType());
  EXPECT_EQ(anim->StartTime, 1.5f);
  EXPECT_EQ(anim->GroupID, 4u);
  EXPECT_STREQ(anim->Label.CStr(), "wave");
  delete anim;
}

TEST(CutsceneCommandContract, CloneCopiesOwnAttributesButNotTimeGroupFlagsOrRestoreActions) {
  RegisterLoggedTypes();
  SlotLog().clear();
  const s32 objectsBefore = g_memTagStats[kMEMTAG_Object].count.load();
  Anim* source = Make<Anim>("wave", 2.0f, 6);
  EXPECT_EQ(g_memTagStats[kMEMTAG_Object].count.load(), objectsBefore + 1);
  // Both flags are set away from the values expected on the clone, so a Clone that copied them
  // would be caught.
  source->started = true;
  source->skipping = true;
  source->AddRestoreAction(new LoggedRestore("kept by the source"));
  // Read after the restore action has been allocated, so that the difference below counts the
  // clone alone. Make raised the Object count, whereas Clone raises the Cutscene count.
  const s32 cutsceneBefore = g_memTagStats[kMEMTAG_Cutscene].count.load();
  CutsceneCommand* clone = source->Clone();
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(g_memTagStats[kMEMTAG_Cutscene].count.load(), cutsceneBefore + 1);
  EXPECT_EQ(clone->GetType(), Anim::GetStaticType());
  EXPECT_STREQ(static_cast<Anim*>(clone)->Label.CStr(), "wave");
  EXPECT_EQ(clone->StartTime, 0.0f);
  EXPECT_EQ(clone->GroupID, 0u);
  EXPECT_FALSE(clone->started);
  EXPECT_FALSE(clone->skipping);
  EXPECT_EQ(clone->GetRestoreActionCount(), 0u);
  delete clone;
  // Deleting the clone logs nothing, which shows it took no share in the source's action; deleting
  // the source then logs it once.
  EXPECT_TRUE(SlotLog().empty());
  delete source;
  EXPECT_EQ(SlotLog(), (std::vector<std::string>{"restore kept by the source"}));
  SlotLog().clear();
}

TEST(CutsceneCommandContract, RestoreActionsAreDeletedLastAddedFirst) {
  RegisterLoggedTypes();
  SlotLog().clear();
  Anim* command = Make<Anim>("a", 0.0f);
  command->AddRestoreAction(new LoggedRestore("first"));
  // A null action is dropped rather than stored: four calls leave a count of three.
  command->AddRestoreAction(nullptr);
  command->AddRestoreAction(new LoggedRestore("second"));
  command->AddRestoreAction(new LoggedRestore("third"));
  EXPECT_EQ(command->GetRestoreActionCount(), 3u);
  delete command;
  EXPECT_EQ(SlotLog(), (std::vector<std::string>{"restore third", "restore second", "restore first"}));
  SlotLog().clear();
}
