// While a developer steers a preview's entity the manager hands the pad to
// the service's debug control instead of skipping and pausing, and takes
// the pad's input capture once for as long as control lasts.
#include <gtest/gtest.h>

#include "cutscene/cutscene_helpers.h"
#include "cutscene/cutscene_manager.h"

namespace {

struct PadLog {
  s32 capture = 0;
  u32 steps = 0;
  f32 lastDt = 0.0f;
};
PadLog& Log() {
  static PadLog log;
  return log;
}

class PadHelpers : public CutsceneHelpers {
public:
  bool ReadPad(CutscenePad& pad) override {
    pad.buttonB = true;  // skip held throughout
    pad.updateCounter = ++m_counter;
    return true;
  }
  void AdjustDebugInputCapture(s32 delta) override { Log().capture += delta; }
  void ControlDebugEntity(Entity*, f32 dt) override {
    ++Log().steps;
    Log().lastDt = dt;
  }

private:
  u32 m_counter = 0;
};
CutsceneHelpers* MakePadHelpers() { return new PadHelpers; }

class CutsceneDebugControl : public ::testing::Test {
protected:
  void SetUp() override {
    Log() = PadLog();
    CutsceneHelpers::SetFactory(&MakePadHelpers);
    CutsceneManager::Create();
    manager = CutsceneManager::Get();
    ASSERT_NE(manager, nullptr);
  }
  void TearDown() override {
    CutsceneManager::Destroy();
    CutsceneHelpers::SetFactory(nullptr);
  }
  CutsceneManager* manager = nullptr;
};

TEST_F(CutsceneDebugControl, ThePadSteersInsteadOfSkippingAndTheCaptureIsTakenOnce) {
  manager->BeginDebugControl(nullptr);
  manager->BeginDebugControl(nullptr);
  EXPECT_TRUE(manager->debugControl);
  EXPECT_EQ(Log().capture, 1);
  manager->Tick(0.25f);
  EXPECT_EQ(Log().steps, 1u);
  EXPECT_FLOAT_EQ(Log().lastDt, 0.25f);
  EXPECT_FALSE(manager->skipRequested);
  manager->EndDebugControl();
  manager->EndDebugControl();
  EXPECT_FALSE(manager->debugControl);
  EXPECT_EQ(Log().capture, 0);
  manager->Tick(0.25f);
  EXPECT_EQ(Log().steps, 1u);
}

TEST_F(CutsceneDebugControl, StoppingEveryCutsceneEndsControlAndGivesTheCaptureBack) {
  manager->BeginDebugControl(nullptr);
  manager->StopAllCutscenes(false);
  EXPECT_FALSE(manager->debugControl);
  EXPECT_EQ(Log().capture, 0);
}

}  // namespace
