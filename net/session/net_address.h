// NetAddress: the address record a peer or a session description may hold.
//
// The game never fills one: it opens no network host, so there is no
// local address to publish. What matters is whether a record exists (a
// peer with one counts as having an address); a record received from the
// wire is always made fresh and empty, since its content never travels.
// A caller that runs the transport on a network host (tests) fills a
// joiner's record; the transport connects to its IPv4 host and port.
//
// Ownership: whoever holds the pointer deletes it. Allocated under the
// Title Misc tag. Threads: main thread only. Nothing here can fail except
// the allocation, which yields null.
#pragma once

#include <cstddef>

#include "core/types.h"

struct NetAddress {
  // IPv4 host in network byte order, and the port in host byte order.
  u32 host = 0;
  u16 port = 0;
  u16 reserved = 0;
  u32 extra = 0;

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;
};
