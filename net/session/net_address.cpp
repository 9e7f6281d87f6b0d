/*
 * Routes address records through the engine allocator; a failed allocation yields null.
 */
#include "net/session/net_address.h"

#include "core/memory/memory.h"

void* NetAddress::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_TitleMisc); }

void NetAddress::operator delete(void* block) noexcept { MemDelete(block); }
