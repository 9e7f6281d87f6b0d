// EndianStream: the byte-order layer over a Stream, for binary data that is
// stored big-endian on some platforms, and the shared helpers for binary
// data: 64-bit swapping and the variable-length counts.
//
// Every multi-byte value passing through is byte-swapped when the stream is
// marked big-endian; nothing else is converted. The byte streams underneath
// never swap. Strings travel as a u32 count that includes the terminator
// (0 for a missing string) followed by the bytes.
//
// Variable-length counts are big-endian; the first byte tells the length:
//   below 128         1 byte   value | 0x80
//   below 0x4000      2 bytes  high bits | 0x40, low byte
//   below 0x200000    3 bytes  high bits | 0x20, two bytes
//   below 0x10000000  4 bytes  high bits | 0x10, three bytes
//   larger            5 bytes  0x08, four bytes
//
// The endian stream does not own its Stream, which must outlive it.
// Threads: one at a time, like the Stream. Failures: the word operations
// return the number of whole values moved (bytes moved divided by 4), and a
// short transfer also sets the Stream's error flag. A count read from data
// is never trusted beyond the bytes the Stream still holds
// (Stream::Remaining); where the Stream cannot tell, bytes are taken as they
// arrive, so a corrupt count never asks for a huge block up front.
#pragma once

#include "core/types.h"

template <class T>
class Array;
class Stream;

class EndianStream {
public:
  EndianStream(Stream& file, bool bigEndian) : m_file(&file), m_bigEndian(bigEndian) {}

  Stream& GetFile() const { return *m_file; }
  bool IsBigEndian() const { return m_bigEndian != 0; }
  // Bytes moved through this object's own operations (PadTo aligns on it).
  u64 GetPosition() const { return m_position; }

  // Writes the value's 4 bytes (swapped when big-endian); returns the bytes
  // written divided by 4.
  s32 WriteU32(u32 value);
  // The same for a float's bits.
  s32 WriteF32(f32 value);
  // Reads 4 bytes into the value (swapped when big-endian); returns the
  // bytes read divided by 4. The value is written even after a short read.
  s32 ReadU32(u32& value);
  s32 ReadF32(f32& value);
  // Twelve floats (a 3x4 matrix, row by row); the bytes written (48).
  s32 WriteMatrix3x4(const f32* values);
  // A u32 count and that many bytes into `bytes` (grown by the array rule);
  // the number of bytes read.
  u32 ReadByteArray(Array<u8>& bytes);
  // A u32 count and that many bytes into a new block (tag 46 "String");
  // null for a count of 0 or when nothing arrived. `count` gets the bytes
  // read.
  u8* ReadAllocated(u32* count);
  // A counted string into `buffer` of `maximum` bytes: a longer one is cut
  // at maximum - 1 characters and the rest is skipped; the buffer is always
  // terminated (maximum 0 writes nothing). Returns the stored count, or -1
  // when the count itself could not be read.
  s32 ReadString(u32 maximum, char* buffer);
  // The count (length + 1, or 0 for null or "") and the bytes with the
  // terminator; true when everything was written.
  bool WriteString(const char* text);
  // True only when a whole u32 was read and equals `value`.
  bool ExpectU32(u32 value);
  // Zero bytes until the position is a multiple of `alignment`; the count
  // written.
  u32 PadTo(u32 alignment);
  // Raw bytes, never swapped; the count moved.
  u32 Transfer(void* buffer, u32 count);

  // The 4 bytes of a word in the stream's byte order.
  u32 Order(u32 value) const { return m_bigEndian ? __builtin_bswap32(value) : value; }

private:
  Stream* m_file;
  u8 m_bigEndian;
  u64 m_position = 0;
};

// Reads three 32-bit words through the endian stream's Stream, each swapped
// when the stream is big-endian. Returns true.
bool ReadU32Triple(EndianStream& stream, u32 out[3]);

// Reverses the eight bytes of the value in place.
void ByteSwap64(u64& value);

// Appends the variable-length form of `value` to `bytes`.
void WriteVarCount(Array<u8>& bytes, u32 value);
// Reads one variable-length count at `cursor` and moves the cursor past it.
// A count whose bytes would run past `end` reads as 0 with the cursor at
// `end`.
u32 ReadVarCount(const u8*& cursor, const u8* end);
