// Array<T>: the engine's one growable sequence, and InlineArray<T,N>, an
// Array that starts over N elements of room inside the object itself.
//
// An array is a small value: a count word (count << 6, storage tag in the
// low 6 bits), a capacity word (capacity in bits 0-29, bit 30 "keep
// capacity": never trimmed automatically, bit 31 "not owned": inline room or
// borrowed memory that the array never frees) and the element pointer.
// Storage comes from MemReallocElements under the array's own tag (61
// "Container" unless the owner chooses another) and is 16-byte aligned.
//
// Growth: capacity G(n) for n elements is 4 below 4, the power of two
// strictly above n below 32, and n + 3n/8 + 16 from 32 on. Removals that
// move elements trim the storage to the count when the spare room exceeds
// twice G(count) (never with the keep-capacity flag).
//
// Elements are relocated by copying their bytes, so an element type must
// survive a byte copy: trivially copyable types do; other types opt in by
// specialising IsRelocatable (Name, String, Array<U> do). Changing the
// capacity never runs a constructor or destructor; the typed operations
// construct, copy and destroy elements. SetCount and AddDefault construct new
// elements with T() when T has a non-trivial default constructor (empty
// name, invalid resource handle -16); plain types are left unconstructed.
//
// Copying: the copy constructor takes the source's tag, exact capacity and
// no flags; assignment keeps the destination's tag and keep-capacity flag.
//
// Threads: not synchronised; one thread at a time or under the owner's lock.
// Failures: a failed allocation calls the out-of-memory handler (inside
// MemReallocElements); the array is then left exactly as it was, and the
// operation that wanted room does nothing (PushBackSlot returns null).
// Indexes and counts are not validated (count < 2^26, capacity < 2^30).
#pragma once

#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "core/memory/memory.h"
#include "core/types.h"

// Whether T may be moved by copying its bytes. Types that are not trivially
// copyable but are relocatable (reference-counted handles, nested arrays)
// specialise this.
template <class T>
struct IsRelocatable : std::bool_constant<std::is_trivially_copyable_v<T>> {};

// Growth capacity G(n), in 32-bit unsigned arithmetic.
u32 ArrayGrowthCapacity(u32 n);

// The untyped part of every array: the three words and the operations that
// only move bytes. Kept out of line so the template stays thin.
class ArrayBase {
public:
  static constexpr u32 kTagBits = 6;
  static constexpr u32 kTagMask = 0x3F;
  static constexpr u32 kCapacityMask = 0x3FFFFFFF;
  static constexpr u32 kKeepCapacity = 0x40000000;
  static constexpr u32 kNotOwned = 0x80000000;

  u32 Count() const { return m_count >> kTagBits; }
  u32 Capacity() const { return m_capacity & kCapacityMask; }
  u32 Tag() const { return m_count & kTagMask; }
  bool IsEmpty() const { return Count() == 0; }
  bool OwnsStorage() const { return (m_capacity & kNotOwned) == 0; }
  bool KeepsCapacity() const { return (m_capacity & kKeepCapacity) != 0; }
  void SetKeepCapacity(bool keep) {
    m_capacity = keep ? (m_capacity | kKeepCapacity) : (m_capacity & ~kKeepCapacity);
  }
  // The owner chooses the tag; it applies to every later allocation.
  void SetTag(u32 tag) { m_count = (m_count & ~kTagMask) | (tag & kTagMask); }
  // The raw words, for code that must look at them (tests, inspection).
  u32 CountWord() const { return m_count; }
  u32 CapacityWord() const { return m_capacity; }

protected:
  explicit ArrayBase(u32 tag) : m_count(tag & kTagMask), m_capacity(0), m_data(nullptr) {}
  ArrayBase(u32 tag, void* room, u32 roomCount)
      : m_count(tag & kTagMask), m_capacity(kNotOwned | roomCount), m_data(room) {}

  void SetCountRaw(u32 n) { m_count = (n << kTagBits) | (m_count & kTagMask); }
  void SetCapacityRaw(u32 n, u32 elementSize);
  // When m exceeds the capacity: SetCapacity(exact ? m : G(m)).
  void GrowRaw(u32 m, bool exact, u32 elementSize) {
    if (m > Capacity()) SetCapacityRaw(exact ? m : ArrayGrowthCapacity(m), elementSize);
  }
  void ShrinkRaw(u32 elementSize);
  // Takes over another array's storage when it owns it; the other becomes
  // empty. Returns false (changing nothing) when the storage is not owned.
  bool StealRaw(ArrayBase& other);

  u32 m_count;
  u32 m_capacity;
  void* m_data;
};

