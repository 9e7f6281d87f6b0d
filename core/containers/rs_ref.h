// RsRef<T>: a 32-bit handle to a resource instance of type T.
//
// Bit 0 is the valid bit and bits 4-31 the row of the resource instance
// table; a found resource is (row << 4) | 1 and the invalid handle is -16.
// Two handles are the same resource when their valid bits and rows are
// equal; containers hash and order handles by row. Copying a handle is a
// plain word copy and never changes a resource's reference count (owners
// manage those). Resolving names, reading and writing handles belong to the
// resource system: the operations declared at the end are defined in
// resource/handles/rs_handle.h, which their callers include.
#pragma once

#include "core/types.h"

class InputDataStream;
class OutputDataStream;
struct RsTypeDescriptor;

// Each resource type T names its descriptor: the resource system
// specialises RsTypeOf<T> with `static RsTypeDescriptor* Descriptor()`.
template <class T>
struct RsTypeOf;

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

  // Operations on the row in the instance table (resource/handles/
  // rs_handle.h). An invalid handle does nothing and answers false, null
  // or -16.
  bool IsLoaded() const;
  bool IsReleasePending() const;
  void AddRef() const;
  void Release() const;
  void Touch() const;
  const RsTypeDescriptor* GetDescriptor() const;
  void Unload() const;
  void Write(OutputDataStream& stream) const;
  void Read(InputDataStream& stream);
  // The loaded object, loading it at the blocking priority (1000) when the
  // row holds none.
  T* Get() const;
  // The loaded object; null for an empty row or a placeholder.
  T* GetIfLoaded() const;
  // Index 0 to 3: priority 10, 100, 500 or 1000, without waiting; skipped
  // while the row is referenced and loaded, unless the index is above 1
  // (or above 0 while a low-priority load is pending).
  void RequestLoadWithPriority(u32 index) const;
  // Priority 100 unless the row is referenced and loaded with no
  // low-priority load pending.
  void RequestLoad() const;

private:
  s32 m_handle;
};
