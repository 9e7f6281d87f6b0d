// libFuzzer target: session descriptions with their attributes, read from
// arbitrary bytes.
//
//
// A description that reads must write bytes that read again to the same
// bytes, and a copy of it must write them too. No received blob may be
// longer than the limit.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/fuzz_bytes.h"
#include "core/containers/array.h"
#include "net/session/net_blob.h"
#include "net/session/net_session_attributes.h"
#include "net/session/net_session_info.h"
#include "object/stream/byte_stream.h"

namespace {

bool WriteFuzzedSessionInfo(NetSessionInfo& info, Array<u8>& out) {
  ArrayWriter writer(out);
  return info.Write(writer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[size]);
  if (size) std::memcpy(bytes.get(), data, size);
  MemReader reader(bytes.get(), s32(size));
  NetSessionInfo info;
  if (!info.Read(reader)) return 0;
  if (reader.HasError()) __builtin_trap();
  for (u32 key : info.attributes->GetBlobKeys())
    if (info.attributes->FindBlob(key)->GetLength() > kNetBlobMaxReceived) __builtin_trap();

  Array<u8> written;
  if (!WriteFuzzedSessionInfo(info, written)) __builtin_trap();
  MemReader again(written.Data(), s32(written.Count()));
  NetSessionInfo second;
  if (!second.Read(again) || again.GetPosition() != again.GetSize()) __builtin_trap();
  Array<u8> rewritten;
  WriteFuzzedSessionInfo(second, rewritten);
  if (!SameFuzzBytes(written, rewritten)) __builtin_trap();

  NetSessionInfo copy(info);
  Array<u8> copied;
  WriteFuzzedSessionInfo(copy, copied);
  if (!SameFuzzBytes(written, copied)) __builtin_trap();
  return 0;
}
