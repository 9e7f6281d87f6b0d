/*
 * Puts 32-bit words in the stream's byte order, packs counts into one to five bytes, and moves
 * counted strings and byte blocks in either direction. EndianStream's word operations end in its
 * own Transfer, which advances the position that PadTo aligns on; bulk reads go straight to the
 * Stream and add their bytes afterwards. Counts read from data pass through CapToRemaining before
 * memory is grown for them. The counted Stream methods at the end share the same chunked reader
 * but never swap bytes.
 */
#include "object/stream/endian_stream.h"

#include <cstring>

#include "core/containers/array.h"
#include "core/math/bounds.h"
#include "core/memory/memory.h"
#include "core/text/string.h"
#include "object/stream/byte_stream.h"

namespace {

// Bytes are taken in pieces of this size when the stream cannot say how
// many it holds, so a corrupt count cannot ask for a huge block up front.
constexpr u32 kEndianChunk = 65536;

// How many of `count` bytes a reader may take from the stream.
u32 CapToRemaining(const Stream& stream, u32 count) {
  // A negative answer means the stream cannot tell, so the count passes uncapped and the chunked
  // loops limit the damage.
  s64 left = stream.Remaining();
  if (left >= 0 && u64(left) < count) return u32(left);
  return count;
}

// Reads up to `count` bytes onto the end of `bytes`; the number read.
u32 ReadInto(Stream& stream, Array<u8>& bytes, u32 count) {
  // Capping comes first, so an oversized count shows up as a total below the count asked for.
  // Callers that need all the bytes compare the two.
  count = CapToRemaining(stream, count);
  u32 total = 0;
  while (total < count) {
    // 150000 bytes arrive as pieces of 65536, 65536 and 18928, and memory grows only as data
    // really comes in.
    u32 piece = count - total < kEndianChunk ? count - total : kEndianChunk;
    u32 at = bytes.Count();
    bytes.SetCount(at + piece);
    if (bytes.Count() != at + piece) break;
    s32 got = stream.Transfer(bytes.Data() + at, s32(piece));
    if (got < 0) got = 0;
    // Trims the array back to what arrived, so no unfilled bytes stay at its end.
    bytes.SetCount(at + u32(got));
    total += u32(got);
    if (u32(got) < piece) break;
  }
  return total;
}

// Skips up to `count` bytes of a reading stream; the number skipped.
u32 SkipBytes(Stream& stream, u32 count) {
  count = CapToRemaining(stream, count);
  u32 skipped = 0;
  while (skipped < count) {
    u32 piece = count - skipped < kEndianChunk ? count - skipped : kEndianChunk;
    // A null buffer lets a reader advance without copying.
    s32 got = stream.Transfer(nullptr, s32(piece));
    // Stopping on zero keeps an exhausted stream from looping forever.
    if (got <= 0) break;
    skipped += u32(got);
  }
  return skipped;
}

}  // namespace

void ByteSwap64(u64& value) { value = __builtin_bswap64(value); }

u32 EndianStream::Transfer(void* buffer, u32 count) {
  s32 moved = m_file->Transfer(buffer, s32(count));
  // A negative result counts as nothing moved, so the position never runs backwards.
  if (moved < 0) moved = 0;
  m_position += u32(moved);
  return u32(moved);
}

s32 EndianStream::WriteU32(u32 value) {
  u32 bytes = Order(value);
  // The integer division turns a partial write of 3 bytes into 0 words, so only a complete word
  // counts as 1.
  return s32(Transfer(&bytes, 4) / 4);
}

s32 EndianStream::ReadU32(u32& value) {
  u32 bytes = 0;
  const u32 moved = Transfer(&bytes, 4);
  // Bytes that did not arrive stay zero from the initialisation, so callers must check for a
  // result of 1 before using the value.
  value = Order(bytes);
  return s32(moved / 4);
}

s32 EndianStream::WriteF32(f32 value) {
  u32 bits;
  // Copies the bit pattern rather than converting the number; any swap is then done on the
  // integer.
  std::memcpy(&bits, &value, 4);
  return WriteU32(bits);
}

s32 EndianStream::ReadF32(f32& value) {
  u32 bits = 0;
  s32 words = ReadU32(bits);
  std::memcpy(&value, &bits, 4);
  return words;
}

s32 EndianStream::WriteMatrix3x4(const f32* values) {
  s32 words = 0;
  for (int i = 0; i < 12; ++i) words += WriteF32(values[i]);
  return words * 4;
}

u32 EndianStream::ReadByteArray(Array<u8>& bytes) {
  u32 count = 0;
  if (ReadU32(count) != 1) count = 0;
  // ReadInto appends, so the old contents must go first, even when the count could not be read.
  bytes.SetCount(0);
  u32 got = ReadInto(*m_file, bytes, count);
  // ReadInto bypasses this object's Transfer, so the position is advanced by hand; PadTo would
  // misalign otherwise.
  m_position += got;
  return got;
}

