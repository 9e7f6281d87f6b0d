// SortedArray<K,V>: a compact map kept as an Array of Tuple<K,V> entries in
// ascending key order with unique keys, for small maps that are read far
// more often than written (achievement names, material remaps, line codes).
//
// It is exactly an Array<Tuple<K,V>> (same words, same tag rules, default
// tag 61 "Container") and offers every Array operation; readers that append
// entries in file order call Normalize afterwards to restore the order.
//
// Key order (Less<K>): Names by their stored 32-bit hash compared unsigned,
// then by their bytes (Name::Compare), not alphabetically; resource handles
// by their row. Two keys are the same key when neither is before the other:
// the same Name entry, or the same row for handles.
//
// Ownership: entries are owned by the array; a Name key holds a reference.
// Threads: none of its own; owners guard shared maps.
// Failures: a lookup of an absent key yields null; Insert that cannot grow
// the storage (out-of-memory handler already called) changes nothing and
// returns false.
#pragma once

#include <cstring>
#include <new>

#include "core/containers/array.h"
#include "core/memory/memory.h"
#include "core/text/name.h"
#include "core/containers/tuple.h"
#include "core/types.h"

template <class K>
struct Less {
  bool operator()(const K& a, const K& b) const { return a < b; }
};

// Hash first, so the texts are read only for two different entries that
// share a hash.
template <>
struct Less<Name> {
  bool operator()(const Name& a, const Name& b) const {
    u32 ha = a.Hash();
    u32 hb = b.Hash();
    if (ha != hb) return ha < hb;
    if (a == b) return false;
    return Name::Compare(a, b) < 0;
  }
};

template <class K, class V, class L = Less<K>, class A = Array<Tuple<K, V>>>
class SortedArray : public A {
public:
  using Entry = Tuple<K, V>;

  SortedArray() : A(kMEMTAG_Container) {}
  explicit SortedArray(u32 tag) : A(tag) {}
  SortedArray(const SortedArray& other) = default;
  SortedArray& operator=(const SortedArray& other) {
    A::Assign(other);
    return *this;
  }

  // Index of the first entry whose key is after key; the count when none is.
  u32 UpperBound(const K& key) const {
    u32 lo = 0;
    u32 hi = this->Count();
    const Entry* entries = this->Data();
    while (lo < hi) {
      u32 mid = (lo + hi) / 2;
      if (L()(key, entries[mid].a))
        hi = mid;
      else
        lo = mid + 1;
    }
    return lo;
  }

  // Index of the entry of key, or -1.
  s32 FindIndex(const K& key) const {
    u32 i = UpperBound(key);
    if (i > 0 && !L()(this->Data()[i - 1].a, key)) return static_cast<s32>(i - 1);
    return -1;
  }

  V* Find(const K& key) {
    s32 i = FindIndex(key);
    return i < 0 ? nullptr : &this->Data()[i].b;
  }
  const V* Find(const K& key) const {
    s32 i = FindIndex(key);
    return i < 0 ? nullptr : &this->Data()[i].b;
  }

  // Replaces the key and value of the entry with an equal key (false), or
  // inserts a new entry at its place (true).
  bool Insert(const K& key, const V& value) {
    u32 i = UpperBound(key);
    if (i > 0 && !L()(this->Data()[i - 1].a, key)) {
      Entry& entry = this->Data()[i - 1];
      entry.a = key;
      entry.b = value;
      return false;
    }
    const u32 count = this->Count();
    // key and value may live in this array: copy them before the storage
    // can move.
    alignas(Entry) unsigned char made[sizeof(Entry)];
    new (made) Entry{key, value};
    this->AddCount(1);
    if (this->Count() == count) {  // no room could be had
      reinterpret_cast<Entry*>(made)->~Entry();
      return false;
    }
    Entry* entries = this->Data();
    std::memmove(static_cast<void*>(entries + i + 1), static_cast<const void*>(entries + i),
                 (count - i) * sizeof(Entry));
    std::memcpy(static_cast<void*>(entries + i), made, sizeof(Entry));
    return true;
  }

