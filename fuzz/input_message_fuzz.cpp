// libFuzzer target: lockstep input commands read from arbitrary bytes.
//
//
// Commands are read one after another from the input, as a recording or a
// sync answer holds them, until the stream yields none. Each command read
// is written back, must read again to the same bytes, and its clone must
// write the same bytes too. Heartbeats are unpacked and packed again, which
// must give their payload back up to the bits a heartbeat cannot carry.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/fuzz_bytes.h"
#include "app/input/controller_state.h"
#include "core/containers/array.h"
#include "net/lockstep/input_message.h"
#include "object/stream/byte_stream.h"

namespace {

void WriteFuzzedCommand(InputMessage& command, Array<u8>& out) {
  ArrayWriter writer(out);
  if (!WriteInputMessage(command, writer)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[size]);
  if (size) std::memcpy(bytes.get(), data, size);
  MemReader reader(bytes.get(), s32(size));
  while (InputMessage* command = CreateInputMessage(reader)) {
    Array<u8> written;
    WriteFuzzedCommand(*command, written);
    MemReader again(written.Data(), s32(written.Count()));
    InputMessage* copy = CreateInputMessage(again);
    if (copy == nullptr || again.Remaining() != 0) __builtin_trap();
    Array<u8> rewritten;
    WriteFuzzedCommand(*copy, rewritten);
    InputMessage* clone = command->Clone();
    Array<u8> cloned;
    WriteFuzzedCommand(*clone, cloned);
    if (!SameFuzzBytes(written, rewritten) || !SameFuzzBytes(written, cloned)) __builtin_trap();
    if (command->type == kINPUTMSG_Heartbeat) {
      const u8* payload = static_cast<InputMessage_Heartbeat*>(command)->packedState;
      ControllerState state;
      std::memset(&state, 0, sizeof state);
      UnpackHeartbeat(state, payload);
      u8 packed[InputMessage_Heartbeat::kPayloadSize];
      PackHeartbeat(packed, state);
      if (std::memcmp(packed, payload, 10) != 0 || packed[10] != 0) __builtin_trap();
    }
    delete clone;
    delete copy;
    delete command;
  }
  return 0;
}
