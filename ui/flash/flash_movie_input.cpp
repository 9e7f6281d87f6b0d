/*
 * Turns mouse messages and pad steps into events and variables for an interface movie. Mouse
 * changes are stored in a bounded queue and replayed into a view; delivery leaves the queue as it
 * is, so one batch can go to several movies before the caller clears it. The pad is polled
 * instead: a step counter tells whether there is anything new, and then button keys, stick
 * direction keys and the g_Navigator variables go straight to the view, in that order.
 */
#include "ui/flash/flash_movie_input.h"

#include <cmath>

#include "app/input/input_constants.h"
#include "app/input/virtual_gamepad.h"
#include "ui/button_repeat.h"

namespace {

constexpr f32 kRepeatDelay = 0.5f;
constexpr f32 kRepeatRate = 4.0f;
constexpr f32 kDirectionPadThreshold = 0.3f;

// A row's position is also its index in g_Navigator.buttons, so inserting or moving rows changes
// which element a movie reads: BUTTON_Start is element 4 because four rows precede it.
constexpr FlashNavigatorRow kNavigatorTable[kFlashNavigatorRows] = {
    {BUTTON_A, 65},          {BUTTON_B, 66},           {BUTTON_X, 88},           {BUTTON_Y, 89},
    {BUTTON_Start, 83},      {BUTTON_Back, 75},        {BUTTON_DPadUp, 38},      {BUTTON_DPadDown, 40},
    {BUTTON_DPadLeft, 37},   {BUTTON_DPadRight, 39},   {BUTTON_TriggerLeft, 76}, {BUTTON_TriggerRight, 82},
    {BUTTON_ShoulderLeft, 219}, {BUTTON_ShoulderRight, 221}, {BUTTON_Enter, 13}, {BUTTON_Shift, 16},
    {BUTTON_Esc, 27},        {BUTTON_Space, 32},       {BUTTON_R, 80},           {BUTTON_Q, 81},
    {BUTTON_E, 69},          {BUTTON_N0, 96},          {BUTTON_N1, 97},          {BUTTON_N2, 98},
    {BUTTON_N3, 99},         {BUTTON_N4, 100},         {BUTTON_N5, 101},         {BUTTON_N6, 102},
    {BUTTON_N7, 103},        {BUTTON_N8, 104},         {BUTTON_N9, 105},         {BUTTON_Equal, 187},
    {BUTTON_Minus, 189},     {BUTTON_Backspace, 8},    {BUTTON_U, 85},           {BUTTON_V, 86},
    {BUTTON_W, 87},          {BUTTON_Z, 90},           {BUTTON_Backslash, 220},
};

void SendKey(uikit::MovieView& view, s32 code, bool withCharacter, bool keyUp) {
  uikit::KeyEvent event;
  event.type = uikit::KeyEvent::kKeyDown;
  event.code = code;
  event.ascii = withCharacter ? u8(code & 0xFF) : 0;
  event.wcharCode = withCharacter ? char16_t(code) : 0;
  view.HandleEvent(event);
  if (!keyUp) return;
  event.type = uikit::KeyEvent::kKeyUp;
  view.HandleEvent(event);
}

// A stick direction held for `hold` seconds acts in this step: pushed in
// it, or a repeat mark (0.5 s, then every 0.25 s) crossed in it.
bool DirectionActs(f32 hold, f32 step) {
  if (hold <= 0.0f) return false;
  // The timer holds exactly one step, so the direction was pushed in this step.
  if (std::fabs(hold - step) < 0.00001f) return true;
  // The same tolerance as the buttons' repeat (ui/button_repeat.h).
  if (!(hold > kRepeatDelay + 0.00001f)) return false;
  // One step ago the delay had not yet passed, so the first repeat falls here.
  if (hold - step < kRepeatDelay + 0.00001f) return true;
  // Truncation counts the whole repeat intervals before and after the step. With a hold of 0.76
  // and a step of 0.03 the products are 0.92 and 1.04, so the count goes from 0 to 1 and the
  // direction acts.
  return s32((hold - kRepeatDelay - step) * kRepeatRate) != s32((hold - kRepeatDelay) * kRepeatRate);
}

void SetNavigatorNumber(uikit::MovieView& view, const char* path, f64 value) {
  view.SetVariable(path, uikit::Value::Number(value), uikit::SetType::kSticky);
}

}  // namespace

const FlashNavigatorRow* GetFlashNavigatorTable() { return kNavigatorTable; }

