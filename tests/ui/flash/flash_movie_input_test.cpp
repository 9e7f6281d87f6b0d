// The mouse queue and the pad navigator, fed to a real movie view whose
// handlers write down every event they receive.
#include "ui/flash/flash_movie_input.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/input/input_constants.h"
#include "app/input/virtual_gamepad.h"
#include "ui/flash/flash_kit.h"

namespace {

constexpr f32 kStep = 1.0f / 30.0f;

class FlashInputTest : public testing::Test {
protected:
  void SetUp() override {
    loader = std::make_shared<uikit::Loader>(std::make_shared<FlashFileOpener>());
    loader->SetRenderer(uikit::MakeCpuRenderer());
    loader->SetLog(std::make_shared<FlashLogger>());
    const std::string source =
        "Stage{width=64,height=64,frameRate=30}\n"
        "g_Navigator = {buttons = {}}\n"
        "keys = ''\n"
        "function onKeyDown(code, c, w) keys = keys .. 'd' .. code .. ':' .. c .. ':' .. w .. ' ' end\n"
        "function onKeyUp(code, c, w) keys = keys .. 'u' .. code .. ' ' end\n"
        "function onMouse(kind, x, y, delta) keys = keys .. 'm' .. kind .. ' ' end\n";
    def = loader->CreateMovieFromBytes("Input.gfx", std::vector<uint8_t>(source.begin(), source.end()));
    ASSERT_NE(def, nullptr);
    view = def->CreateInstance();
    ASSERT_NE(view, nullptr);
  }
  // The events since the last call.
  std::string Keys() {
    uikit::Value value;
    view->GetVariable("keys", &value);
    view->SetVariable("keys", uikit::Value::Text(""));
    return value.text;
  }
  double Number(const char* path) {
    uikit::Value value;
    view->GetVariable(path, &value);
    return value.number;
  }
  void Step(VirtualGamepad& pad) {
    pad.Update(kStep);
    UpdateNavigator(*view, state, pad);
  }

  std::shared_ptr<uikit::Loader> loader;
  std::shared_ptr<uikit::MovieDef> def;
  std::shared_ptr<uikit::MovieView> view;
  FlashNavigatorState state;
};

}  // namespace

TEST(FlashMouseQueue, ButtonChangesMovesAndWheelNotchesBecomeKitRecords) {
  FlashMouseQueue queue;
  queue.OnMouse(false, 0, 0);  // nothing changed
  EXPECT_EQ(queue.Count(), 0u);
  queue.OnMouse(true, 0, 0);  // pressed without moving: one down event
  queue.OnMouse(true, 20, 10);
  queue.OnMouse(false, 20, 10);  // released: one up event
  queue.OnMouseWheel(0x00C80064u, u32(s32(-240)) << 16);
  queue.OnMouseWheel(0xFFFF0001u, 119u << 16);  // below a notch: no lines
  struct Expected {
    s32 kind, x, y;
    f32 delta;
  } const expected[] = {{2, 0, 0, 0}, {1, 10, 20, 0}, {3, 10, 20, 0}, {4, 100, 200, -6}, {4, 1, 65535, 0}};
  ASSERT_EQ(queue.Count(), 5u);
  for (u32 i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(queue.At(i).kind, expected[i].kind);
    EXPECT_EQ(queue.At(i).x, expected[i].x);
    EXPECT_EQ(queue.At(i).y, expected[i].y);
    EXPECT_EQ(queue.At(i).wheelDelta, expected[i].delta);
    EXPECT_EQ(queue.At(i).reserved0 | queue.At(i).reserved1, 0);
  }
  // A full queue drops further events but still follows the state.
  for (int i = 0; i < 100; ++i) queue.OnMouse(i % 2 == 0, i, i);
  EXPECT_EQ(queue.Count(), FlashMouseQueue::kCapacity);
  queue.Clear();
  queue.OnMouse(false, 99, 99);
  EXPECT_EQ(queue.Count(), 0u);
  queue.OnMouse(true, 99, 99);
  ASSERT_EQ(queue.Count(), 1u);
  EXPECT_EQ(queue.At(0).kind, FlashMouseEvent::kButtonDown);
}

TEST_F(FlashInputTest, DeliveredMouseEventsReachTheMovieOldestFirst) {
  FlashMouseQueue queue;
  EXPECT_FALSE(queue.Deliver(*view));
  queue.OnMouse(true, 5, 5);
  queue.OnMouseWheel(0, 120u << 16);
  EXPECT_TRUE(queue.Deliver(*view));
  EXPECT_EQ(Keys(), "m2 m1 m4 ");
}

TEST_F(FlashInputTest, AHeldButtonSendsKeysAtItsPressAndEachRepeatMark) {
  VirtualGamepad pad;
  pad.raw.buttons[BUTTON_A] = 255;
  std::vector<int> steps;
  for (int step = 1; step <= 30; ++step) {
    Step(pad);
    if (Keys().find("d65:65:65 u65 ") != std::string::npos) steps.push_back(step);
  }
  // The press, then the first steps past 0.5 s, 0.75 s and 1.0 s.
  EXPECT_EQ(steps, (std::vector<int>{1, 16, 23, 30}));
  view->Invoke("first = g_Navigator.buttons[1]");
  EXPECT_EQ(Number("first"), 1.0);
  EXPECT_EQ(view->GetVariableArraySize("g_Navigator.buttons"), 39);
  // The same pad step again sends nothing.
  UpdateNavigator(*view, state, pad);
  EXPECT_EQ(Keys(), "");
}

TEST_F(FlashInputTest, StickAndDirectionPadKeysFollowArrowNavigation) {
  struct Case {
    bool arrows;
    s8 stickX, stickY;
    s32 dpadButton;
    const char* keys;
    double stickX1, stickY1;
  } const cases[] = {
      // Stick left: its direction key pair, then the held-direction key.
      {true, -127, 0, -1, "d37:0:0 u37 d49:0:0 ", -1, 0},
      {false, -127, 0, -1, "d45:0:0 u45 d49:0:0 ", -1, 0},
      {true, 0, 127, -1, "d38:0:0 u38 d51:0:0 ", 0, 1},
      {false, 0, -127, -1, "d48:0:0 u48 d52:0:0 ", 0, -1},
      // The D-pad row sends its code either way; it overrides the stick
      // values only with arrow navigation.
      {true, 0, 0, BUTTON_DPadDown, "d40:40:40 u40 d52:0:0 ", 0, -1},
      {false, 0, 0, BUTTON_DPadDown, "d40:40:40 u40 ", 0, 0},
      {true, 127, 0, BUTTON_DPadLeft, "d37:37:37 u37 d39:0:0 u39 d49:0:0 ", -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    VirtualGamepad pad;
    state = FlashNavigatorState{};
    state.arrowKeyNavigation = c.arrows;
    pad.raw.sticks[0][0] = c.stickX;
    pad.raw.sticks[0][1] = c.stickY;
    pad.raw.sticks[1][0] = 64;
    if (c.dpadButton >= 0) pad.raw.buttons[c.dpadButton] = 255;
    Keys();
    Step(pad);
    EXPECT_EQ(Keys(), c.keys);
    EXPECT_EQ(Number("g_Navigator.stick_x"), c.stickX1);
    EXPECT_EQ(Number("g_Navigator.stick_y"), c.stickY1);
    EXPECT_NEAR(Number("g_Navigator.stick_rt_x"), 64.0 / 127.0, 1e-6);
    // Held: only the held-direction key-down repeats at the next step.
    Step(pad);
    const std::string held = Keys();
    EXPECT_EQ(held.find("u"), std::string::npos) << held;
  }
}
