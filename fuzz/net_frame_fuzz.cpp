// libFuzzer target: received frames through every registered message.
//
//
// Each input is one frame as the transport would deliver it; the frame is
// handed over in an exact-size heap block so that the address sanitizer
// catches any read past its end. Every message that decodes is written back
// and must decode again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/fuzz_frames.h"
#include "core/containers/array.h"
#include "net/messages/net_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool registered = (RegisterNetMessageTypes(), true);
  (void)registered;
  if (size > 1 << 16) return 0;
  std::unique_ptr<uint8_t[]> frame(new uint8_t[size]);
  if (size) std::memcpy(frame.get(), data, size);
  NetMessage* message = ReadNetMessageFrame(frame.get(), s32(size), nullptr, 0);
  if (message == nullptr) return 0;
  CheckFrameRoundTrip(*message);
  delete message;
  return 0;
}