template <class T>
class Array : public ArrayBase {
public:
  Array() : ArrayBase(kMEMTAG_Container) {}
  explicit Array(u32 tag) : ArrayBase(tag) {}
  // Over borrowed memory: capacity `capacity`, not owned, count `count`.
  Array(u32 tag, T* borrowed, u32 capacity, u32 count, bool keepCapacity)
      : ArrayBase(tag, borrowed, capacity) {
    SetCountRaw(count);
    if (keepCapacity) SetKeepCapacity(true);
  }
  Array(const Array& other) : ArrayBase(other.Tag()) { CopyFrom(other); }
  Array(Array&& other) noexcept : ArrayBase(other.Tag()) {
    if (!StealRaw(other)) CopyFrom(other);
  }
  Array& operator=(const Array& other) {
    Assign(other);
    return *this;
  }
  Array& operator=(Array&& other) noexcept {
    if (this != &other) {
      if (OwnsStorage() && other.OwnsStorage()) {
        u32 tag = Tag();
        u32 keep = m_capacity & kKeepCapacity;
        Free();
        StealRaw(other);
        SetTag(tag);
        m_capacity = (m_capacity & ~kKeepCapacity) | keep;
      } else {
        Assign(other);
      }
    }
    return *this;
  }
  ~Array() { Free(); }

  T* Data() { return static_cast<T*>(m_data); }
  const T* Data() const { return static_cast<const T*>(m_data); }
  T& operator[](u32 i) { return Data()[i]; }
  const T& operator[](u32 i) const { return Data()[i]; }
  T& Back() { return Data()[Count() - 1]; }
  const T& Back() const { return Data()[Count() - 1]; }
  T* begin() { return Data(); }
  T* end() { return Data() + Count(); }
  const T* begin() const { return Data(); }
  const T* end() const { return Data() + Count(); }

  // Capacity becomes exactly n; 0 releases owned storage. Over storage the
  // array does not own, a smaller n only cuts the count. Elements cut off
  // are not destroyed here (use SetCount).
  void SetCapacity(u32 n) {
    static_assert(IsRelocatable<T>::value,
                  "Array elements must survive a byte copy; specialise IsRelocatable");
    SetCapacityRaw(n, sizeof(T));
  }
  // Exactly n when n is above the capacity; never shrinks.
  void Reserve(u32 n) {
    if (n > Capacity()) SetCapacity(n);
  }
  // exact: capacity becomes exactly n; otherwise grows by the rule. New
  // elements are default-constructed (see above), dropped ones destroyed.
  void SetCount(u32 n, bool exact = false) {
    u32 count = Count();
    if (n < count) {
      DestroyRange(n, count);
      SetCountRaw(n);
      if (exact) SetCapacity(n);
      return;
    }
    if (exact)
      SetCapacity(n);
    else
      Grow(n);
    if (n > Capacity()) return;  // allocation failed
    ConstructDefaults(count, n);
    SetCountRaw(n);
  }
  // Adds n unconstructed slots; returns the index of the first.
  u32 AddCount(u32 n, bool exact = false) {
    u32 first = Count();
    if (first + n > Capacity()) SetCapacity(exact ? first + n : ArrayGrowthCapacity(first + n));
    if (first + n > Capacity()) return first;  // allocation failed
    SetCountRaw(first + n);
    return first;
  }
  // Adds n default-constructed elements; returns the index of the first.
  u32 AddDefault(u32 n, bool exact = false) {
    u32 first = Count();
    AddCount(n, exact);
    ConstructDefaults(first, Count());
    return first;
  }
  void AddSlot() { AddCount(1); }
  // The address of a new unconstructed element (null when growth failed).
  T* PushBackSlot() {
    u32 i = Count();
    AddCount(1);
    return i < Count() ? Data() + i : nullptr;
  }
  u32 PushBack(const T& value) {
    u32 i = Count();
    if (i + 1 > Capacity()) {
      // The value may live in this array's storage: copy it before moving.
      alignas(T) unsigned char keep[sizeof(T)];
      std::memcpy(keep, static_cast<const void*>(&value), sizeof(T));
      bool inside = &value >= Data() && &value < Data() + i;
      Grow(i + 1);
      if (i + 1 > Capacity()) return i;
      new (Data() + i) T(inside ? *reinterpret_cast<const T*>(keep) : value);
    } else {
      new (Data() + i) T(value);
    }
    SetCountRaw(i + 1);
    return i;
  }
  // Copies n elements; returns the index of the first.
  u32 Append(const T* values, u32 n, bool exact = false) {
    u32 first = Count();
    if (n == 0) return first;
    if (first + n > Capacity()) SetCapacity(exact ? first + n : ArrayGrowthCapacity(first + n));
    if (first + n > Capacity()) return first;
    for (u32 k = 0; k < n; ++k) new (Data() + first + k) T(values[k]);
    SetCountRaw(first + n);
    return first;
  }
  // Destroys element i and moves the tail down (order kept), then trims.
  void RemoveAt(u32 i) { RemoveRange(i, 1); }
  // Destroys element i and moves the last element into its place, then trims.
  void RemoveAtSwap(u32 i) {
    u32 last = Count() - 1;
    Data()[i].~T();
    if (i != last) std::memcpy(static_cast<void*>(Data() + i), Data() + last, sizeof(T));
    SetCountRaw(last);
    Shrink();
  }
  void RemoveRange(u32 i, u32 n) {
    u32 count = Count();
    DestroyRange(i, i + n);
    std::memmove(static_cast<void*>(Data() + i), Data() + i + n, (count - i - n) * sizeof(T));
    SetCountRaw(count - n);
    Shrink();
  }
  bool RemoveValue(const T& value) {
    s32 i = Find(value);
    if (i < 0) return false;
    RemoveAt(u32(i));
    return true;
  }
  // fromEnd: removes the last match instead of the first.
  bool RemoveValueSwap(const T& value, bool fromEnd = false) {
    s32 i = fromEnd ? FindLast(value) : Find(value);
    if (i < 0) return false;
    RemoveAtSwap(u32(i));
    return true;
  }
  s32 Find(const T& value) const {
    for (u32 i = 0, n = Count(); i < n; ++i)
      if (Data()[i] == value) return s32(i);
    return -1;
  }
  s32 FindLast(const T& value) const {
    for (u32 i = Count(); i-- > 0;)
      if (Data()[i] == value) return s32(i);
    return -1;
  }
  // Destroys the last element; never trims.
  void PopBack() {
    u32 last = Count() - 1;
    Data()[last].~T();
    SetCountRaw(last);
  }
  void Shrink() { ShrinkRaw(sizeof(T)); }
  // Destroys every element and releases owned storage (keeps the tag and the
  // keep-capacity flag; room that is not owned stays).
  void Free() {
    DestroyRange(0, Count());
    SetCountRaw(0);
    SetCapacity(0);
  }
  // Copy assignment: exact capacity for other's count, the destination's tag
  // and keep-capacity flag stay. Self-assignment does nothing.
  void Assign(const Array& other) {
    if (this == &other) return;
    DestroyRange(0, Count());
    SetCountRaw(0);
    u32 n = other.Count();
    SetCapacity(n);
    if (n > Capacity()) return;
    for (u32 k = 0; k < n; ++k) new (Data() + k) T(other.Data()[k]);
    SetCountRaw(n);
  }

protected:
  Array(u32 tag, void* room, u32 roomCount) : ArrayBase(tag, room, roomCount) {}

