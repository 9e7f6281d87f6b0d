/*
 * Computes an MD5 digest over data that arrives in pieces. Update counts the bytes, keeps an
 * incomplete block in m_buffer and passes full 64-byte blocks to Transform, which mixes them into
 * m_state. Final feeds the padding and the length through Update as well, then writes the state
 * out as bytes.
 */
#include "resource/files/md5.h"

#include <cstring>

namespace {

constexpr u32 kShift[64] = {
    7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,  //
    5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,  //
    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,  //
    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21,
};

// floor(abs(sin(i + 1)) * 2^32)
constexpr u32 kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// n must be 1 to 31, since a shift by 32 is undefined in C++; kShift holds 4 to 23.
u32 RotateLeft(u32 x, u32 n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

void Md5::Init() {
  m_state[0] = 0x67452301;
  m_state[1] = 0xefcdab89;
  m_state[2] = 0x98badcfe;
  m_state[3] = 0x10325476;
  // A count of 0 also marks m_buffer as empty, so its bytes need no clearing.
  m_bytes = 0;
}

void Md5::Transform(const u8 block[64]) {
  u32 m[16];
  // Words are put together byte by byte, low byte first, so the result does not depend on the
  // machine's byte order: 01 02 03 04 becomes 0x04030201.
  for (int i = 0; i < 16; ++i)
    m[i] = u32(block[i * 4]) | u32(block[i * 4 + 1]) << 8 | u32(block[i * 4 + 2]) << 16 |
           u32(block[i * 4 + 3]) << 24;
  u32 a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
  for (u32 i = 0; i < 64; ++i) {
    u32 f, g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      // Each round visits the 16 words in another order; here i = 16, 17, 18 picks words 1, 6, 11.
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    u32 next = d;
    d = c;
    c = b;
    b = b + RotateLeft(a + f + kSine[i] + m[g], kShift[i]);
    a = next;
  }
  m_state[0] += a;
  m_state[1] += b;
  m_state[2] += c;
  m_state[3] += d;
}

void Md5::Update(const void* data, size_t bytes) {
  const u8* in = static_cast<const u8*>(data);
  size_t used = size_t(m_bytes % 64);
  m_bytes += bytes;
  if (used) {
    // Tops up a block left from an earlier call. With 60 bytes held and 10 new ones, 4 complete
    // the block and 6 go on to the code below.
    size_t take = 64 - used < bytes ? 64 - used : bytes;
    std::memcpy(m_buffer + used, in, take);
    in += take;
    bytes -= take;
    if (used + take < 64) return;
    Transform(m_buffer);
  }
  for (; bytes >= 64; in += 64, bytes -= 64) Transform(in);
  std::memcpy(m_buffer, in, bytes);
}

void Md5::Final(u8 digest[16]) {
  // The length is taken before padding, because Update adds the padding to m_bytes too.
  u64 bits = m_bytes * 8;
  static const u8 kPadding[64] = {0x80};
  size_t used = size_t(m_bytes % 64);
  // Pads until 8 bytes are left in a block. 3 used bytes get 53, 55 get 1, and 56 get 64, which
  // runs into a further block and is the most kPadding can supply.
  Update(kPadding, used < 56 ? 56 - used : 120 - used);
  u8 length[8];
  for (int i = 0; i < 8; ++i) length[i] = u8(bits >> (8 * i));
  Update(length, 8);
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 4; ++k) digest[i * 4 + k] = u8(m_state[i] >> (8 * k));
}