u8* EndianStream::ReadAllocated(u32* count) {
  if (count != nullptr) *count = 0;
  // Collecting into a temporary array first sizes the block by what arrived: a count of 1000 with
  // 20 bytes left yields a 20-byte block. The caller takes over the block.
  Array<u8> bytes(kMEMTAG_String);
  u32 got = ReadByteArray(bytes);
  if (got == 0) return nullptr;
  u8* block = static_cast<u8*>(MemNew(got, kMEMTAG_String));
  if (block == nullptr) return nullptr;
  std::memcpy(block, bytes.Data(), got);
  if (count != nullptr) *count = got;
  return block;
}

// With maximum 8 and a stored count of 12, 7 bytes are kept, the terminator goes to buffer[7], 5
// bytes are skipped and 12 is returned. A result of maximum or less therefore means that nothing
// was cut by the buffer size.
s32 EndianStream::ReadString(u32 maximum, char* buffer) {
  if (maximum > 0) buffer[0] = '\0';
  u32 stored = 0;
  if (ReadU32(stored) != 1) return -1;
  u32 keep = stored;
  if (maximum == 0) {
    keep = 0;
  } else if (keep > maximum - 1) {
    keep = maximum - 1;
  }
  keep = CapToRemaining(*m_file, keep);
  u32 got = keep > 0 ? Transfer(buffer, keep) : 0;
  if (maximum > 0) buffer[got < maximum ? got : maximum - 1] = '\0';
  // Skipping the tail leaves the stream at the next field; these bytes also bypass Transfer and
  // are added by hand.
  if (stored > got) m_position += SkipBytes(*m_file, stored - got);
  return s32(stored);
}

bool EndianStream::WriteString(const char* text) {
  u32 length = text != nullptr ? u32(std::strlen(text)) : 0;
  // An empty string is a bare count of 0, with no terminator byte after it, whereas "abc" is a
  // count of 4 and 4 bytes.
  if (length == 0) return WriteU32(0) == 1;
  if (WriteU32(length + 1) != 1) return false;
  return Transfer(const_cast<char*>(text), length + 1) == length + 1;
}

bool EndianStream::ExpectU32(u32 value) {
  u32 read = 0;
  // The word count is tested first, since a failed read leaves 0, which would otherwise match an
  // expected 0.
  return ReadU32(read) == 1 && read == value;
}

u32 EndianStream::PadTo(u32 alignment) {
  if (alignment <= 1) return 0;
  u32 written = 0;
  static const u8 kZero[16] = {};
  // Each Transfer advances m_position, which drives the loop. From position 33 with alignment 32,
  // it writes 16 and then 15 zeros to reach 64.
  while (m_position % alignment != 0) {
    u32 need = u32(alignment - m_position % alignment);
    u32 piece = need < 16 ? need : 16;
    u32 moved = Transfer(const_cast<u8*>(kZero), piece);
    written += moved;
    if (moved < piece) break;
  }
  return written;
}

bool ReadU32Triple(EndianStream& stream, u32 out[3]) {
  for (int i = 0; i < 3; ++i) {
    u32 bytes = 0;
    // Reads from the Stream directly, so GetPosition does not include these 12 bytes.
    stream.GetFile().Transfer(&bytes, 4);
    out[i] = stream.Order(bytes);
  }
  return true;
}

bool Box3::Write(const Box3& box, EndianStream& stream) {
  // Only the x, y and z of each corner are written: 24 bytes, fewer than the box takes in memory.
  const f32 values[6] = {box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z};
  for (f32 v : values) stream.WriteF32(v);
  return true;
}

// The highest set bit of the first byte marks the length, and the range tests keep the value's own
// bits below it. 300 (0x12C) becomes 0x41 0x2C.
void WriteVarCount(Array<u8>& bytes, u32 value) {
  u8 out[5];
  u32 n;
  if (value < 0x80u) {
    out[0] = u8(value | 0x80u);
    n = 1;
  } else if (value < 0x4000u) {
    out[0] = u8((value >> 8) | 0x40u);
    out[1] = u8(value);
    n = 2;
  } else if (value < 0x200000u) {
    out[0] = u8((value >> 16) | 0x20u);
    out[1] = u8(value >> 8);
    out[2] = u8(value);
    n = 3;
  } else if (value < 0x10000000u) {
    out[0] = u8((value >> 24) | 0x10u);
    out[1] = u8(value >> 16);
    out[2] = u8(value >> 8);
    out[3] = u8(value);
    n = 4;
  } else {
    out[0] = 0x08;
    out[1] = u8(value >> 24);
    out[2] = u8(value >> 16);
    out[3] = u8(value >> 8);
    out[4] = u8(value);
    n = 5;
  }
  bytes.Append(out, n);
}

