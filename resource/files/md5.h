// Md5: the MD5 message digest (RFC 1321), used to fingerprint cached data.
//
// Init, then Update with any number of bytes in any number of calls, then
// Final for the 16-byte digest. A value object; one thread at a time.
// Cannot fail.
#pragma once

#include <cstddef>

#include "core/types.h"

class Md5 {
public:
  Md5() { Init(); }
  void Init();
  void Update(const void* data, size_t bytes);
  // Writes the digest; the object must be initialised again before reuse.
  void Final(u8 digest[16]);

private:
  void Transform(const u8 block[64]);

  u32 m_state[4];
  u64 m_bytes;
  u8 m_buffer[64];
};
