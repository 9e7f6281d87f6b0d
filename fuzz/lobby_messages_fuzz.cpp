// libFuzzer target: the payload reader of every lobby message (ids 16 to
// 38, the lockstep's 37 aside).
//
//
// The first byte picks the message type, the rest is its payload, handed
// over in an exact-size heap block so that the address sanitizer catches
// any read past its end. A message that decodes must write a frame that
// decodes again to the same bytes. No lobby hooks are installed, so
// executing a decoded message must change nothing and not crash.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/fuzz_frames.h"
#include "core/containers/array.h"
#include "net/lobby/lobby_messages.h"
#include "net/messages/net_message.h"

namespace {

const uint8_t kLobbyFuzzIds[] = {16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26,
                                 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 38};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool registered = (RegisterNetMessageTypes(), true);
  (void)registered;
  if (size < 1 || size > 1 << 16) return 0;
  const size_t frameSize = size + 1;
  std::unique_ptr<uint8_t[]> frame(new uint8_t[frameSize]);
  frame[0] = kLobbyFuzzIds[data[0] % sizeof kLobbyFuzzIds];
  frame[1] = 255;
  if (size > 1) std::memcpy(frame.get() + 2, data + 1, size - 1);
  NetMessage* message = ReadNetMessageFrame(frame.get(), s32(frameSize), nullptr, 0);
  if (message == nullptr) return 0;
  CheckFrameRoundTrip(*message);
  message->senderIndex = s32(data[0] % 5) - 1;
  message->Execute();
  delete message;
  return 0;
}