u32 ReadVarCount(const u8*& cursor, const u8* end) {
  // Also covers a cursor already past the end, which is pulled back to it.
  if (cursor >= end) {
    cursor = end;
    return 0;
  }
  const u8 first = cursor[0];
  u32 length, value;
  if (first & 0x80u) {
    length = 1;
    value = first & 0x7Fu;
  } else if (first & 0x40u) {
    length = 2;
    value = first & 0x3Fu;
  } else if (first & 0x20u) {
    length = 3;
    value = first & 0x1Fu;
  } else if (first & 0x10u) {
    length = 4;
    value = first & 0x0Fu;
  } else {
    // None of the top four bits is set, so the value lies wholly in the next four bytes and the
    // rest of the first byte is ignored.
    length = 5;
    value = 0;
  }
  if (u64(end - cursor) < length) {
    cursor = end;
    return 0;
  }
  // Adds the remaining bytes high to low: 0x41 0x2C starts as 1 and becomes (1 << 8) | 0x2C = 300.
  for (u32 i = 1; i < length; ++i) value = (value << 8) | cursor[i];
  cursor += length;
  return value;
}

// --- Counted values of a two-way Stream ------------------------------------

bool Stream::SerializeString(String& text) {
  if (IsWriting()) {
    u32 length = text.Length();
    u32 count = length == 0 ? 0 : length + 1;
    if (Transfer(&count, 4) != 4) return false;
    if (count == 0) return true;
    return Transfer(const_cast<char*>(text.CStr()), s32(count)) == s32(count);
  }
  u32 count = 0;
  if (Transfer(&count, 4) != 4) {
    // Clears the text so that a failed load does not leave the old value behind.
    text.SetText(nullptr);
    return false;
  }
  Array<u8> bytes(kMEMTAG_String);
  u32 got = ReadInto(*this, bytes, count);
  // The stored terminator is not trusted: the text ends at the first zero.
  u32 length = 0;
  while (length < got && bytes[length] != 0) ++length;
  // Stored bytes "ab", zero, "cd", zero load as "ab"; the result is still true, because it only
  // tells whether all counted bytes arrived.
  text.SetText(length > 0 ? reinterpret_cast<const char*>(bytes.Data()) : nullptr, s32(length));
  return got == count;
}

bool Stream::SerializeBytes(Array<u8>& bytes) {
  if (IsWriting()) {
    u32 count = bytes.Count();
    if (Transfer(&count, 4) != 4) return false;
    if (count == 0) return true;
    return Transfer(bytes.Data(), s32(count)) == s32(count);
  }
  u32 count = 0;
  // Emptied before the count is read, so a failure leaves no old bytes.
  bytes.SetCount(0);
  if (Transfer(&count, 4) != 4) return false;
  return ReadInto(*this, bytes, count) == count;
}

bool Stream::SerializeWideString(WString& text) {
  if (IsWriting()) {
    u32 length = text.Length();
    u32 count = length == 0 ? 0 : length + 1;
    if (Transfer(&count, 4) != 4) return false;
    if (count == 0) return true;
    // The count is in 16-bit units, so the byte length is twice that.
    return Transfer(const_cast<char16_t*>(text.CStr()), s32(count * 2)) == s32(count * 2);
  }
  u32 count = 0;
  if (Transfer(&count, 4) != 4) {
    text.SetText(nullptr);
    return false;
  }
  Array<u8> bytes(kMEMTAG_String);
  // Doubled in 64 bits: a count of 0x80000000 would wrap to 0 in 32 bits and pass for an empty
  // string.
  u64 wanted = u64(count) * 2;
  u32 got = ReadInto(*this, bytes, wanted > 0xFFFFFFFFu ? 0xFFFFFFFFu : u32(wanted));
  // An odd last byte is dropped: 5 bytes give 2 units.
  u32 units = got / 2;
  Array<char16_t> wide(kMEMTAG_String);
  // One extra unit leaves room for a terminator even if the data has none.
  wide.SetCount(units + 1);
  if (wide.Count() != units + 1) {
    text.SetText(nullptr);
    return false;
  }
  if (units > 0) std::memcpy(wide.Data(), bytes.Data(), units * 2);
  wide[units] = 0;
  u32 length = 0;
  while (length < units && wide[length] != 0) ++length;
  wide[length] = 0;
  text.SetText(length > 0 ? wide.Data() : nullptr);
  // Compared with the uncapped size, so a count too large for 32 bits of bytes always reports
  // false.
  return u64(got) == wanted;
}
