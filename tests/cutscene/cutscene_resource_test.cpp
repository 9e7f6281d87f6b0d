// The "Cutscene" and "CutsceneClump" records: their text, the preparation
// of a record read from text, loaded files, and the shot windows.
#include "cutscene/cutscene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "camera/cutscene_camera_commands.h"
#include "core/text/text_input_data_stream.h"
#include "cutscene/cutscene_clump.h"
#include "cutscene/cutscene_command.h"
#include "cutscene/cutscene_manager.h"
#include "cutscene/cutscene_timeline.h"
#include "object/reflection/compiled_attributes.h"
#include "resource/clumps/clump.h"
#include "resource/handles/rs_handle.h"
#include "resource/types/rs_type_descriptor.h"
#include "resource/names/rs_name_resolver.h"
#include "tests/cutscene/logging_commands.h"
#include "tests/resource/files/resource_folder_test.h"

using namespace cutscene_test;

namespace {

// A record read from a text as a script hands it over; null for a text
// that gives none.
Cutscene* ReadText(const std::string& text) {
  TextInputDataStream in(text.c_str(), text.size());
  // Stays null when the text gives no record, and that null is what the callers test for.
  void* slot = nullptr;
  ReadCutsceneText(&slot, in);
  return static_cast<Cutscene*>(slot);
}

// Takes the place of delete for records from ReadText: the destructor has to run first, while the
// memory is still there, and MemFree then gives the block back. Null is accepted, so a failed read
// can be passed in as well.
void Free(Cutscene* record) {
  if (record == nullptr) return;
  record->~Cutscene();
  MemFree(record);
}

std::vector<std::string> Labels(const Cutscene& record) {
  std::vector<std::string> labels;
  if (record.Timeline == nullptr) return labels;
  // Follows the timeline's stored order, which is what the sorting checks depend on. A start shot
  // is recognised first and listed as "shot", so it never reaches LabelOf.
  for (CutsceneCommand* command : record.Timeline->GetCommands())
    labels.push_back(CutsceneTimeline::IsStartShot(command) ? "shot" : LabelOf(command));
  return labels;
}

// Adds the cutscene types and a clean command log to the resource folder fixture. The log is
// shared between tests, so it is cleared on both sides of each one; otherwise Prepare entries from
// one test would turn up in the next.
class CutsceneRecord : public ResourceFolderTest {
protected:
  void RegisterTypes() override {
    RegisterCutsceneType();
    RegisterLoggedTypes();
  }
  void SetUp() override {
    ResourceFolderTest::SetUp();
    SlotLog().clear();
  }
  void TearDown() override {
    SlotLog().clear();
    ResourceFolderTest::TearDown();
  }
  // "<name>.<extension>" holding the length word and "1 <text>".
  void PutResource(const std::string& name, const std::string& extension, const std::string& text,
                   const RsTypeDescriptor* type, s32 lengthDelta = 0) {
    const std::string body = "1 " + text;
    // The length word counts the body with its leading "1 " but not its own four bytes.
    // lengthDelta makes it disagree with the body on purpose: "Cutscene{Name=Short;}" has 21
    // characters, so the body has 23, and a delta of 40 writes 63.
    const u32 count = u32(s32(body.size()) + lengthDelta);
    PutFile(name + "." + extension, std::string(reinterpret_cast<const char*>(&count), 4) + body);
    EXPECT_NE(CreateIndieFile((name + "." + extension).c_str(), type), nullptr) << name;
  }
};

}  // namespace

