// RsRef<T>: a 32-bit handle to a resource instance of type T.
//
// Bit 0 is the valid bit and bits 4-31 the row of the resource instance
// table; a found resource is (row << 4) | 1 and the invalid handle is -16.
// Two handles are the same resource when their valid bits and rows are
// equal; containers hash and order handles by row. Copying a handle is a
// plain word copy and never changes a resource's reference count (owners
// manage those). Resolving names, reading and writing handles belong to the
// resource system.
#pragma once

#include "core/types.h"

template <class T>
class RsRef {
public:
  static constexpr s32 kNull = -16;

  constexpr RsRef() : m_handle(kNull) {}
  constexpr explicit RsRef(s32 handle) : m_handle(handle) {}
  static constexpr RsRef FromRow(u32 row) { return RsRef(s32((row << 4) | 1u)); }

  constexpr s32 Handle() const { return m_handle; }
  constexpr bool IsValid() const { return (m_handle & 1) != 0; }
  constexpr u32 Row() const { return u32(m_handle) >> 4; }
  constexpr u32 Hash() const { return Row(); }
  constexpr void Reset() { m_handle = kNull; }

  constexpr bool operator==(const RsRef& o) const {
    return (m_handle & 1) == (o.m_handle & 1) && Row() == o.Row();
  }
  constexpr bool operator!=(const RsRef& o) const { return !(*this == o); }
  constexpr bool operator<(const RsRef& o) const { return Row() < o.Row(); }

private:
  s32 m_handle;
};
