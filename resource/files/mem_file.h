// MemFile: a File in memory. Managers see each loaded segment as one
// (read-only, over the segment's block); writers of compiled data use a
// growable one.
//
// A MemFile has a buffer, a size (the end of the data), a capacity and a
// position. Reads copy at most size - position bytes. Writes (writable
// files only) grow the buffer as needed and move the end. Seeks (origins
// 0 start, 1 current, 2 end counted backwards) clamp a negative target to
// 0; past the end, a writable file grows and fills the gap with zeros and a
// read-only one fails with -1. Growth doubles the capacity (from 1 when it
// was 0) until it covers the need; the new buffer (tag 59 "File") receives
// the old contents.
//
// Ownership: an owning MemFile frees its buffer (an engine block) when it
// is destroyed or grows; one over borrowed memory never frees it and copies
// it into its own block when it grows. Threads: one at a time. Failures:
// -1 for refused writes and seeks; a buffer that cannot grow keeps the
// file as it was and the write answers -1.
#pragma once

#include "core/types.h"
#include "resource/files/file.h"

class MemFile : public File {
public:
  static constexpr u32 kGrowableCapacity = 32768;

  // Over `buffer` of `capacity` bytes holding `size` bytes of data.
  MemFile(const char* name, void* buffer, u32 size, u32 capacity, bool ownsBuffer, bool writable);
  // Over an owned buffer of `capacity` bytes (an engine block), empty and
  // writable.
  MemFile(const char* name, void* buffer, u32 capacity);
  ~MemFile() override;

  // An empty writable MemFile with a 32 KB buffer; null when out of memory.
  static MemFile* CreateGrowable(const char* name);

  s32 Read(void* buffer, u32 count) override;
  s32 Write(const void* buffer, u32 count) override;
  s64 Seek(s64 offset, int origin) override;
  s64 Tell() override { return m_position; }
  s64 GetSize() override { return m_size; }
  // Grows the capacity only.
  void SetSize(s64 size) override;
  u64 GetTime() override { return 0; }
  int Flush() override { return 1; }
  u32 GetAlignment() override;
  bool IsReady() override { return true; }
  s32 Wait() override { return 0; }
  s32 GetSortId() override { return -1; }

  u8* GetBuffer() const { return m_buffer; }
  u32 GetCapacity() const { return m_capacity; }
  bool IsWritable() const { return m_writable; }
  bool OwnsBuffer() const { return m_ownsBuffer; }
  // Hands the buffer to the caller (a blob taking over its segment): the
  // file no longer frees it.
  u8* ReleaseBuffer();

private:
  bool Reserve(u64 need);

  u8* m_buffer;
  u32 m_size;
  u32 m_capacity;
  u32 m_position = 0;
  bool m_ownsBuffer;
  bool m_writable;
};