void FlashMouseQueue::Push(s32 kind, s32 x, s32 y, f32 delta) {
  if (m_count >= kCapacity) return;
  FlashMouseEvent& event = m_events[m_count++];
  event = FlashMouseEvent{};
  event.kind = kind;
  event.x = x;
  event.y = y;
  event.wheelDelta = delta;
}

void FlashMouseQueue::OnMouse(bool leftButtonDown, s32 y, s32 x) {
  // Compared with the last report, so an unchanged message queues nothing. The button event
  // already carries the new position and does not depend on the move queued after it.
  if (leftButtonDown != m_leftDown)
    Push(leftButtonDown ? FlashMouseEvent::kButtonDown : FlashMouseEvent::kButtonUp, x, y, 0.0f);
  if (x != m_x || y != m_y) Push(FlashMouseEvent::kMove, x, y, 0.0f);
  m_leftDown = leftButtonDown;
  m_x = x;
  m_y = y;
}

void FlashMouseQueue::OnMouseWheel(u32 position, u32 wheelWord) {
  // The cast through s16 restores the sign: 0xFF880000 gives -120 and so -3 lines. The division is
  // on integers, so a delta of 60 still queues an event, but with 0 lines.
  const s32 delta = s16(u16(wheelWord >> 16));
  Push(FlashMouseEvent::kWheel, s32(position & 0xFFFF), s32(position >> 16), f32((delta / 120) * 3));
}

bool FlashMouseQueue::Deliver(uikit::MovieView& view) const {
  for (u32 i = 0; i < m_count; ++i) {
    uikit::MouseEvent event;
    event.kind = m_events[i].kind;
    event.x = m_events[i].x;
    event.y = m_events[i].y;
    event.wheelDelta = m_events[i].wheelDelta;
    view.HandleEvent(event);
  }
  return m_count != 0;
}

void UpdateNavigator(uikit::MovieView& view, FlashNavigatorState& state, const VirtualGamepad& pad) {
  if (pad.updateCount == state.lastSequence) return;
  state.lastSequence = pad.updateCount;

  for (u32 row = 0; row < kFlashNavigatorRows; ++row) {
    const FlashNavigatorRow& entry = kNavigatorTable[row];
    if (pad.WasJustPressed(entry.button) ||
        IsButtonPressedOrRepeated(pad, entry.button, kRepeatDelay, kRepeatRate))
      SendKey(view, entry.keyCode, true, true);
    view.SetVariableArrayElement("g_Navigator.buttons", s32(row), uikit::Value::Number(pad.buttonValues[entry.button]),
                                 uikit::SetType::kSticky);
  }

  const VirtualGamepad::Stick& left = pad.sticks[0];
  const bool arrows = state.arrowKeyNavigation;
  // Without arrow navigation the same directions use codes 45 to 48. Negative y is down: code 40,
  // or 48.
  if (left.x != 0.0f && DirectionActs(pad.stickTimers[0][VirtualGamepad::kTimerX], pad.lastDt))
    SendKey(view, left.x < 0.0f ? (arrows ? 37 : 45) : (arrows ? 39 : 47), false, true);
  if (left.y != 0.0f && DirectionActs(pad.stickTimers[0][VirtualGamepad::kTimerY], pad.lastDt))
    SendKey(view, left.y < 0.0f ? (arrows ? 40 : 48) : (arrows ? 38 : 46), false, true);

  f32 sx = left.x, sy = left.y;
  // The direction pad overrides the stick only for the held keys and stick variables below, at
  // full deflection. Down wins over up, and left over right.
  if (arrows) {
    if (pad.buttonValues[BUTTON_DPadDown] > kDirectionPadThreshold)
      sy = -1.0f;
    else if (pad.buttonValues[BUTTON_DPadUp] > kDirectionPadThreshold)
      sy = 1.0f;
    if (pad.buttonValues[BUTTON_DPadLeft] > kDirectionPadThreshold)
      sx = -1.0f;
    else if (pad.buttonValues[BUTTON_DPadRight] > kDirectionPadThreshold)
      sx = 1.0f;
  }
  // These keys get no key-up, unlike the pairs above.
  if (sx < 0.0f) SendKey(view, 49, false, false);
  if (sx > 0.0f) SendKey(view, 50, false, false);
  if (sy < 0.0f) SendKey(view, 52, false, false);
  if (sy > 0.0f) SendKey(view, 51, false, false);

  SetNavigatorNumber(view, "g_Navigator.stick_x", sx);
  SetNavigatorNumber(view, "g_Navigator.stick_y", sy);
  SetNavigatorNumber(view, "g_Navigator.stick_rt_x", pad.sticks[1].x);
  SetNavigatorNumber(view, "g_Navigator.stick_rt_y", pad.sticks[1].y);
}
