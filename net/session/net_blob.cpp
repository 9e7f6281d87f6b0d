/*
 * Holds a kind, a byte array and an extra word, and sends them as kind, length, bytes, extra.
 * Reading checks the announced length before allocating, and a failed read leaves the blob empty.
 */
#include "net/session/net_blob.h"

#include <cstring>

#include "core/memory/memory.h"
#include "object/stream/byte_stream.h"

NetBlob::NetBlob(u32 kind, const void* bytes, u32 length) { Set(kind, bytes, length); }

void NetBlob::Set(u32 newKind, const void* source, u32 length) {
  kind = newKind;
  // Set also resets `extra`, so a caller that wants it must assign it afterwards.
  extra = 0;
  bytes.SetCount(0);
  if (source == nullptr || length == 0) return;
  bytes.SetCount(length, true);
  // When the array could not grow, the copy would overrun it; the blob stays empty but keeps its
  // new kind.
  if (bytes.Count() != length) {
    bytes.SetCount(0);
    return;
  }
  std::memcpy(bytes.Data(), source, length);
}

bool NetBlob::Write(Stream& stream) {
  u32 length = bytes.Count();
  stream.Transfer(&kind, 4);
  stream.Transfer(&length, 4);
  if (length > 0) stream.Transfer(bytes.Data(), s32(length));
  stream.Transfer(&extra, 4);
  return !stream.HasError();
}

bool NetBlob::Read(Stream& stream) {
  kind = 0;
  extra = 0;
  if (stream.Transfer(&kind, 4) != 4 || !ReadBounded(stream, bytes) || stream.Transfer(&extra, 4) != 4) {
    bytes.SetCount(0);
    kind = 0;
    extra = 0;
    return false;
  }
  return true;
}

bool NetBlob::ReadBounded(Stream& stream, Array<u8>& out) {
  out.SetCount(0);
  u32 length = 0;
  if (stream.Transfer(&length, 4) != 4) return false;
  const s64 remaining = stream.Remaining();
  // A length of 1000 with 20 bytes left fails here, before any allocation. A negative `remaining`
  // means unknown, leaving only the fixed limit.
  if (length > kNetBlobMaxReceived || (remaining >= 0 && u64(length) > u64(remaining))) {
    stream.SetError();
    return false;
  }
  if (length == 0) return true;
  out.SetCount(length, true);
  if (out.Count() != length) {
    stream.SetError();
    return false;
  }
  return stream.Transfer(out.Data(), s32(length)) == s32(length);
}

void* NetBlob::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_TitleMisc); }

void NetBlob::operator delete(void* block) noexcept { MemDelete(block); }
