// VirtualRegion: a range of address space reserved once and committed page
// by page as the buffer inside it grows, so the buffer never moves (frame
// data, I/O buffers).
//
// Ownership: the owner calls Reserve once and releases the base itself
// (plat::VirtualRelease) when it is done; nothing here releases it.
// Threads: a region belongs to one owner thread at a time.
// Failures: a failed reservation leaves a null base with the reserved size
// recorded; every Commit then answers false. Nothing throws.
#pragma once

#include "core/types.h"

class VirtualRegion {
public:
  static constexpr u32 kPageSize = 4096;
  // A shrink that would drop no more than this keeps its pages, so a buffer
  // breathing around one size does not commit and decommit the same pages
  // every frame.
  static constexpr size_t kDecommitSlack = 8192;

  // Reserves `size` bytes rounded up to whole pages, nothing committed.
  // `tag` is recorded for the owner; the statistics are the owner's affair.
  void Reserve(size_t size, u32 tag);

  // Makes the first `size` bytes (rounded up to pages) usable. Growing past
  // the reservation, or a commit the system refuses, answers false and
  // leaves the committed size alone. Shrinking decommits the pages above
  // the new size only when more than kDecommitSlack bytes would be left
  // over; it always answers true.
  bool Commit(size_t size);

  u8* Base() const { return m_base; }
  size_t ReservedSize() const { return m_reservedSize; }
  size_t CommittedSize() const { return m_committedSize; }
  u32 Tag() const { return m_tag; }

private:
  size_t m_reservedSize = 0;
  size_t m_committedSize = 0;
  size_t m_pageSize = kPageSize;
  u8* m_base = nullptr;
  u32 m_tag = 0;
};