TEST_F(CutsceneRecord, TheTypesAreRegisteredAsTheGameNamesThem) {
  const RsTypeDescriptor* cutscene = RsTypeOf<Cutscene>::Descriptor();
  EXPECT_STREQ(cutscene->TypeName, "Cutscene");
  EXPECT_STREQ(cutscene->Extensions, "Ctsn");
  EXPECT_STREQ(cutscene->Description, "Description of a cutscene");
  EXPECT_EQ(cutscene->CategoryMask, u32(kRSC_Animation));
  EXPECT_EQ(cutscene->Flags, u32(kRSF_Unloadable));
  const RsTypeDescriptor* clump = RsTypeOf<CutsceneClump>::Descriptor();
  EXPECT_STREQ(clump->TypeName, "CutsceneClump");
  EXPECT_STREQ(clump->Extensions, "CClmp");
  EXPECT_STREQ(clump->Description, "Shot-by-shot clump for a cutscene");
  EXPECT_EQ(clump->CategoryMask, u32(kRSC_Animation));
  EXPECT_EQ(clump->Flags, 0u);
  std::vector<std::string> names;
  for (const Attribute* attribute : *Cutscene::GetAttributes()) {
    names.push_back(attribute->Name.Text());
    EXPECT_EQ(attribute->Description, nullptr);
  }
  // Sorted so that the check does not depend on the order in which the attribute list is kept.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"CutsceneMode", "DefaultLightingGroup", "LoopCount", "Name", "Notes",
                                             "PreloadTable", "SoundGroup", "Timeline"}));
  EXPECT_FALSE(Cutscene::FindByName("").IsValid());
  // A null name is allowed and gives an invalid handle.
  EXPECT_FALSE(Cutscene::FindByName(nullptr).IsValid());
  EXPECT_EQ(ReadText(";"), nullptr);
  EXPECT_EQ(ReadText(""), nullptr);
}

// PrepareLoaded orders the commands by StartTime and, where times are equal, by kind. In the first
// case the times are 2, 0, 0, 0; the three commands at 0 are written as shot, anim, origin but
// come out as origin, shot, anim, with "late" after them. CutsceneMode is then true just for the
// case with a camera command.
TEST_F(CutsceneRecord, PrepareLoadedSortsPreparesAndDerivesCutsceneMode) {
  struct Case {
    const char* commands;
    std::vector<std::string> order;
    bool cutsceneMode;
  };
  const Case cases[] = {
      {"LoggedActorPlayAnim{StartTime=2;Label=\"late\";},CcStartShot{StartTime=0;},"
       "LoggedActorPlayAnim{StartTime=0;Label=\"anim\";},LoggedSetCutsceneOrigin{StartTime=0;Label=\"origin\";}",
       {"origin", "shot", "anim", "late"},
       false},
      {"LoggedActorPlayAnim{StartTime=1;Label=\"anim\";},LoggedCameraSetTransform{StartTime=0;Label=\"camera\";}",
       {"camera", "anim"},
       true},
      {"", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.commands);
    // Every case is written with CutsceneMode=true, so a false afterwards can only come from
    // PrepareLoaded overwriting the stored value.
    Cutscene* record =
        ReadText(std::string("Cutscene{Name=Intro;CutsceneMode=true;Timeline=CutsceneTimeline{Commands=[") +
                 c.commands + "];};}");
    ASSERT_NE(record, nullptr);
    // Cleared after reading, so that the log compared below holds nothing but what preparation
    // adds.
    SlotLog().clear();
    // With no manager before the call there must be none after it either. The next test covers the
    // case where one already exists.
    ASSERT_EQ(CutsceneManager::Get(), nullptr);
    Cutscene::PrepareLoaded(record);
    EXPECT_EQ(CutsceneManager::Get(), nullptr);
    EXPECT_EQ(Labels(*record), c.order);
    std::vector<std::string> prepared;
    // A start shot is not a logging class and leaves no entry. The first case therefore expects
    // origin:Prepare, anim:Prepare, late:Prepare, which also proves that Prepare runs in sorted
    // order.
    for (const std::string& label : c.order)
      if (label != "shot") prepared.push_back(label + ":Prepare");
    EXPECT_EQ(SlotLog(), prepared);
    EXPECT_EQ(record->CutsceneMode, c.cutsceneMode);
    Free(record);
  }
  // The real camera classes mark it as well: a path alone, and a placement.
  RegisterCutsceneCameraCommands();
  // The opposite direction to the cases above: the text says false and preparation has to turn it
  // into true.
  for (const char* command : {"CcCameraFollowPath{StartTime=0;}", "CcCameraSetTransform{StartTime=0;Length=0;}"}) {
    SCOPED_TRACE(command);
    Cutscene* record = ReadText(std::string("Cutscene{Name=Path;CutsceneMode=false;Timeline=CutsceneTimeline{Commands=[") +
                                command + "];};}");
    ASSERT_NE(record, nullptr);
    Cutscene::PrepareLoaded(record);
    EXPECT_TRUE(record->CutsceneMode);
    Free(record);
  }
  // Without a timeline nothing happens, CutsceneMode included.
  Cutscene* bare = ReadText("Cutscene{Name=Bare;CutsceneMode=true;}");
  ASSERT_NE(bare, nullptr);
  Cutscene::PrepareLoaded(bare);
  EXPECT_TRUE(bare->CutsceneMode);
  Free(bare);
}

