// Virtual memory: address space reserved once and committed or decommitted
// page by page, so that a growing buffer never moves.
//
// A reservation is made by VirtualReserve (nothing committed) or
// VirtualAllocate (everything committed) and ends with VirtualRelease of its
// base. Inside a reservation, VirtualCommit makes pages readable and
// writable (pages never committed before, or decommitted since, read as
// zero) and VirtualDecommit drops their contents and makes them
// inaccessible again. VirtualQuery tells, for any address, the reservation
// it lies in and the run of pages around it in the same state.
//
// Addresses and sizes are rounded outward to whole pages. Ranges passed to
// Commit and Decommit must lie inside one reservation.
// Threads: every call may be made from any thread; the bookkeeping is
// locked. Touching a page while another thread decommits it is the caller's
// race, as with any memory.
// Failures: null or false, nothing changed; no exceptions.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

// Bytes per page (4096 on the machines we ship on).
std::size_t PageSize();

// The granularity of reservation bases. On this backend it equals the page
// size; callers that round sizes to it stay correct either way.
std::size_t AllocationGranularity();

// Reserves `size` bytes of address space (rounded up to pages), nothing
// committed. Returns the base, or null.
void* VirtualReserve(std::size_t size);

// Reserves and commits `size` fresh zeroed read-write bytes. Returns the
// base (release with VirtualRelease), or null.
void* VirtualAllocate(std::size_t size);

// Commits the pages covering [address, address + size) read-write. Pages
// already committed keep their contents. False when the range is not
// inside one reservation of ours or the system refuses.
bool VirtualCommit(void* address, std::size_t size);

// Decommits the pages covering [address, address + size): their contents
// are dropped and they are inaccessible until committed again, then reading
// zero. False when the range is not inside one reservation of ours.
bool VirtualDecommit(void* address, std::size_t size);

// Gives the memory behind the committed pages covering [address,
// address + size) back to the system while they stay committed and
// read-write: the system takes them back when it wants the memory, so a
// page reads either its old contents or zero until it is written again.
// Cheaper than a decommit followed by a commit for a buffer that is
// refilled soon. False when the range is not inside one reservation of
// ours or holds a page that is not committed.
bool VirtualDiscard(void* address, std::size_t size);

// Releases the whole reservation starting at `base` (a value returned by
// VirtualReserve or VirtualAllocate). False for any other address.
bool VirtualRelease(void* base);

enum class PageState : std::uint8_t {
  Free,       // not part of any reservation made here
  Reserved,   // reserved, not committed
  Committed,  // committed, read-write
};

struct VirtualRegionInfo {
  void* allocationBase;        // base of the reservation, null when Free
  std::size_t allocationSize;  // bytes of that reservation, 0 when Free
  void* base;                  // the queried address rounded down to a page
  std::size_t size;            // bytes from `base` on in the same state
                               // (within the reservation; one page when Free)
  PageState state;
};

// Describes the page holding `address`. Always succeeds for a non-null
// `out`; returns false only for a null `out`.
bool VirtualQuery(const void* address, VirtualRegionInfo* out);

}  // namespace plat
