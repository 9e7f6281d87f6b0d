/*
 * Checks a profile's options on their way from an edit to the disk and back, along with its save
 * texts, lock and owner callbacks. A test edits the current record, and SaveOptions pushes it to
 * volumes, gamma, remaps and display and makes it the applied record; a profile started later
 * reads it from the user folder. Init comes before any other use of a profile built directly, and
 * its storage-off flag keeps files out of the test. Remaps, category volumes and the save slot
 * selection are shared beyond one profile, so tests set them to known values first.
 */
#include "game/session/game_profile.h"

#include <gtest/gtest.h>

#include "tests/audio/test_audio.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "app/display_options.h"
#include "app/input/input_constants.h"
#include "app/input/input_mapping.h"
#include "app/input_devices.h"
#include "audio/category_volume.h"
#include "core/text/name.h"
#include "game/session/game_profile_callbacks.h"
#include "game/session/save_files.h"
#include "game/session/save_queue.h"
#include "game/session/session_manager.h"
#include "render/scene/scene_graph.h"
#include "tests/game/session/save_files_fixture.h"
#include "tests/support/log_capture.h"

namespace {

TEST(GameProfile, TheSessionManagersProfileHoldsTheRemapsTheInputMappingReads) {
  {
    // Lives in an inner block because the last check of the test needs the manager to be gone.
    SessionManager manager;
    // Set before the profile is first asked for, so that no options file can alter the default
    // remaps expected below.
    manager.profileFlags = GameProfile::kInit_StorageOff;
    manager.SetLocalController(0);
    GameProfile* profile = manager.GetProfile();
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(manager.GetProfile(), profile);
    EXPECT_EQ(profile->GetRemap(BUTTON_A, 0), kINPUT_KeySpace);
    // Written through the profile and read through the free function, then the other way round:
    // both must reach one record.
    profile->SetRemap(kINPUT_KeyJ, BUTTON_A, 0);
    EXPECT_EQ(GetRemap(BUTTON_A, 0), kINPUT_KeyJ);
    SetRemap(kINPUT_KeyK, BUTTON_B, 0);
    EXPECT_EQ(profile->GetRemap(BUTTON_B, 0), kINPUT_KeyK);
    // Applying settles conflicts: the first of two equal remaps goes back.
    profile->SetRemap(kINPUT_KeyJ, BUTTON_Y, 0);
    // A remap of 0 means none is set; saving puts the default key back, so the applied record
    // shows kINPUT_Key1.
    profile->SetRemap(0, BUTTON_N1, 0);
    profile->SaveOptions();
    EXPECT_EQ(profile->GetRemap(BUTTON_A, 0), kINPUT_KeySpace);
    EXPECT_EQ(profile->GetRemap(BUTTON_Y, 0), kINPUT_KeyJ);
    EXPECT_EQ(profile->GetAppliedOptions().GetRemap(BUTTON_N1, 0), kINPUT_Key1);
  }
  // Without the manager the mapping falls back to a record of its own.
  EXPECT_EQ(GetRemap(BUTTON_A, 0), kINPUT_KeySpace);
}

// Answers -1 for a category without a record, a volume no test sets, so a missing record cannot
// pass for a silent one.
f32 ProfileTestVolume(const char* category) {
  CategoryVolume* record = CategoryVolume::Find(Name::Intern(category));
  return record != nullptr ? record->GetVolume() : -1.0f;
}

void ProfileTestSetVolumes(f32 volume) {
  for (const char* category : {"Voice", "FX", "UI", "music"}) SetCategoryVolume(Name::Intern(category), volume);
}

class GameProfileTest : public SaveFilesFixture {
protected:
  void TearDown() override {
    // The audio member is still alive here; it is destroyed with the fixture object, after
    // TearDown.
    CategoryVolume::DestroyAll();
    SaveFilesFixture::TearDown();
  }
  // Category records exist while audio runs.
  TestAudio audio{std::initializer_list<TestSound>{}};
};

TEST_F(GameProfileTest, WithStorageOffNothingIsReadOrWrittenButOptionsStillApply) {
  PutFile("options.sav", OptionsFileBytes("GameOptions{MusicVolume=0.25;}"));
  GameProfile profile(0, nullptr);
  profile.Init(GameProfile::kInit_StorageOff);
  EXPECT_EQ(profile.GetSaveQueue(), nullptr);
  EXPECT_FALSE(profile.IsStorageReady());
  EXPECT_EQ(profile.GetCurrentOptions().MusicVolume, 0.8f);

  String text;
  text.SetText("save");
  // Set to the opposite of what the next write should select. Both writes fail, yet each still
  // picks its campaign: autodlc.sav turns the flag on, auto.sav turns it off.
  SaveSlotSelection::Get().secondCampaign = false;
  EXPECT_FALSE(profile.WriteSaveText("autodlc.sav", text));
  EXPECT_TRUE(SaveSlotSelection::Get().secondCampaign);
  EXPECT_FALSE(profile.WriteSaveText("auto.sav", text));
  EXPECT_FALSE(SaveSlotSelection::Get().secondCampaign);
  EXPECT_FALSE(profile.ReadSaveText("auto.sav", &text));

  ProfileTestSetVolumes(1.0f);
  profile.GetCurrentOptions().MusicVolume = 0.5f;
  profile.SaveOptions();
  EXPECT_EQ(ProfileTestVolume("music"), 0.5f);
  EXPECT_EQ(profile.GetAppliedOptions().MusicVolume, 0.5f);
  // A tick would give a queued write its chance; the file must keep its 0.25 although 0.5 was just
  // saved.
  profile.Update(0.033f);
  EXPECT_EQ(FileBytes("options.sav"), OptionsFileBytes("GameOptions{MusicVolume=0.25;}"));
}

TEST_F(GameProfileTest, ApplyPushesOnlyChangedValuesButAlwaysRemapsAndDisplay) {
  GameProfile profile(0, nullptr);
  profile.Init(GameProfile::kInit_StorageOff);
  SceneGraph* scene = CreateSceneGraph(0);
  ASSERT_NE(scene, nullptr);
  // A marker value: as long as Brightness is unchanged, an apply must leave 7 alone. The volumes
  // of 1.0 below serve the same way, since the default option is 0.8.
  scene->SetGamma(7.0f);
  ProfileTestSetVolumes(1.0f);

  // The count runs on across the process, so the checks use the difference from here.
  u32 displays = GetDisplayOptionsApplyCount();
  profile.ApplyOptions();
  EXPECT_EQ(GetDisplayOptionsApplyCount(), displays + 1);
  EXPECT_EQ(scene->GetGamma(), 7.0f);
  for (const char* category : {"Voice", "FX", "UI", "music"}) EXPECT_EQ(ProfileTestVolume(category), 1.0f);

  // One option drives two categories: FX and UI both go to 0.3, while Voice and music keep the
  // marker.
  profile.GetCurrentOptions().FXVolume = 0.3f;
  profile.ApplyOptions();
  EXPECT_EQ(ProfileTestVolume("FX"), 0.3f);
  EXPECT_EQ(ProfileTestVolume("UI"), 0.3f);
  EXPECT_EQ(ProfileTestVolume("Voice"), 1.0f);
  EXPECT_EQ(ProfileTestVolume("music"), 1.0f);
  EXPECT_EQ(scene->GetGamma(), 7.0f);
  EXPECT_EQ(GetDisplayOptionsApplyCount(), displays + 2);
  // Apply alone does not make the record the applied one.
  EXPECT_EQ(profile.GetAppliedOptions().FXVolume, 0.8f);

  profile.GetCurrentOptions().Brightness = 0.75f;
  profile.GetCurrentOptions().VoiceVolume = 0.1f;
  profile.GetCurrentOptions().MusicVolume = 0.2f;
  profile.SaveOptions();
  // Brightness 0.75 arrives as gamma 1.5, twice the option.
  EXPECT_EQ(scene->GetGamma(), 1.5f);
  EXPECT_EQ(ProfileTestVolume("Voice"), 0.1f);
  EXPECT_EQ(ProfileTestVolume("music"), 0.2f);
  EXPECT_EQ(profile.GetAppliedOptions().Brightness, 0.75f);
  DestroySceneGraph();
}

TEST_F(GameProfileTest, InitLoadsOptionsFromTheUserFolderAndSaveTextsRoundTrip) {
  {
    // Finds no options file and so starts from the default 0.8. It ends before the file is put,
    // and the next profile does its own load.
    GameProfile profile(0, nullptr);
    profile.Init(0);
    EXPECT_TRUE(profile.IsStorageReady());
    EXPECT_EQ(profile.GetCurrentOptions().MusicVolume, 0.8f);
  }
  PutFile("options.sav", OptionsFileBytes("GameOptions{MusicVolume=0.25;}"));
  GameProfile profile(0, nullptr);
  profile.Init(0);
  EXPECT_EQ(profile.GetCurrentOptions().MusicVolume, 0.25f);
  EXPECT_EQ(profile.GetAppliedOptions().MusicVolume, 0.25f);

  EXPECT_FALSE(GameProfile::HasSaveSlot(0));
  // An empty file under the slot's name must not count as a save.
  PutFile("LV_save_0", "");
  EXPECT_FALSE(GameProfile::HasSaveSlot(0));
  String text;
  text.SetText("Level=lv_one;");
  ASSERT_TRUE(profile.WriteSaveText("auto.sav", text));
  profile.Update(0.033f);
  EXPECT_TRUE(GameProfile::HasSaveSlot(0));
  EXPECT_FALSE(GameProfile::HasSaveSlotDLC(0));
  String back;
  ASSERT_TRUE(profile.ReadSaveText("auto.sav", &back));
  EXPECT_STREQ(back.CStr(), "Level=lv_one;");

  ASSERT_TRUE(profile.WriteSaveText("autodlc.sav", text));
  profile.Update(0.033f);
  EXPECT_TRUE(GameProfile::HasSaveSlotDLC(0));
}

TEST_F(GameProfileTest, OptionsSavedJustBeforeTheProfileGoesAreWritten) {
  {
    GameProfile profile(0, nullptr);
    profile.Init(0);
    profile.GetCurrentOptions().FXVolume = 0.5f;
    // No Update follows, so the destructor at the end of the block has to see the write through.
    profile.SaveOptions();
  }
  GameProfile fresh(0, nullptr);
  fresh.Init(0);
  EXPECT_EQ(fresh.GetCurrentOptions().FXVolume, 0.5f);
}

struct ProfileTestOwner : GameProfileCallbacks {
  GameProfile* profile = nullptr;
  int stateChanges = 0;
  bool lockFreeDuringCall = false;
  int controllerLost = 0;
  void OnProfileStateChanged(bool flag, s32 a, s32 b) override {
    ++stateChanges;
    EXPECT_FALSE(flag);
    EXPECT_EQ(a, 4);
    EXPECT_EQ(b, 5);
    // Another thread must get the lock while the owner is being told.
    std::atomic<bool> taken{false};
    // The lock is recursive, so this thread would get it even if the profile still held it; only
    // another thread can tell.
    std::thread other([&] {
      profile->Lock();
      taken = true;
      profile->Unlock();
    });
    // Waits at most 200 times 10 ms, 2 s in all, and stops early once the other thread has had the
    // lock.
    for (int i = 0; i < 200 && !taken; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    lockFreeDuringCall = taken;
    other.join();
  }
  void OnControllerLost() override { ++controllerLost; }
};

TEST_F(GameProfileTest, TheLockIsRecursiveAndReleasedBeforeTheOwnerHearsOfStateChanges) {
  ProfileTestOwner owner;
  GameProfile profile(0, &owner);
  // The owner must exist before the profile, so its pointer is filled in afterwards and before any
  // callback uses it.
  owner.profile = &profile;
  profile.Init(GameProfile::kInit_StorageOff);
  profile.Lock();
  profile.Lock();
  profile.SaveOptions();
  profile.Unlock();
  profile.Unlock();

  // With the flag true the owner is not told at all.
  profile.OnProfileStateChanged(true, 4, 5);
  EXPECT_EQ(owner.stateChanges, 0);
  profile.OnProfileStateChanged(false, 4, 5);
  EXPECT_EQ(owner.stateChanges, 1);
  EXPECT_TRUE(owner.lockFreeDuringCall);
  profile.OnControllerLost();
  EXPECT_EQ(owner.controllerLost, 1);
}

// A save killed at any point (mid-write, before the sync, around the
// rename) leaves the old text or the new one, never a mixture.
TEST_F(GameProfileTest, AKilledSaveLeavesTheOldOrTheNewTextWhole) {
  // The texts differ in letter and in length (1 MiB against 4096 bytes more), so a mixed or cut
  // file equals neither.
  const std::string oldText(1 << 20, 'o');
  const std::string newText((1 << 20) + 4096, 'n');
  String oldString;
  oldString.SetText(oldText.c_str());
  ASSERT_EQ(WriteSaveSlotFile(kSaveSlotTag, kSaveSlotVersion, oldString), 0u);
  int sawOld = 0;
  int sawNew = 0;
  for (int round = 0; round < 24; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child never leaves this branch, so it cannot run on into the parent's checks; SIGKILL
    // ends it.
    if (child == 0) {
      String newString;
      newString.SetText(newText.c_str());
      String again;
      again.SetText(oldText.c_str());
      for (;;) {
        WriteSaveSlotFile(kSaveSlotTag, kSaveSlotVersion, newString);
        WriteSaveSlotFile(kSaveSlotTag, kSaveSlotVersion, again);
      }
    }
    // Grows from 500 microseconds in round 0 to 39600 in round 23, which spreads the kills over
    // different moments of the writes.
    std::this_thread::sleep_for(std::chrono::microseconds(500 + 1700 * round));
    ::kill(child, SIGKILL);
    // Waiting for the child makes sure that nobody is writing when the file is read.
    int status = 0;
    ::waitpid(child, &status, 0);

    GameProfile fresh(0, nullptr);
    fresh.Init(0);
    String read;
    ASSERT_TRUE(fresh.ReadSaveText("auto.sav", &read));
    const std::string got(read.CStr(), read.Length());
    ASSERT_TRUE(got == oldText || got == newText) << "round " << round << ": " << got.size() << " bytes";
    (got == oldText ? sawOld : sawNew)++;
  }
  // Which text survives depends on timing, so only the sum is fixed and either count may be 0.
  EXPECT_EQ(sawOld + sawNew, 24);
}

}  // namespace