  // Restores the order after entries were appended in file order: sorts
  // when two neighbours are out of order, then keeps one entry per key. Of
  // a run of equal keys the last one in array order survives; the sort is
  // stable so that this does not depend on the sort's whims.
  void Normalize() {
    Normalize([](Entry&) {});
  }
  // The same; `dropping(entry)` is called on each entry a later one of
  // its key replaces, just before it is destroyed (owners of what a value
  // points to free it there).
  template <class F>
  void Normalize(F&& dropping) {
    const u32 count = this->Count();
    if (count < 2) return;
    Entry* entries = this->Data();
    u32 start = count;
    for (u32 j = count - 1; j > 0; --j) {
      if (L()(entries[j].a, entries[j - 1].a)) {
        StableSort(entries, count);
        start = 0;
        break;
      }
      if (!L()(entries[j - 1].a, entries[j].a)) start = j - 1;
    }
    u32 kept = count;
    if (start < count) {
      u32 last = start;
      for (u32 r = start + 1; r < count; ++r) {
        if (L()(entries[last].a, entries[r].a)) {
          ++last;
        } else {
          dropping(entries[last]);
          entries[last].~Entry();
        }
        if (last != r) {
          std::memcpy(static_cast<void*>(entries + last), static_cast<const void*>(entries + r),
                      sizeof(Entry));
        }
      }
      kept = last + 1;
    }
    this->SetCountRaw(kept);
    this->Shrink();
  }

private:
  static bool EntryLess(const Entry& a, const Entry& b) { return L()(a.a, b.a); }

  static void MoveBytes(Entry* to, const Entry* from, u32 n) {
    std::memcpy(static_cast<void*>(to), static_cast<const void*>(from), n * sizeof(Entry));
  }

  // Bottom-up merge sort over the entries' bytes: stable, and entries move
  // as the containers move them, by copying bytes.
  static void StableSort(Entry* entries, u32 count) {
    Entry* buffer = static_cast<Entry*>(ScratchAlloc(count * sizeof(Entry), 16));
    if (buffer == nullptr) {
      InsertionSort(entries, count);
      return;
    }
    Entry* from = entries;
    Entry* to = buffer;
    for (u32 width = 1; width < count; width *= 2) {
      for (u32 lo = 0; lo < count; lo += 2 * width) {
        u32 mid = lo + width < count ? lo + width : count;
        u32 hi = lo + 2 * width < count ? lo + 2 * width : count;
        u32 l = lo;
        u32 r = mid;
        u32 o = lo;
        while (l < mid && r < hi) {
          // The right entry goes first only when strictly before the left.
          if (EntryLess(from[r], from[l]))
            MoveBytes(to + o++, from + r++, 1);
          else
            MoveBytes(to + o++, from + l++, 1);
        }
        if (l < mid) MoveBytes(to + o, from + l, mid - l);
        if (r < hi) MoveBytes(to + o, from + r, hi - r);
      }
      Entry* swap = from;
      from = to;
      to = swap;
    }
    if (from != entries) MoveBytes(entries, from, count);
    ScratchFree(buffer);
  }

  // The fallback when no sort buffer could be had: stable and in place.
  static void InsertionSort(Entry* entries, u32 count) {
    alignas(Entry) unsigned char held[sizeof(Entry)];
    for (u32 i = 1; i < count; ++i) {
      u32 j = i;
      while (j > 0 && EntryLess(entries[i], entries[j - 1])) --j;
      if (j == i) continue;
      std::memcpy(held, static_cast<const void*>(entries + i), sizeof(Entry));
      std::memmove(static_cast<void*>(entries + j + 1), static_cast<const void*>(entries + j),
                   (i - j) * sizeof(Entry));
      std::memcpy(static_cast<void*>(entries + j), held, sizeof(Entry));
    }
  }
};

template <class K, class V, class L, class A>
struct IsRelocatable<SortedArray<K, V, L, A>> : std::true_type {};
