#include "core/memory/virtual_region.h"

#include "platform/virtual_memory.h"

namespace {

// False when the rounded size would not fit in a size_t.
bool RoundUpToPage(size_t size, size_t page, size_t* out) {
  if (size > ~size_t(0) - (page - 1)) return false;
  *out = (size + page - 1) & ~(page - 1);
  return true;
}

}  // namespace

void VirtualRegion::Reserve(size_t size, u32 tag) {
  m_committedSize = 0;
  m_tag = tag;
  m_base = nullptr;
  if (!RoundUpToPage(size, m_pageSize, &m_reservedSize)) {
    // No such reservation can exist; it fails like one the system refuses.
    m_reservedSize = ~size_t(0) & ~(m_pageSize - 1);
    return;
  }
  m_base = static_cast<u8*>(plat::VirtualReserve(m_reservedSize));
}

bool VirtualRegion::Commit(size_t size) {
  size_t wanted;
  if (!RoundUpToPage(size, m_pageSize, &wanted)) return false;
  if (wanted > m_committedSize) {
    // Without a reservation there is nothing to commit into; do not ask the
    // system for pages at an offset from address zero.
    if (!m_base || wanted > m_reservedSize) return false;
    if (!plat::VirtualCommit(m_base + m_committedSize, wanted - m_committedSize)) return false;
    m_committedSize = wanted;
    return true;
  }
  if (m_committedSize - wanted > kDecommitSlack) {
    plat::VirtualDecommit(m_base + wanted, m_committedSize - wanted);
    m_committedSize = wanted;
  }
  return true;
}
