/*
 * Implements a file over a memory block, with bounds checks on each transfer and growth on demand.
 * Write and Seek call Reserve before they touch bytes past the capacity, and Reserve may move the
 * data to a new block. After a call that can grow the file, pointers from an earlier GetBuffer may
 * therefore be stale.
 */
#include "resource/files/mem_file.h"

#include <cstring>

#include "core/memory/memory.h"

MemFile::MemFile(const char* name, void* buffer, u32 size, u32 capacity, bool ownsBuffer, bool writable)
    : m_buffer(static_cast<u8*>(buffer)),
      m_size(size <= capacity ? size : capacity),
      m_capacity(capacity),
      m_ownsBuffer(ownsBuffer),
      m_writable(writable) {
  SetName(name);
}

MemFile::MemFile(const char* name, void* buffer, u32 capacity) : MemFile(name, buffer, 0, capacity, true, true) {}

MemFile::~MemFile() {
  if (m_ownsBuffer && m_buffer != nullptr) MemFree(m_buffer);
}

MemFile* MemFile::CreateGrowable(const char* name) {
  void* buffer = MemAlloc(kGrowableCapacity, 16, kMEMTAG_File);
  if (buffer == nullptr) {
    CallOutOfMemoryHandler();
    return nullptr;
  }
  MemFile* file = new MemFile(name, buffer, kGrowableCapacity);
  // No MemFile took the buffer over, so it has to be freed here.
  if (file == nullptr) MemFree(buffer);
  return file;
}

bool MemFile::Reserve(u64 need) {
  if (need <= m_capacity) return true;
  // Keeps sizes and positions within the range of s32 results.
  if (need > 0x7FFFFFFFu) return false;
  u64 capacity = m_capacity != 0 ? m_capacity : 1;
  while (capacity < need) capacity *= 2;
  // Doubling an odd capacity can overshoot: 0x60000000 would become 0xC0000000, so the exact need
  // is used instead. Ordinary growth from 32768 for 100000 bytes stops at 131072.
  if (capacity > 0x80000000u) capacity = need;
  u8* fresh = static_cast<u8*>(MemAlloc(size_t(capacity), 16, kMEMTAG_File));
  if (fresh == nullptr) {
    CallOutOfMemoryHandler();
    return false;
  }
  // The members change only after the allocation worked, so a failure leaves the old buffer and
  // contents in use.
  if (m_size > 0) std::memcpy(fresh, m_buffer, m_size);
  if (m_ownsBuffer && m_buffer != nullptr) MemFree(m_buffer);
  m_buffer = fresh;
  m_capacity = u32(capacity);
  m_ownsBuffer = true;
  return true;
}

s32 MemFile::Read(void* buffer, u32 count) {
  if (count > 0x7FFFFFFFu) return kFileError_Other;
  u32 left = m_position < m_size ? m_size - m_position : 0;
  u32 n = count < left ? count : left;
  // With a null buffer nothing is copied, but the position still advances, which skips the bytes.
  if (n > 0 && buffer != nullptr) std::memcpy(buffer, m_buffer + m_position, n);
  m_position += n;
  return s32(n);
}

s32 MemFile::Write(const void* buffer, u32 count) {
  if (!m_writable || count > 0x7FFFFFFFu) return kFileError_Other;
  // The sum is made in 64 bits so that it cannot wrap before Reserve checks it.
  const u64 end = u64(m_position) + count;
  if (!Reserve(end)) return kFileError_Other;
  if (m_position > m_size) std::memset(m_buffer + m_size, 0, m_position - m_size);
  if (count > 0) {
    if (buffer != nullptr)
      std::memcpy(m_buffer + m_position, buffer, count);
    else
      std::memset(m_buffer + m_position, 0, count);
  }
  m_position = u32(end);
  if (m_position > m_size) m_size = m_position;
  return s32(count);
}

s64 MemFile::Seek(s64 offset, int origin) {
  if (origin < kFileSeek_Begin || origin > kFileSeek_End) return -1;
  s64 target = MemorySeekTarget(m_position, m_size, offset, origin);
  if (target < 0) target = 0;
  if (target > s64(m_size)) {
    // A refused seek returns before m_position is changed.
    if (!m_writable || !Reserve(u64(target))) return -1;
    std::memset(m_buffer + m_size, 0, size_t(target - m_size));
    m_size = u32(target);
  }
  m_position = u32(target);
  return target;
}

void MemFile::SetSize(s64 size) {
  if (size > 0) Reserve(u64(size));
}

s64 MemorySeekTarget(s64 position, s64 size, s64 offset, int origin) {
  switch (origin) {
    case kFileSeek_Begin: return offset;
    case kFileSeek_Current: return position + offset;
    // The offset counts back from the end: size 100 and offset 10 give 90.
    case kFileSeek_End: return size - offset;
    default: return -1;
  }
}

u32 MemFile::GetAlignment() { return GetDefaultFileAlignment(); }

u8* MemFile::ReleaseBuffer() {
  // The pointer stays in m_buffer, so the file can still read the block; the new owner must keep
  // it alive for as long as that happens.
  m_ownsBuffer = false;
  return m_buffer;
}
