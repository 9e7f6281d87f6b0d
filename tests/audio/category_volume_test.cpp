// Category records on the running kit: the effective volume, setters that
// skip unchanged values, the pause; the ducking list and its timed scale.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/audio/test_audio.h"

namespace {

// Checks the per-category volume records against what the running kit reports back, then steps the
// ducking list by hand and watches a record's scale follow it. Both tests start a TestAudio, look
// up the record for "music" and read either the record's own fields or, through KitVolume, the
// volume the kit holds. The fixture clears the records and the ducking list in TearDown, which
// runs after the test body's TestAudio has gone.
f32 KitVolume(const CategoryVolume* record) {
  // No case expects -1, so a kit call that writes nothing fails the comparison.
  f32 volume = -1.0f;
  GetAudioKit()->CategoryGetVolume(record->kitCategory, &volume);
  return volume;
}

class CategoryVolumeTest : public testing::Test {
protected:
  void TearDown() override {
    CategoryVolume::DestroyAll();
    ResetDucking();
  }
};

}  // namespace

TEST_F(CategoryVolumeTest, RecordsExistOnlyForKnownCategoriesWhileAudioRuns) {
  const Name music = Name::Intern("music");
  EXPECT_EQ(GetCategoryVolume(music), nullptr) << "audio off";
  SetCategoryVolume(music, 0.5f);
  EXPECT_EQ(CategoryVolume::Count(), 0u);
  TestAudio audio({});
  EXPECT_EQ(GetCategoryVolume(Name::Intern("NoSuchCategory")), nullptr);
  CategoryVolume* record = GetCategoryVolume(music);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(GetCategoryVolume(music), record);

  struct Case {
    const char* what;
    f32 user;
    bool muted;
    f32 duck;
    f32 effective;
  };
  const Case cases[] = {{"authored × duck × user", 0.5f, false, 0.5f, 0.25f},
                        {"muted", 0.5f, true, 0.5f, 0.0f},
                        {"unmuted again", 0.8f, false, 1.0f, 0.8f}};
  // The rows run in order on one record. Writing duckScale directly goes round the setters, so
  // Push hands the new product to the kit: in the first row 0.5 × 0.5 with an authored volume of 1
  // gives 0.25.
  for (const Case& c : cases) {
    record->duckScale = c.duck;
    SetCategoryVolume(music, c.user);
    SetCategoryMuted(music, c.muted);
    record->Push();
    EXPECT_FLOAT_EQ(record->GetEffectiveVolume(), c.effective) << c.what;
    EXPECT_FLOAT_EQ(KitVolume(record), c.effective) << c.what;
  }
  // An unchanged value sends nothing: the kit keeps what it was given.
  GetAudioKit()->CategorySetVolume(record->kitCategory, 0.1f);
  // The last row left the user volume at 0.8, so a resend would show as 0.8 in place of the 0.1
  // planted in the kit.
  SetCategoryVolume(music, 0.8f);
  EXPECT_FLOAT_EQ(KitVolume(record), 0.1f);
  // Pause reaches the kit's pause, not the volume.
  SetCategoryPaused(music, true);
  EXPECT_TRUE(record->IsPaused());
  EXPECT_FLOAT_EQ(KitVolume(record), 0.1f);
}

TEST_F(CategoryVolumeTest, DuckingTakesTheLowestLevelAndMovesAtMostATwelfthAStep) {
  TestAudio audio({});
  const Name music = Name::Intern("music");
  CategoryVolume* record = GetCategoryVolume(music);
  ASSERT_NE(record, nullptr);
  s32 half = 5, low = 5;
  const f32 halfLevel = 0.5f, lowLevel = 0.2f;
  EXPECT_EQ(DuckCategories(half, &music, &halfLevel, 1, -1.0f), 0) << "ids from 0";
  EXPECT_EQ(DuckCategories(low, &music, &lowLevel, 1, -1.0f), 1);
  std::vector<f32> scales;
  // The way from 1 down to 0.2 is 0.8, or 9.6 steps of 1/12, so the tenth step (index 9) lands on
  // the level.
  for (int i = 0; i < 12; ++i) {
    UpdateDucking();
    scales.push_back(record->duckScale);
  }
  EXPECT_NEAR(scales[0], 1.0f - 0.083333336f, 1e-6f);
  EXPECT_NEAR(scales[9], 0.2f, 1e-5f) << "0.8 in steps of 1/12";
  ReleaseDucking(low);
  EXPECT_EQ(low, -1);
  ReleaseDucking(low);  // -1: nothing
  // From 0.2 up to 0.5 is 3.6 steps, so the fourth one arrives.
  for (int i = 0; i < 4; ++i) UpdateDucking();
  EXPECT_NEAR(record->duckScale, 0.5f, 1e-5f) << "back up to the other entry";
  ReleaseDucking(half);
  s32 again = -1;
  EXPECT_EQ(DuckCategories(again, &music, &halfLevel, 1, -1.0f), 2) << "never reused";
  ReleaseDucking(again);

  // One second to 0: about 30 steps take part; the scale is 0 within 12
  // and back at 1 within 12 more once the entry is gone.
  s32 timed = -1;
  const f32 zero = 0.0f;
  for (int i = 0; i < 12; ++i) UpdateDucking();  // back to 1 first
  ASSERT_NEAR(record->duckScale, 1.0f, 1e-5f);
  DuckCategories(timed, &music, &zero, 1, 1.0f);
  int steps = 0, zeroAt = -1, backAt = -1;
  // The limit of 80 ends the loop when the scale never comes back; backAt then stays -1 and the
  // checks below fail.
  while (steps < 80 && backAt < 0) {
    UpdateDucking();
    ++steps;
    if (zeroAt < 0 && record->duckScale < 1e-5f) zeroAt = steps;
    // The scale starts at 1, so it counts as back only after zero has been seen.
    if (zeroAt >= 0 && record->duckScale > 1.0f - 1e-5f) backAt = steps;
  }
  EXPECT_EQ(zeroAt, 12);
  EXPECT_EQ(GetDuckingCount(), 0u);
  // The climb back takes 12 steps, so backAt - 12 is about the step at which the entry ended.
  EXPECT_GE(backAt - 12, 30) << "held for about a second";
  EXPECT_LE(backAt - 12, 31 + 12);
  EXPECT_FLOAT_EQ(KitVolume(record), record->GetEffectiveVolume());
}
