/*
 * Checks the text form of a saved level: a GameState name and a list of fixups, each pairing an
 * entity name with a prototype or none. Most tests write a SaveData to text and compare or read it
 * back, while one feeds in damaged text to see what is kept. Prototypes travel by their registered
 * name, so a prototype must be registered before the text is read, and its reference count shows
 * whether fixups take and drop their references. The last test sends the data through the type's
 * manager and the resource system as a file.
 */
#include "world/save/level_save_data.h"

#include <gtest/gtest.h>

#include <string>

#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "object/prototype/rtti_prototype.h"
#include "resource/files/mem_file.h"
#include "resource/names/rs_cache_helper.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_manager.h"
#include "resource/types/rs_type_descriptor.h"
#include "tests/support/log_capture.h"
#include "tests/world/world_load_support.h"

namespace {

Name SaveDataName(const char* text) { return Name::Intern(text); }

// Accepts null, which is written as a text of its own. The characters are copied into the returned
// string before the temporary from CopyText is destroyed.
std::string SaveDataText(const SaveData* data) {
  TextOutputDataStream out;
  WriteSaveDataText(data, out);
  return out.CopyText().CStr();
}

// A prototype registered under a name for the length of a test; the test
// holds one reference of its own besides the table's.
class SaveDataPrototypeTest : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterSaveDataType();
    lamp = new RTTIPrototype();
    ASSERT_NE(lamp, nullptr);
    RegisterPrototypeType("SaveDataLampOn", lamp);
  }
  // The table's reference goes first, while the test's own reference still keeps the prototype
  // alive for the call.
  void TearDown() override {
    UnregisterPrototypeType(lamp);
    lamp->Release();
  }
  // Tests compare this with a count taken at their start, so they do not depend on how many
  // references registration holds.
  s32 LampCount() const { return lamp->RefCount.load(); }

  RTTIPrototype* lamp = nullptr;
};

}  // namespace

TEST(SaveData, TheTypeIsRegisteredAsAWorldTextTypeThatIsNeverCompiled) {
  RegisterSaveDataType();
  // Registering again must be harmless: the lookup by name and RsTypeOf still have to give the
  // same descriptor.
  RegisterSaveDataType();
  const RsTypeDescriptor* type = Rs_DescriptorRegistry::FindByName("SaveData");
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type, RsTypeOf<SaveData>::Descriptor());
  EXPECT_STREQ(type->Extensions, "SavDt");
  EXPECT_STREQ(type->Description, "Savegame");
  EXPECT_EQ(type->CategoryMask, 0x4u);
  EXPECT_EQ(type->Flags, 0x8u);
  EXPECT_EQ(type->Kind, u32(kRSK_Text));
}

TEST(SaveData, WithoutFixupsTheListIsWrittenEmptyAndReadsBackEmpty) {
  SaveData data;
  data.GameState = SaveDataName("Night");
  const std::string text = SaveDataText(&data);
  EXPECT_EQ(text, "SaveData{Fixups=[];GameState=Night;}");

  TextInputDataStream in(text.c_str(), text.size());
  // With no target object the reader allocates one, which the test then owns.
  SaveData* read = ReadSaveDataText(nullptr, in);
  ASSERT_NE(read, nullptr);
  EXPECT_FALSE(in.HasErrors());
  EXPECT_EQ(read->GameState, SaveDataName("Night"));
  EXPECT_TRUE(read->Fixups.IsEmpty());
  // An empty list must not allocate any storage.
  EXPECT_EQ(read->Fixups.Capacity(), 0u);
  // The object lives in MemAlloc memory, so it is destroyed by hand and freed with MemFree instead
  // of delete.
  read->~SaveData();
  MemFree(read);
}

TEST(SaveData, TheNullTokenReadsAsNoObject) {
  const std::string text = SaveDataText(nullptr);
  EXPECT_EQ(text, ";");
  TextInputDataStream in(text.c_str(), text.size());
  EXPECT_EQ(ReadSaveDataText(nullptr, in), nullptr);
  // A null result alone could also mean a failed read; the absence of errors tells the two apart.
  EXPECT_FALSE(in.HasErrors());
}

