// The frame round trip the message fuzz targets share: a message that was
// read must frame, read back and frame again to the very same bytes.
#pragma once

#include "core/containers/array.h"
#include "fuzz/fuzz_bytes.h"
#include "net/messages/net_message.h"

inline void CheckFrameRoundTrip(NetMessage& message) {
  Array<u8> written;
  if (!WriteNetMessageFrame(message, written)) __builtin_trap();
  NetMessage* again = ReadNetMessageFrame(written.Data(), s32(written.Count()), nullptr, 0);
  if (again == nullptr) __builtin_trap();
  Array<u8> rewritten;
  WriteNetMessageFrame(*again, rewritten);
  if (!SameFuzzBytes(rewritten, written)) __builtin_trap();
  delete again;
}
