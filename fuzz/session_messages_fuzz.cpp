// libFuzzer target: the payload reader of every session message (ids 1 to
// 15).
//
//
// The first byte picks the message type, the rest is its payload; the
// frame is handed over in an exact-size heap block so that the address
// sanitizer catches any read past its end. A message that decodes must
// write a frame that decodes again to the same bytes, and its slot lists
// and police arrays must stay within a peer table.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/fuzz_frames.h"
#include "core/containers/array.h"
#include "net/messages/net_message.h"
#include "net/session/session_messages.h"

namespace {

bool SessionFuzzWithinPeerTable(NetMessage& message) {
  if (auto* welcome = dynamic_cast<NetMsgWelcome*>(&message))
    return welcome->occupiedSlots.Count() <= kNetPeerTableLimit;
  if (auto* report = dynamic_cast<NetMsgPoliceReport*>(&message)) {
    return report->linkState.Count() <= kNetPeerTableLimit && report->roundTrip.Count() <= kNetPeerTableLimit &&
           report->roundTripDeviation.Count() <= kNetPeerTableLimit &&
           report->packetLoss.Count() <= kNetPeerTableLimit && report->lossAllowance.Count() <= kNetPeerTableLimit;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool registered = (RegisterNetMessageTypes(), true);
  (void)registered;
  if (size < 1 || size > 1 << 16) return 0;
  // Type id 1 to 15, the relay byte, then the payload.
  const size_t frameSize = size + 1;
  std::unique_ptr<uint8_t[]> frame(new uint8_t[frameSize]);
  frame[0] = uint8_t(data[0] % 15 + 1);
  frame[1] = 255;
  if (size > 1) std::memcpy(frame.get() + 2, data + 1, size - 1);
  NetMessage* message = ReadNetMessageFrame(frame.get(), s32(frameSize), nullptr, 0);
  if (message == nullptr) return 0;
  if (!SessionFuzzWithinPeerTable(*message)) __builtin_trap();
  CheckFrameRoundTrip(*message);
  delete message;
  return 0;
}