TEST_F(SaveDataPrototypeTest, FixupsKeepTheirPrototypeOrNoneAndCountTheirReferences) {
  const s32 before = LampCount();
  {
    SaveData data;
    data.GameState = SaveDataName("Dusk");
    data.Fixups.PushBack(SaveData::Fixup{SaveDataName("Lamp"), PrototypeRef(lamp)});
    data.Fixups.PushBack(SaveData::Fixup{SaveDataName("Gate"), PrototypeRef()});
    // The temporary references used to build the fixups are gone by now, so only the one in the
    // list is left.
    EXPECT_EQ(LampCount(), before + 1) << "the stored fixup holds one reference";
    const std::string text = SaveDataText(&data);
    EXPECT_EQ(text,
              "SaveData{Fixups=[SaveData::Fixup{Prototype=SaveDataLampOn;Entity=Lamp;},"
              "SaveData::Fixup{Prototype=;Entity=Gate;}];GameState=Dusk;}");

    // Into an object that exists: the fixups are appended to it.
    SaveData read;
    TextInputDataStream in(text.c_str(), text.size());
    // When given an object, the reader fills it and returns that same pointer.
    EXPECT_EQ(ReadSaveDataText(&read, in), &read);
    EXPECT_FALSE(in.HasErrors());
    EXPECT_EQ(read.GameState, SaveDataName("Dusk"));
    ASSERT_EQ(read.Fixups.Count(), 2u);
    EXPECT_EQ(read.Fixups[0].Entity, SaveDataName("Lamp"));
    EXPECT_EQ(read.Fixups[0].Prototype.Get(), lamp);
    EXPECT_EQ(read.Fixups[1].Entity, SaveDataName("Gate"));
    EXPECT_EQ(read.Fixups[1].Prototype.Get(), nullptr);
    // One reference is held by the written list and one by the list just read.
    EXPECT_EQ(LampCount(), before + 2);

    SaveData::Fixup copy = read.Fixups[0];
    EXPECT_EQ(LampCount(), before + 3);
    // Assigning a fixup without a prototype must release the lamp that the copy held, which brings
    // the count from three extra back to two.
    copy = read.Fixups[1];
    EXPECT_EQ(LampCount(), before + 2);
  }
  EXPECT_EQ(LampCount(), before) << "destroying the lists drops every reference";
}

TEST(SaveData, BrokenListsAreReportedAndKeepWhatCouldBeRead) {
  RegisterSaveDataType();
  struct Case {
    const char* text;
    u32 fixups;         // at least these were read, "A" first
    const char* state;  // null: the rest of the text is past saving
  };
  const Case cases[] = {
      // No "[": reported, and the fixup that follows is read all the same.
      {"SaveData{Fixups=SaveData::Fixup{Entity=A;},SaveData::Fixup{Entity=B;}];GameState=Noon;}", 1, nullptr},
      // No "]" before the block closes: what was read stays.
      {"SaveData{Fixups=[SaveData::Fixup{Entity=A;}}", 1, ""},
      // No "]" before the end of the text.
      {"SaveData{Fixups=[SaveData::Fixup{Entity=A;},", 1, ""},
      // A missing value is no list: no fixup, and the next entry is read.
      {"SaveData{Fixups=;GameState=Noon;}", 0, "Noon"},
  };
  for (const Case& c : cases) {
    LogCapture quiet;
    TextInputDataStream in(c.text);
    SaveData data;
    ReadSaveDataText(&data, in);
    EXPECT_TRUE(in.HasErrors()) << c.text;
    // The lower bound below says nothing when zero fixups are expected, so that case needs an
    // exact check.
    if (c.fixups == 0) {
      EXPECT_EQ(data.Fixups.Count(), 0u) << c.text;
    }
    EXPECT_GE(data.Fixups.Count(), c.fixups) << c.text;
    // The list is trimmed to its exact size even when reading ends in an error.
    EXPECT_EQ(data.Fixups.Capacity(), data.Fixups.Count()) << c.text;
    if (c.fixups > 0 && data.Fixups.Count() > 0) {
      EXPECT_EQ(data.Fixups[0].Entity, SaveDataName("A")) << c.text;
    }
    if (c.state != nullptr) {
      EXPECT_EQ(data.GameState, SaveDataName(c.state)) << c.text;
    }
  }
}

namespace {
class SaveDataFileTest : public WorldFileLoadTest {};
}  // namespace

TEST_F(SaveDataFileTest, ASavedLevelFileLoadsThroughTheResourceSystem) {
  RegisterSaveDataType();
  RsTypeDescriptor* type = RsTypeOf<SaveData>::Descriptor();
  SaveData written;
  written.GameState = SaveDataName("Harvest");
  written.Fixups.PushBack(SaveData::Fixup{SaveDataName("Scarecrow"), PrototypeRef()});
  MemFile* compiled = MemFile::CreateGrowable("savedata");
  ASSERT_NE(compiled, nullptr);
  RsCacheHelper helper(-16);
  u8 params[16];
  ASSERT_TRUE(type->Manager->Write(helper, type, nullptr, &written, params, nullptr, compiled));
  // The bytes are copied out here because the buffer belongs to the memory file, which is deleted
  // next.
  const std::string bytes(reinterpret_cast<const char*>(compiled->GetBuffer()), size_t(compiled->GetSize()));
  delete compiled;

  MakeFolder("Worlds");
  MakeFolder("Worlds/LV_Test");
  // The cast is right only because the file is loaded with SaveData's own descriptor.
  auto* loaded = static_cast<SaveData*>(LoadFile("Worlds/LV_Test/Harvest.SavDt", bytes, type));
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->GameState, SaveDataName("Harvest"));
  ASSERT_EQ(loaded->Fixups.Count(), 1u);
  EXPECT_EQ(loaded->Fixups[0].Entity, SaveDataName("Scarecrow"));
  EXPECT_EQ(loaded->Fixups[0].Prototype.Get(), nullptr);
}