  void Grow(u32 m) {
    if (m > Capacity()) SetCapacity(ArrayGrowthCapacity(m));
  }
  void DestroyRange(u32 from, u32 to) {
    if constexpr (!std::is_trivially_destructible_v<T>)
      for (u32 k = from; k < to; ++k) Data()[k].~T();
  }
  void ConstructDefaults(u32 from, u32 to) {
    if constexpr (!std::is_trivially_default_constructible_v<T>)
      for (u32 k = from; k < to; ++k) new (Data() + k) T();
  }
  void CopyFrom(const Array& other) {
    u32 n = other.Count();
    if (n == 0) return;
    SetCapacity(n);
    if (n > Capacity()) return;
    for (u32 k = 0; k < n; ++k) new (Data() + k) T(other.Data()[k]);
    SetCountRaw(n);
  }
};

template <class U>
struct IsRelocatable<Array<U>> : std::true_type {};

// An Array whose first storage is N elements of room inside the object. It
// moves to the heap when it must grow past N and never uses the room again.
// The object itself must not be moved by a byte copy (its pointer addresses
// its own room), so it is not relocatable and not an element type.
template <class T, u32 N>
class InlineArray : public Array<T> {
public:
  explicit InlineArray(u32 tag = kMEMTAG_Container) : Array<T>(tag, m_room, N) {}
  InlineArray(const InlineArray& other) : Array<T>(other.Tag(), m_room, N) { this->Assign(other); }
  InlineArray(const Array<T>& other) : Array<T>(other.Tag(), m_room, N) { this->Assign(other); }
  InlineArray& operator=(const Array<T>& other) {
    this->Assign(other);
    return *this;
  }
  InlineArray& operator=(const InlineArray& other) {
    this->Assign(other);
    return *this;
  }
  bool UsesRoom() const { return this->m_data == m_room; }

private:
  alignas(T) unsigned char m_room[N * sizeof(T)];
};
