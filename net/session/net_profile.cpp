/*
 * Allocates network profiles under the Network memory tag and releases their entries on
 * destruction.
 */
#include "net/session/net_profile.h"

#include "core/memory/memory.h"

NetProfile::~NetProfile() { entries.SetCount(0, true); }

void* NetProfile::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_Network); }

void NetProfile::operator delete(void* block) noexcept { MemDelete(block); }