TEST_F(CutsceneRecord, PrepareSeesTheRecordAsTheCurrentCutsceneAndRestoresThePrevious) {
  // The manager is created before CutsceneHelpers is asked for, and `outer` stands for a cutscene
  // that is already current when another record gets prepared.
  CutsceneManager::Create();
  Cutscene outer;
  CutsceneHelpers::Get()->SetCurrentCutscene(&outer);
  Cutscene* record = ReadText("Cutscene{Timeline=CutsceneTimeline{Commands=[LoggedActorPlayAnim{Label=\"a\";}];};}");
  ASSERT_NE(record, nullptr);
  // Reset so that a pointer left by an earlier Prepare cannot satisfy the check.
  CurrentSeenByPrepare() = nullptr;
  Cutscene::PrepareLoaded(record);
  EXPECT_EQ(CurrentSeenByPrepare(), record);
  EXPECT_EQ(CutsceneHelpers::Get()->GetCurrentCutscene(), &outer);
  // A manager that existed before stays.
  EXPECT_NE(CutsceneManager::Get(), nullptr);
  Free(record);
  // The manager is global and outlives the test unless destroyed here; the preparation test above
  // asserts that none exists.
  CutsceneManager::Destroy();
}

// A bad element costs only itself: the first case lists three elements, loses the CutsceneTimeline
// in the middle and keeps two commands. A Timeline value of the wrong type leaves the record
// without any timeline.
TEST_F(CutsceneRecord, ReadingDropsElementsThatAreNoCommandAndNullOnes) {
  struct Case {
    const char* timeline;
    size_t commands;
    const char* report;
  };
  const Case cases[] = {
      {"CutsceneTimeline{Commands=[CcStartShot{},CutsceneTimeline{},LoggedActorPlayAnim{Label=\"a\";}];}", 2,
       "'CutsceneTimeline' is not a 'CutsceneCommand'"},
      {"CutsceneTimeline{Commands=[,CcStartShot{}];}", 1, "dropped"},
      {"CutsceneTimeline{Commands=[NoSuchCommand{},CcStartShot{}];}", 1, "dropped"},
      {"CcStartShot{}", 0, "'CcStartShot' is not a 'CutsceneTimeline'"},
      // A second Timeline without a value takes the first one away.
      {"CutsceneTimeline{Commands=[CcStartShot{}];};Timeline=", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timeline);
    LogLines lines;
    // LoopCount stands after the timeline, so its 3 shows that reading went on past the fault. For
    // the last case the joined text ends in "Timeline=;LoopCount=3;}", which gives the second
    // Timeline no value.
    Cutscene* record = ReadText(std::string("Cutscene{Name=Faulty;Timeline=") + c.timeline + ";LoopCount=3;}");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->LoopCount, 3);
    // A count of 0 means that there is no timeline object at all, not a timeline with an empty
    // list.
    if (c.commands == 0) {
      EXPECT_EQ(record->Timeline, nullptr);
    } else {
      ASSERT_NE(record->Timeline, nullptr);
      EXPECT_EQ(size_t(record->Timeline->GetCommands().Count()), c.commands);
      for (CutsceneCommand* command : record->Timeline->GetCommands()) EXPECT_NE(command, nullptr);
    }
    if (c.report[0] != '\0') {
      EXPECT_TRUE(lines.Has(c.report));
    }
    Free(record);
  }
}

