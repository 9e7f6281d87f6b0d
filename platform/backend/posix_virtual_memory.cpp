// Virtual memory over mmap. A reservation is a PROT_NONE mapping; commit
// makes pages read-write, decommit throws their contents away
// (MADV_DONTNEED, so they read zero when committed again) and makes them
// inaccessible. The system cannot tell us which pages we committed (a
// committed page need not be resident), so every reservation keeps a bit
// per page, and the table of reservations is what lets release take the
// base alone.
#include "platform/virtual_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <new>
#include <vector>

namespace plat {
namespace {

struct Reservation {
  std::size_t size = 0;
  std::vector<std::uint64_t> committed;  // one bit per page

  bool Test(std::size_t page) const {
    return (committed[page >> 6] >> (page & 63)) & 1u;
  }
  void Assign(std::size_t first, std::size_t count, bool value) {
    for (std::size_t page = first; page < first + count; ++page) {
      std::uint64_t bit = std::uint64_t{1} << (page & 63);
      if (value)
        committed[page >> 6] |= bit;
      else
        committed[page >> 6] &= ~bit;
    }
  }
};

struct Table {
  std::mutex lock;
  std::map<std::uintptr_t, Reservation> reservations;  // by base
};

Table& TheTable() {
  // Never destroyed: memory may be released during static destruction.
  static Table* table = new Table;
  return *table;
}

std::size_t PageBytes() {
  static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

bool RoundUpToPages(std::size_t size, std::size_t* out) {
  std::size_t page = PageBytes();
  if (size > SIZE_MAX - (page - 1)) return false;
  *out = (size + page - 1) & ~(page - 1);
  return true;
}

// The reservation holding [address, address + size), or null. Sets the
// page-rounded range and the first page index. Caller holds the lock.
Reservation* Find(Table& table, const void* address, std::size_t size,
                  std::uintptr_t* start, std::size_t* bytes,
                  std::size_t* firstPage) {
  std::size_t page = PageBytes();
  auto a = reinterpret_cast<std::uintptr_t>(address);
  if (!address || size == 0 || a > UINTPTR_MAX - size) return nullptr;
  std::uintptr_t begin = a & ~(page - 1);
  std::uintptr_t end = a + size;
  if (end > UINTPTR_MAX - (page - 1)) return nullptr;
  end = (end + page - 1) & ~(page - 1);
  auto it = table.reservations.upper_bound(begin);
  if (it == table.reservations.begin()) return nullptr;
  --it;
  std::uintptr_t base = it->first;
  if (end > base + it->second.size) return nullptr;
  *start = begin;
  *bytes = end - begin;
  *firstPage = (begin - base) / page;
  return &it->second;
}

void* Map(std::size_t size, bool commit) {
  std::size_t bytes;
  if (size == 0 || !RoundUpToPages(size, &bytes)) return nullptr;
  std::size_t pages = bytes / PageBytes();
  Reservation reservation;
  try {
    reservation.size = bytes;
    reservation.committed.assign((pages + 63) / 64, 0);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  int protection = commit ? PROT_READ | PROT_WRITE : PROT_NONE;
  int flags = MAP_PRIVATE | MAP_ANONYMOUS | (commit ? 0 : MAP_NORESERVE);
  void* base = mmap(nullptr, bytes, protection, flags, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  if (commit) reservation.Assign(0, pages, true);
  Table& table = TheTable();
  std::lock_guard<std::mutex> guard(table.lock);
  try {
    table.reservations.emplace(reinterpret_cast<std::uintptr_t>(base),
                               std::move(reservation));
  } catch (const std::bad_alloc&) {
    munmap(base, bytes);
    return nullptr;
  }
  return base;
}

}  // namespace

std::size_t PageSize() { return PageBytes(); }

std::size_t AllocationGranularity() { return PageBytes(); }

void* VirtualReserve(std::size_t size) { return Map(size, false); }

void* VirtualAllocate(std::size_t size) { return Map(size, true); }

bool VirtualCommit(void* address, std::size_t size) {
  Table& table = TheTable();
  std::lock_guard<std::mutex> guard(table.lock);
  std::uintptr_t start;
  std::size_t bytes, first;
  Reservation* r = Find(table, address, size, &start, &bytes, &first);
  if (!r) return false;
  if (mprotect(reinterpret_cast<void*>(start), bytes, PROT_READ | PROT_WRITE) != 0)
    return false;
  r->Assign(first, bytes / PageBytes(), true);
  return true;
}

bool VirtualDecommit(void* address, std::size_t size) {
  Table& table = TheTable();
  std::lock_guard<std::mutex> guard(table.lock);
  std::uintptr_t start;
  std::size_t bytes, first;
  Reservation* r = Find(table, address, size, &start, &bytes, &first);
  if (!r) return false;
  void* p = reinterpret_cast<void*>(start);
  // Drop the contents first: decommitted pages must read zero once
  // committed again, and must stop costing memory now.
  if (madvise(p, bytes, MADV_DONTNEED) != 0) return false;
  if (mprotect(p, bytes, PROT_NONE) != 0) return false;
  r->Assign(first, bytes / PageBytes(), false);
  return true;
}

bool VirtualDiscard(void* address, std::size_t size) {
  Table& table = TheTable();
  std::lock_guard<std::mutex> guard(table.lock);
  std::uintptr_t start;
  std::size_t bytes, first;
  Reservation* r = Find(table, address, size, &start, &bytes, &first);
  if (!r) return false;
  for (std::size_t i = 0; i < bytes / PageBytes(); ++i)
    if (!r->Test(first + i)) return false;
  void* p = reinterpret_cast<void*>(start);
  // Lazy freeing where the kernel has it; an older kernel refuses the
  // advice, and dropping the pages at once keeps them usable just as well.
  if (madvise(p, bytes, MADV_FREE) == 0) return true;
  return madvise(p, bytes, MADV_DONTNEED) == 0;
}

bool VirtualRelease(void* base) {
  Table& table = TheTable();
  std::lock_guard<std::mutex> guard(table.lock);
  auto it = table.reservations.find(reinterpret_cast<std::uintptr_t>(base));
  if (!base || it == table.reservations.end()) return false;
  if (munmap(base, it->second.size) != 0) return false;
  table.reservations.erase(it);
  return true;
}

bool VirtualQuery(const void* address, VirtualRegionInfo* out) {
  if (!out) return false;
  std::size_t page = PageBytes();
  auto a = reinterpret_cast<std::uintptr_t>(address);
  std::uintptr_t pageStart = a & ~(page - 1);
  *out = VirtualRegionInfo{nullptr, 0, reinterpret_cast<void*>(pageStart), page,
                           PageState::Free};
  Table& table = TheTable();
  std::lock_guard<std::mutex> guard(table.lock);
  auto it = table.reservations.upper_bound(a);
  if (it == table.reservations.begin()) return true;
  --it;
  const Reservation& r = it->second;
  if (a >= it->first + r.size) return true;
  std::size_t pages = r.size / page;
  std::size_t index = (pageStart - it->first) / page;
  bool committed = r.Test(index);
  std::size_t end = index + 1;
  while (end < pages) {
    // Skip whole words of the same state at once.
    if ((end & 63) == 0 && end + 64 <= pages &&
        r.committed[end >> 6] == (committed ? ~std::uint64_t{0} : 0)) {
      end += 64;
      continue;
    }
    if (r.Test(end) != committed) break;
    ++end;
  }
  out->allocationBase = reinterpret_cast<void*>(it->first);
  out->allocationSize = r.size;
  out->size = (end - index) * page;
  out->state = committed ? PageState::Committed : PageState::Reserved;
  return true;
}

}  // namespace plat
