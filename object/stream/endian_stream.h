// EndianStream: the byte-order layer over a Stream, for binary data that is
// stored big-endian on some platforms.
//
// Every multi-byte value passing through is byte-swapped when the stream is
// marked big-endian; nothing else is converted. The byte streams underneath
// never swap. The endian stream does not own its Stream, which must outlive
// it. Threads: one at a time, like the Stream. Failures: each operation
// returns the number of whole values moved (bytes moved divided by 4), and
// a short transfer also sets the Stream's error flag.
#pragma once

#include "core/types.h"

class Stream;

class EndianStream {
public:
  EndianStream(Stream& file, bool bigEndian) : m_file(&file), m_bigEndian(bigEndian) {}

  Stream& GetFile() const { return *m_file; }
  bool IsBigEndian() const { return m_bigEndian != 0; }

  // Writes the value's 4 bytes (swapped when big-endian); returns the bytes
  // written divided by 4.
  s32 WriteU32(u32 value);
  // The same for a float's bits.
  s32 WriteF32(f32 value);
  // Reads 4 bytes into the value (swapped when big-endian); returns the
  // bytes read divided by 4. The value is written even after a short read.
  s32 ReadU32(u32& value);

  // The 4 bytes of a word in the stream's byte order.
  u32 Order(u32 value) const { return m_bigEndian ? __builtin_bswap32(value) : value; }

private:
  Stream* m_file;
  u8 m_bigEndian;
};

// Reads three 32-bit words through the endian stream's Stream, each swapped
// when the stream is big-endian. Returns true.
bool ReadU32Triple(EndianStream& stream, u32 out[3]);