// Compiling is stricter than reading: a CutsceneTimeline among the commands is dropped by
// ReadCutsceneText but makes Compile fail as a whole.
TEST_F(CutsceneRecord, TheCommandListCompilesOnlyBracketedCommandsAndKeepsItsCount) {
  struct Case {
    const char* text;
    bool compiles;
    const char* report;
  };
  const Case cases[] = {
      {"CutsceneTimeline{Commands=CcStartShot{};}", false, "expected token '[', got something else"},
      {"CutsceneTimeline{Commands=[CcStartShot{},CutsceneTimeline{}];}", false, nullptr},
      {"CutsceneTimeline{Commands=[CcStartShot{StartTime=1;},LoggedActorPlayAnim{Label=\"a\";}];}", true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    LogLines lines;
    TextInputDataStream in(c.text, std::strlen(c.text));
    CompiledAttributes compiled;
    EXPECT_EQ(compiled.Compile(in, nullptr, CutsceneTimeline::GetStaticType()), c.compiles);
    // A null report means that the case makes no claim about the log.
    if (c.report != nullptr) {
      EXPECT_TRUE(lines.Has(c.report));
    }
    if (!c.compiles) continue;
    CutsceneTimeline timeline;
    // This timeline is a plain local variable, so its Type is set by hand before GetType is handed
    // to Apply.
    timeline.Type = CutsceneTimeline::GetStaticType();
    ASSERT_TRUE(compiled.Apply(timeline.AttributeBase(), timeline.GetType()));
    // Has to be an ASSERT, as the lines below index both elements and cast the second one without
    // a check.
    ASSERT_EQ(timeline.GetCommands().Count(), 2u);
    EXPECT_EQ(timeline.GetCommands()[0]->StartTime, 1.0f);
    EXPECT_STREQ(static_cast<Anim*>(timeline.GetCommands()[1])->Label.CStr(), "a");
  }
}

// Loading from a file does not run PrepareLoaded. Preparation would have put "early" first, logged
// two Prepare calls and, with no camera command present, set CutsceneMode to false; here the
// order, the flag and the log are as the file left them.
TEST_F(CutsceneRecord, AResourceFilePlaysItsCommandsAsStored) {
  PutResource("Stored", "Ctsn",
              "Cutscene{Name=Stored;CutsceneMode=true;Timeline=CutsceneTimeline{Commands=["
              "LoggedActorPlayAnim{StartTime=3;Label=\"late\";},LoggedActorPlayAnim{StartTime=0;Label=\"early\";}];};}",
              RsTypeOf<Cutscene>::Descriptor());
  const RsRef<Cutscene> handle = Cutscene::FindByName("Stored");
  ASSERT_TRUE(handle.IsValid());
  // The record is reached through the handle and belongs to the resource side, so it is not passed
  // to Free.
  const Cutscene* record = handle.Get();
  ASSERT_NE(record, nullptr);
  EXPECT_STREQ(record->Name.Text(), "Stored");
  EXPECT_TRUE(record->CutsceneMode);
  EXPECT_EQ(Labels(*record), (std::vector<std::string>{"late", "early"}));
  EXPECT_TRUE(SlotLog().empty());
}

TEST_F(CutsceneRecord, AFileShorterThanItsLengthWordIsRefused) {
  PutResource("Short", "Ctsn", "Cutscene{Name=Short;}", RsTypeOf<Cutscene>::Descriptor(), 40);
  // Set up before the lookup so that the message about the refusal is caught.
  LogLines lines;
  EXPECT_EQ(Cutscene::FindByName("Short").Get(), nullptr);
  EXPECT_TRUE(lines.Has("Cutscene resource refused"));
}

// Covers a clump table from file to playback. The type name in front of a shot's braces is not
// checked, since "AnyName" is read like the others. The play copy goes through CopyForPlay,
// CreateClumps, AddReferences, PreloadShots and Destroy in that order.
TEST_F(CutsceneRecord, AClumpTableReadsItsShotsAndAPlayCopyHoldsTheDefaultPreloadTime) {
  PutResource("Shots", "CClmp",
              "CutsceneClump{Shots=[CutsceneClump::Shot{Frame=0;Clump=\"NoSuchClump\";ClumpText=\"\";},"
              "AnyName{Frame=101;Clump=\"\";ClumpText=\"[Stored:Cutscene]\";},"
              "CutsceneClump::Shot{Frame=200;}];PreloadTime=75;}",
              RsTypeOf<CutsceneClump>::Descriptor());
  PutResource("Stored", "Ctsn", "Cutscene{Name=Stored;}", RsTypeOf<Cutscene>::Descriptor());
  const RsRef<CutsceneClump> handle(
      ResolveResourceIdLocked("Shots", RsTypeOf<CutsceneClump>::Descriptor()));
  const CutsceneClump* resource = handle.Get();
  ASSERT_NE(resource, nullptr);
  ASSERT_EQ(resource->Shots.Count(), 3u);
  EXPECT_EQ(resource->Shots[1].Frame, 101u);
  EXPECT_STREQ(resource->Shots[1].ClumpText.CStr(), "[Stored:Cutscene]");
  EXPECT_EQ(resource->PreloadTime, 75u);
  // The loaded resource holds only the shot descriptions; run-time clumps are made on the play
  // copy.
  EXPECT_EQ(resource->runtimeClumps.Count(), 0u);

  CutsceneClump* play = CutsceneClump::CopyForPlay(*resource);
  ASSERT_NE(play, nullptr);
  // The stored 75 is not carried over: the copy starts with the default of 150, although its shots
  // are copied.
  EXPECT_EQ(play->PreloadTime, 150u);
  ASSERT_EQ(play->Shots.Count(), 3u);
  EXPECT_STREQ(play->Shots[0].Clump.CStr(), "NoSuchClump");
  CutsceneClump::CreateClumps(play);
  // One slot per shot, at the same index, even where no clump results. Only shot 1, which has a
  // ClumpText, gets one; shot 0 names a clump that does not exist and shot 2 names none, so users
  // of this list must expect null.
  ASSERT_EQ(play->runtimeClumps.Count(), 3u);
  EXPECT_EQ(play->runtimeClumps[0], nullptr);
  ASSERT_NE(play->runtimeClumps[1], nullptr);
  EXPECT_EQ(play->runtimeClumps[2], nullptr);
  CutsceneClump::AddReferences(play);
  EXPECT_EQ(play->runtimeClumps[1]->GetRefCount(), 1);
  // The two windows meet at frame 100, as they do in playback where the first step asks for 100 to
  // 101. Nothing is asserted afterwards; the calls must simply cope with the null slots.
  CutsceneClump::PreloadShots(play, 0, 100);
  CutsceneClump::PreloadShots(play, 100, 101);
  // Ends the play copy made by CopyForPlay. The resource itself stays with its handle.
  CutsceneClump::Destroy(play);
}

// The window runs from 100 + whole frames at t to 100 + whole frames at t + dt, at 30 frames a
// second. For t = 2 and dt = 1 that is 100 + 60 = 160 to 100 + 90 = 190.
TEST(CutsceneClumpWindow, StepsAskForTheFramesAHundredAhead) {
  struct Case {
    f32 t;
    f32 dt;
    u32 first;
    u32 last;
  };
  const f32 nan = std::numeric_limits<f32>::quiet_NaN();
  // In the last row the frame number is held at the largest signed 32-bit value before 100 is
  // added. The sum fits only as unsigned, hence the 100u.
  const Case cases[] = {
      {0.0f, 1.0f / 30.0f, 100, 101},           // frame 101 comes with the first step
      {1.0f, 0.01f, 130, 130},                  // no new whole frame: the boundary again
      {2.0f, 1.0f, 160, 190},
      {nan, 1.0f / 30.0f, 100, 100},            // saturated: NaN counts as 0
      {1e12f, 1.0f, 100u + 2147483647u, 100u + 2147483647u},
  };
  for (const Case& c : cases) {
    u32 first = 0;
    u32 last = 0;
    CutsceneClump::StepWindow(c.t, c.dt, first, last);
    EXPECT_EQ(first, c.first) << c.t;
    EXPECT_EQ(last, c.last) << c.t;
  }
}
