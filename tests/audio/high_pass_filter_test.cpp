// The high-pass filters: one kit unit on each category's bus that exists,
// and a level that moves towards its target by at most rate/30 a step.
#include <gtest/gtest.h>

#include "tests/audio/test_audio.h"

TEST(HighPassFilters, AttachOnlyToTheKitsCategoriesAndTheLevelStepsTowardsItsTarget) {
  TestAudio audio({});
  for (const char* category : {"FX", "Voice", "music", "Nowhere", "FX"}) AttachHighPassFilter(Name::Intern(category));
  EXPECT_TRUE(HasHighPassFilter(Name::Intern("FX")));
  EXPECT_TRUE(HasHighPassFilter(Name::Intern("music")));
  EXPECT_FALSE(HasHighPassFilter(Name::Intern("Nowhere"))) << "the kit has no such bus";
  struct Step {
    f32 target, rate;
    f32 level;  // after one step
  };
  const Step steps[] = {{3000.0f, 30000.0f, 1000.0f}, {3000.0f, 30000.0f, 2000.0f}, {3000.0f, 90000.0f, 3000.0f},
                        {0.0f, 60000.0f, 1000.0f},    {0.0f, 60000.0f, 0.0f}};
  for (const Step& s : steps) {
    SetHighPassFilterTarget(s.target, s.rate);
    TestAudio::Step();
    EXPECT_FLOAT_EQ(GetHighPassFilterLevel(), s.level);
  }
  ShutdownAudio();
  EXPECT_FALSE(HasHighPassFilter(Name::Intern("FX"))) << "the filters go with the kit";
}
