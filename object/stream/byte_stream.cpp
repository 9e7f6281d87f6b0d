/*
 * Copies bytes out of a fixed memory block and appends bytes to an array that the caller owns.
 * Requests are checked against the position or the written count before memory is touched, so a
 * refused one leaves those counters where they were. A shortfall shows in both the returned count
 * and the error flag.
 */
#include "object/stream/byte_stream.h"

#include <cstring>

#include "core/memory/memory.h"

MemReader::MemReader(const void* data, s32 size, bool ownsData)
    : Stream(0), m_data(static_cast<const u8*>(data)), m_size(size), m_ownsData(ownsData) {}

MemReader::~MemReader() {
  if (m_ownsData && m_data != nullptr) MemDelete(const_cast<u8*>(m_data));
}

s32 MemReader::Transfer(void* buffer, s32 count) {
  if (count < 0 || m_size < 0 || m_position < 0 || m_position > m_size) {
    SetError();
    return 0;
  }
  const s32 left = m_size - m_position;
  // With size 10 and position 8, a request for 4 copies 2, moves the position to 10 and sets the
  // error flag.
  const s32 n = count < left ? count : left;
  if (buffer != nullptr && n > 0) std::memcpy(buffer, m_data + m_position, static_cast<size_t>(n));
  m_position += n;
  if (n < count) SetError();
  return n;
}

s64 MemReader::Remaining() const {
  if (m_size < 0 || m_position < 0 || m_position > m_size) return 0;
  return m_size - m_position;
}

ArrayWriter::ArrayWriter(Array<u8>& target) : Stream(1), m_target(target) {}

s32 ArrayWriter::Transfer(void* buffer, s32 count) {
  // An array holds fewer than 2^26 elements.
  constexpr u64 kMaxCount = (u64(1) << 26) - 1;
  // The sum is taken in 64 bits, so it cannot wrap past the limit.
  if (count < 0 || m_written + u64(count) > kMaxCount) {
    SetError();
    return 0;
  }
  if (count == 0) return 0;
  const u32 total = m_written + static_cast<u32>(count);
  m_target.SetCount(total);
  // A failed growth is noticed by reading the count back.
  if (m_target.Count() != total) {
    SetError();
    return 0;
  }
  u8* to = m_target.Data() + m_written;
  if (buffer != nullptr)
    std::memcpy(to, buffer, static_cast<size_t>(count));
  else
    std::memset(to, 0, static_cast<size_t>(count));
  m_written = total;
  return count;
}

bool ReadAndCheckU32(Stream& file, u32 expected) {
  u32 value = 0;
  if (file.Transfer(&value, 4) != 4) return false;
  return value == expected;
}
