// NetBlob: a typed run of bytes that session descriptions and leaderboard
// rows carry: a kind, the bytes (owned) and one extra word.
//
// On the wire: u32 kind, u32 length, the bytes, u32 extra, little-endian.
// A blob received from another machine is at most kNetBlobMaxReceived
// bytes long; a longer length is refused and the stream marked failed, so
// that no peer can make this machine allocate what it announces.
//
// Ownership: the blob owns its bytes (Title Misc). Copies are deep.
// Threads: main thread only. Failures: Read returns false with the
// stream's error flag set and the blob left empty.
#pragma once

#include <cstddef>

#include "core/containers/array.h"
#include "core/types.h"

class Stream;

constexpr u32 kNetBlobMaxReceived = 256;

class NetBlob {
public:
  NetBlob() = default;
  // A blob of `length` bytes copied from `bytes`; `extra` starts at 0.
  NetBlob(u32 kind, const void* bytes, u32 length);

  // Replaces the content with a copy of `bytes`; `extra` becomes 0.
  void Set(u32 kind, const void* bytes, u32 length);

  u32 GetKind() const { return kind; }
  u32 GetLength() const { return bytes.Count(); }
  const u8* GetBytes() const { return bytes.Data(); }

  bool Write(Stream& stream);
  bool Read(Stream& stream);

  // Shared by the blob's own wire form and the session attributes: reads
  // a u32 length and that many bytes into `out`, refusing lengths above
  // kNetBlobMaxReceived and lengths the stream cannot hold.
  static bool ReadBounded(Stream& stream, Array<u8>& out);

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  u32 kind = 0;
  Array<u8> bytes{kMEMTAG_TitleMisc};
  u32 extra = 0;
};
