#include "game/session/game_profile.h"

#include <gtest/gtest.h>

#include "app/input/input_constants.h"
#include "app/input/input_mapping.h"
#include "app/input_devices.h"
#include "game/session/session_manager.h"

namespace {

TEST(GameProfile, TheSessionManagersProfileHoldsTheRemapsTheInputMappingReads) {
  {
    SessionManager manager;
    GameProfile* profile = manager.GetProfile();
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(manager.GetProfile(), profile);
    EXPECT_EQ(profile->GetRemap(BUTTON_A, 0), kINPUT_KeySpace);
    profile->SetRemap(kINPUT_KeyJ, BUTTON_A, 0);
    EXPECT_EQ(GetRemap(BUTTON_A, 0), kINPUT_KeyJ);
    SetRemap(kINPUT_KeyK, BUTTON_B, 0);
    EXPECT_EQ(profile->GetRemap(BUTTON_B, 0), kINPUT_KeyK);
    // Applying settles conflicts: the first of two equal remaps goes back.
    profile->SetRemap(kINPUT_KeyJ, BUTTON_Y, 0);
    profile->SetRemap(0, BUTTON_N1, 0);
    profile->ApplyOptions();
    EXPECT_EQ(profile->GetRemap(BUTTON_A, 0), kINPUT_KeySpace);
    EXPECT_EQ(profile->GetRemap(BUTTON_Y, 0), kINPUT_KeyJ);
    EXPECT_EQ(profile->GetAppliedOptions().GetRemap(BUTTON_N1, 0), kINPUT_Key1);
  }
  // Without the manager the mapping falls back to a record of its own.
  EXPECT_EQ(GetRemap(BUTTON_A, 0), kINPUT_KeySpace);
}

}  // namespace
