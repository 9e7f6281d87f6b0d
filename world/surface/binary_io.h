// Little-endian field access for the world's binary resources: a bounded
// reader over a loaded segment and a byte writer whose words are swapped
// when big-endian output is asked for. Every field is decoded and encoded
// one value at a time, never by copying a block into a struct.
//
// The reader never reads past its bytes: a short read leaves the value at
// zero and marks the reader failed; Fits tells whether `count` records of
// `size` bytes can still follow, before anything is allocated for them.
#pragma once

#include <cstring>

#include "core/containers/array.h"
#include "core/types.h"

class WorldBinaryReader {
public:
  WorldBinaryReader(const u8* bytes, u64 size) : m_bytes(bytes), m_size(size) {}

  bool ReadU32(u32& value) {
    value = 0;
    if (m_failed || m_size - m_position < 4) return Fail();
    const u8* p = m_bytes + m_position;
    value = u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
    m_position += 4;
    return true;
  }
  bool ReadU16(u16& value) {
    value = 0;
    if (m_failed || m_size - m_position < 2) return Fail();
    const u8* p = m_bytes + m_position;
    value = u16(p[0] | p[1] << 8);
    m_position += 2;
    return true;
  }
  bool ReadF32(f32& value) {
    u32 bits = 0;
    const bool ok = ReadU32(bits);
    std::memcpy(&value, &bits, 4);
    return ok;
  }
  // True when `count` records of `size` bytes fit in what is left.
  bool Fits(u32 count, u32 size) const { return !m_failed && u64(count) * size <= m_size - m_position; }
  bool Failed() const { return m_failed; }
  u64 Remaining() const { return m_size - m_position; }

private:
  bool Fail() {
    m_failed = true;
    return false;
  }

  const u8* m_bytes;
  u64 m_size;
  u64 m_position = 0;
  bool m_failed = false;
};

class WorldBinaryWriter {
public:
  WorldBinaryWriter(Array<u8>& out, bool bigEndian) : m_out(out), m_bigEndian(bigEndian) {}

  void WriteU32(u32 value) {
    if (m_bigEndian) value = __builtin_bswap32(value);
    const u8 bytes[4] = {u8(value), u8(value >> 8), u8(value >> 16), u8(value >> 24)};
    m_out.Append(bytes, 4);
  }
  void WriteU16(u16 value) {
    if (m_bigEndian) value = __builtin_bswap16(value);
    const u8 bytes[2] = {u8(value), u8(value >> 8)};
    m_out.Append(bytes, 2);
  }
  void WriteF32(f32 value) {
    u32 bits;
    std::memcpy(&bits, &value, 4);
    WriteU32(bits);
  }

private:
  Array<u8>& m_out;
  bool m_bigEndian;
};
