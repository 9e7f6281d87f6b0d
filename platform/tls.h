// Thread-local storage slots: a process-wide index that holds one pointer
// per thread, null on every thread until that thread sets it.
//
// Slots are few; allocate them once per process and keep them. Freeing a
// slot does not run anything for the values threads left in it.
// Threads: TlsAlloc/TlsFree from any thread; TlsGetValue/TlsSetValue act on
// the calling thread's value and are lock-free.
// Failures: TlsAlloc returns kInvalidTlsSlot; the others return false.
#pragma once

#include <cstdint>

namespace plat {

using TlsSlot = std::uint32_t;
constexpr TlsSlot kInvalidTlsSlot = 0xFFFFFFFFu;

TlsSlot TlsAlloc();
bool TlsFree(TlsSlot slot);
// Null when nothing was stored on this thread (or the slot is invalid).
void* TlsGetValue(TlsSlot slot);
bool TlsSetValue(TlsSlot slot, void* value);

}  // namespace plat
