// The sample dialogue as the game reads it: Penhallow's sets and the
// villagers' reactions compiled from their text by the pack writer into a
// scratch pack, mounted, loaded through a fresh instance table, and taken
// into a character's library (which pins what it holds).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/mission/dialog/dialog_set.h"
#include "game/mission/dialog/dialog_set_library.h"
#include "resource/handles/rs_handle.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/packs/rs_pack_mount.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_type_descriptor.h"
#include "tests/resource/files/resource_folder_test.h"
#include "tools/kwpack/kwpack.h"

namespace {

// Both source texts are compiled, written into one pack in a scratch folder and mounted before
// each test, so a test only has to resolve a resource by name and type and work on what was
// loaded. The order in SetUp is fixed: the folders must exist before the pack is written, and the
// pack must be written before it can be mounted.
class DialogSample : public ResourceFolderTest {
protected:
  void RegisterTypes() override { RegisterDialogSetTypes(); }
  void SetUp() override {
    ResourceFolderTest::SetUp();
    MakeFolder("Win");
    MakeFolder("Win/Packs");
    // The check is static, so hashes computed earlier in the same process are kept and not
    // computed again.
    if (!Rs_DescriptorRegistry::LayoutHashesComputed()) ComputeLayoutHashes();
    std::vector<kwpack::PackInput> entries;
    entries.push_back(Entry("Dialog/Sample/Penhallow", RsTypeOf<DialogSets>::Descriptor(), "penhallow.Dialg"));
    entries.push_back(Entry("Dialog/Sample/Reactions", RsTypeOf<DialogReactionSets>::Descriptor(), "reactions.SayUh"));
    std::string error;
    ASSERT_TRUE(kwpack::WritePack(Path("Win/Packs/Dialog.~p"), entries, kwpack::PackOptions{}, &error)) << error;
    ASSERT_NE(MountPack(Path("Win/Packs/Dialog.~p").c_str(), false), nullptr);
  }

  static kwpack::PackInput Entry(const char* name, const RsTypeDescriptor* type, const char* source) {
    kwpack::PackInput input;
    std::string error;
    // An ASSERT cannot be used in a function that returns a value, so a failed compile is reported
    // here and the input is still returned.
    EXPECT_TRUE(kwpack::CompileSource(std::string(KW_DATA_FOLDER) + "/PackSources/base/dialog/" + source, type,
                                      &input, &error))
        << error;
    // Resolve looks the resource up by this name together with its type, so the names in SetUp and
    // in the tests must match exactly.
    input.name = name;
    input.type = type;
    return input;
  }
  template <class T>
  static RsRef<T> Resolve(const char* name) {
    return RsRef<T>(ResolveResourceIdLocked(name, RsTypeOf<T>::Descriptor()));
  }
};

}  // namespace

TEST_F(DialogSample, PenhallowsSetsLoadWithTheirRulesAndLines) {
  const RsRef<DialogSets> ref = Resolve<DialogSets>("Dialog/Sample/Penhallow");
  ASSERT_TRUE(ref.IsValid());
  // The reference is taken before Get and given back by Release at the end. The pin count below is
  // read while it is held, so the difference shows only what the library adds.
  ref.AddRef();
  const DialogSets* sets = ref.Get();
  ASSERT_NE(sets, nullptr);
  EXPECT_EQ(sets->Sets.Count(), 5u);
  for (const char* name : {"Chatter", "Greeting", "Intro", "PostStart", "NoPrereqs"})
    EXPECT_NE(sets->Sets.Find(Name::Intern(name)), nullptr) << name;
  const DialogSet* greeting = sets->Sets.Find(Name::Intern("Greeting"));
  ASSERT_NE(greeting, nullptr);
  // The whole word is compared: 0x02 + 0x01 + 0x08 = 0x0B. A new set starts with the
  // preserve-index bit 0x04, so the source text has to turn that off.
  EXPECT_EQ(greeting->Flags, kDSF_ReadSequentially | kDSF_SayAllLinesInSet | kDSF_FinishLine);
  ASSERT_EQ(greeting->Lines.Count(), 2u);
  EXPECT_STREQ(LineCode::GetName(greeting->Lines[1].Line), "PEN_GREETING_02");
  EXPECT_FLOAT_EQ(greeting->Lines[1].PreLinePause, 0.5f);
  // -1 is the value a DialogLine starts with, unlike the explicit 0.5 of the second line.
  EXPECT_FLOAT_EQ(greeting->Lines[0].PreLinePause, -1.0f);
  const DialogSet* chatter = sets->Sets.Find(Name::Intern("Chatter"));
  ASSERT_NE(chatter, nullptr);
  EXPECT_EQ(chatter->LinePriority, kSLP_ScriptLow);
  EXPECT_EQ(chatter->Lines[0].Weight, 2);

  // A library pins the resource once, however many of its sets it takes,
  // and lets go of it when it goes.
  const u32 before = table->GetPinCount(ref.Row());
  {
    // The inner scope destroys the library before the last pin count is read.
    DialogSetLibrary library;
    library.SetReactions(RsRef<DialogReactionSets>());
    ASSERT_NE(library.AddSetState(ref.Handle(), greeting, Name::Intern("Greeting")), nullptr);
    ASSERT_NE(library.AddSetState(ref.Handle(), chatter, Name::Intern("Chatter")), nullptr);
    EXPECT_EQ(table->GetPinCount(ref.Row()), before + 1);
  }
  EXPECT_EQ(table->GetPinCount(ref.Row()), before);
  ref.Release();
}

TEST_F(DialogSample, AReactionResourceIsReadOnTheFirstLookup) {
  const RsRef<DialogReactionSets> ref = Resolve<DialogReactionSets>("Dialog/Sample/Reactions");
  ASSERT_TRUE(ref.IsValid());
  DialogSetLibrary library;
  // This only hands over the reference; IsInitialised stays false until a lookup needs the
  // mappings.
  library.SetReactions(ref);
  EXPECT_FALSE(library.IsInitialised());
  EXPECT_EQ(library.GetSetForDialogType(Name::Intern("DT_Cheer")), Name::Intern("Cheer"));
  EXPECT_TRUE(library.IsInitialised());
  EXPECT_EQ(library.GetSetForDialogType(Name::Intern("DT_PailBash")), Name::Intern("PailBash"));
  // Reading the reactions also adds their sets as states, so Find works without an AddSetState
  // call.
  const DialogSetState* bash = library.Find(Name::Intern("PailBash"));
  ASSERT_NE(bash, nullptr);
  EXPECT_EQ(bash->GetPriority(), kSLP_DamageHigh);
  // A state remembers the handle of the resource it came from, here the reaction resource.
  EXPECT_EQ(bash->GetResource(), ref.Handle());
}
