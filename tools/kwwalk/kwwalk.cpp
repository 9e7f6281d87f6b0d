#include "tools/kwwalk/kwwalk.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/input/controller_state.h"
#include "app/input/input_constants.h"
#include "game/session/setup_data.h"
#include "net/lockstep/input_gateway.h"
#include "net/lobby/setup_enums.h"
#include "net/lockstep/input_message.h"
#include "object/stream/byte_stream.h"

namespace kwwalk {
namespace {

constexpr u64 Button(s32 button) { return u64(1) << button; }
constexpr u64 kInteract = Button(BUTTON_X);

s8 StickByte(f32 value) {
  const f32 clamped = value < -1.0f ? -1.0f : value > 1.0f ? 1.0f : value;
  return s8(std::lround(clamped * 127.0f));
}

// One tick's heartbeat row of the single human column.
bool WriteTick(Stream& stream, const WalkStep& step, u32 tick) {
  ControllerState state;
  std::memset(&state, 0, sizeof state);
  state.sticks[0][0] = StickByte(step.stickX);
  state.sticks[0][1] = StickByte(step.stickY);
  const bool down = step.every <= 1 || tick % step.every == step.every - 1;
  for (s32 b = 0; b < ControllerState::kButtonCount && down; ++b)
    if ((step.buttons & Button(b)) != 0) state.buttons[b] = 255;
  InputMessage_Heartbeat heartbeat;
  PackHeartbeat(heartbeat.packedState, state);
  InputRow row(kMEMTAG_Container);
  row.PushBack(&heartbeat);
  return InputGateway::WriteRow(stream, row);
}

}  // namespace

const Array<WalkStep>& SampleWalkSteps() {
  static const Array<WalkStep> steps = [] {
    Array<WalkStep> list(kMEMTAG_Container);
    // Standing while the level settles and the camera finds her.
    list.PushBack(WalkStep{60, 0.0f, 0.0f, 0, 0});
    // Left along the street: the camera swings round, and she turns with
    // it past the first chest.
    list.PushBack(WalkStep{300, -1.0f, 0.0f, kInteract, 8});
    // Straight on by the second chest and up the hill to the third.
    list.PushBack(WalkStep{450, 0.0f, 1.0f, kInteract, 8});
    list.PushBack(WalkStep{30, 0.0f, 0.0f, 0, 0});
    return list;
  }();
  return steps;
}

bool WriteWalkRecording(const Array<WalkStep>& steps, Array<u8>& out) {
  ArrayWriter stream(out);
  u32 header[kRecordingHeaderWords] = {kRecordingMagic, kRecordingVersion, kWalkSeed, 0, 0};
  stream.Transfer(header, s32(sizeof header));
  // The single-machine game's record: one human player on the one team.
  WispSetupData setup;
  setup.AllocateSlots();
  setup.SetSlotType(0, kST_Human);
  setup.SetRequestedTeam(0, 0);
  setup.SetTeam(0, 0);
  setup.Write(stream);
  for (const WalkStep& step : steps)
    for (u32 tick = 0; tick < step.ticks; ++tick)
      if (!WriteTick(stream, step, tick)) return false;
  return !stream.HasError();
}

bool WriteSampleWalkFile(const std::string& path, std::string* error) {
  Array<u8> bytes(kMEMTAG_Container);
  if (!WriteWalkRecording(SampleWalkSteps(), bytes)) {
    if (error) *error = "the walk could not be written";
    return false;
  }
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    if (error) *error = "cannot create " + path;
    return false;
  }
  const bool written = std::fwrite(bytes.Data(), 1, bytes.Count(), file) == bytes.Count();
  if (std::fclose(file) != 0 || !written) {
    if (error) *error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace kwwalk
