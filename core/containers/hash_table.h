// HashTable<K,V>: the engine's one associative container.
//
// Open addressing with the collision chains kept inside the slot array. Each
// slot holds a link word (bit 31 used, bit 30 home, bits 0-29 a signed offset
// in slots to the next member of the chain, 0 ending it), the key and the
// value. A chain always starts at the home slot of its keys and holds only
// those keys: an entry squatting in another key's home slot is moved out of
// the way when that key arrives. Colliding entries take free slots found by a
// cursor that walks down from the top of the array. The capacity is 1 after
// construction, then 8, and doubles when an insertion finds no free slot at
// seven-eighths load or more.
//
// Beside the slots, a byte per slot filters lookups: for a slot that heads a
// chain, two bits per member key (taken from the hash's top bits) are set;
// for any other slot it is 0. A lookup whose bits are not all set in its
// home slot's byte is a miss without reading the slots, which keeps misses
// in a filled table to one read of a small array. Lookups consult the filter
// only while the slots take at most 4 MB: beyond that a hit would pay for
// the filter's line as much as a miss saves.
//
// Ownership: keys and values are copy-constructed into their slot and moved
// between slots by copying bytes (element types must survive that, as every
// container element does). Name keys hold a reference, String keys are owned
// copies, C-text keys are the caller's pointer (the caller keeps the text
// alive). The slot storage (the slots, then the filter bytes, in one block)
// comes from the engine allocator under the table's memory tag (61
// "Container" unless the owner chooses another).
//
// Iteration visits used slots in slot order, not insertion order; it changes
// whenever the table rehashes. Pointer keys hash the pointer's bits, so the
// iteration order of a pointer-keyed table differs from run to run: nothing
// written to text, a save or an export may follow it.
//
// Threads: a table is not synchronised; owners of shared tables lock.
//
// Failures: a failed slot allocation calls the out-of-memory handler once and
// leaves the table as it was (old slots, old capacity). An insertion that
// then finds no free slot at all is dropped: `Set` returns false and
// `FindOrInsert` returns null. Lookups of absent keys yield null, -1 or false.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "core/memory/memory.h"
#include "core/text/name.h"
#include "core/containers/rs_ref.h"
#include "core/containers/tuple.h"
#include "core/types.h"

class String;

// Hash and equality policies per key kind. The hashes are fixed: they decide
// where entries sit and so the iteration order of every table.
constexpr u32 kHashMultiplier = 0x5BD1E995u;

// 32-bit integers, enums and ids: x = k * M; x ^ (x >> 24) ^ M.
constexpr u32 HashInteger(u32 k) {
  u32 x = k * kHashMultiplier;
  return x ^ (x >> 24) ^ kHashMultiplier;
}

template <class K>
struct Hash {
  static_assert(std::is_integral_v<K> || std::is_enum_v<K>, "no hash for this key kind");
  u32 operator()(K k) const {
    u64 v = static_cast<u64>(k);
    return HashInteger(static_cast<u32>(v) ^ static_cast<u32>(sizeof(K) > 4 ? v >> 32 : 0));
  }
};

// Pointers hash as integers on the address divided by 4, the 64-bit value
// folded to 32 bits. The order this gives changes from run to run.
template <class T>
struct Hash<T*> {
  u32 operator()(T* p) const {
    u64 v = static_cast<u64>(reinterpret_cast<uintptr_t>(p)) >> 2;
    return HashInteger(static_cast<u32>(v) ^ static_cast<u32>(v >> 32));
  }
};

// C texts hash and compare by their bytes (the table stores the pointer).
template <>
struct Hash<const char*> {
  u32 operator()(const char* text) const { return HashText(0x811C9DC5u, text); }
};
template <>
struct Hash<char*> {
  u32 operator()(const char* text) const { return HashText(0x811C9DC5u, text); }
};

template <>
struct Hash<Name> {
  u32 operator()(const Name& name) const { return name.Hash(); }
};

template <class T>
struct Hash<RsRef<T>> {
  u32 operator()(RsRef<T> ref) const { return ref.Row(); }
};

// Coordinate pairs: x = (a * M) ^ (b * M); x ^ (x >> 24).
template <>
struct Hash<Pair<int>> {
  u32 operator()(const Pair<int>& p) const {
    u32 x = (static_cast<u32>(p.a) * kHashMultiplier) ^ (static_cast<u32>(p.b) * kHashMultiplier);
    return x ^ (x >> 24);
  }
};

template <>
struct Hash<String> {
  u32 operator()(const String& text) const;
};

// The second integer form, used by the audio caches' index tables and the
// static integer sets: the names' mixing step applied to the integer.
template <class K>
struct IndexHash {
  u32 operator()(K k) const {
    u32 h = static_cast<u32>(k) * 8193u;
    h ^= h >> 7;
    h *= 9u;
    h ^= h >> 17;
    return h * 33u;
  }
};

// Same value for integers, pointers and pairs; same entry for Names; same
// valid bit and row for resource handles; same bytes for texts.
template <class K>
struct IsEqual {
  bool operator()(const K& a, const K& b) const { return a == b; }
};
template <>
struct IsEqual<const char*> {
  bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) == 0; }
};
template <>
struct IsEqual<char*> {
  bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) == 0; }
};
template <>
struct IsEqual<String> {
  bool operator()(const String& a, const String& b) const;
};

template <class K, class V, class H = Hash<K>, class E = IsEqual<K>>
class HashTable {
public:
  enum : u32 {
    kUsed = 0x80000000u,
    kHome = 0x40000000u,
    kOffsetMask = 0x3FFFFFFFu,
  };

  struct Slot {
    u32 link;
    union {
      K key;
    };
    union {
      V value;
    };
    Slot() {}
    ~Slot() {}
  };

  struct Iterator {
    s32 index;
    HashTable* table;

    bool IsValid() const { return index >= 0; }
    const K& Key() const { return table->slots_[index].key; }
    V& Value() const { return table->slots_[index].value; }
  };

  explicit HashTable(u32 tag = kMEMTAG_Container) : tag_(tag) { Rehash(1); }
  HashTable(const HashTable& other) : tag_(other.tag_) { Assign(other); }
  HashTable& operator=(const HashTable& other) {
    Assign(other);
    return *this;
  }
  ~HashTable() {
    Clear();
    if (slots_ != nullptr && !notOwned_) MemFree(slots_);
  }

  u32 Count() const { return count_; }
  u32 Capacity() const { return capacity_; }
  u32 FreeCursor() const { return cursor_; }
  u32 GetMemTag() const { return tag_; }

  // Slot access by index, for callers that keep indexes from FindIndex or
  // iteration. The index must name a used slot.
  bool IsUsed(u32 index) const { return index < capacity_ && (slots_[index].link & kUsed) != 0; }
  u32 LinkAt(u32 index) const { return slots_[index].link; }
  const K& KeyAt(u32 index) const { return slots_[index].key; }
  V& ValueAt(u32 index) { return slots_[index].value; }
  const V& ValueAt(u32 index) const { return slots_[index].value; }

  // The index of the slot holding key, or -1.
  s32 FindIndex(const K& key) const {
    if (capacity_ == 0) return -1;
    const u32 hash = H()(key);
    u32 i = hash & (capacity_ - 1);
    if (!MayHold(i, hash)) return -1;
    for (;;) {
      if (E()(slots_[i].key, key)) return static_cast<s32>(i);
      s32 offset = OffsetOf(slots_[i].link);
      if (offset == 0) return -1;
      i += offset;
    }
  }

  V* Find(const K& key) {
    s32 i = FindIndex(key);
    return i < 0 ? nullptr : &slots_[i].value;
  }
  const V* Find(const K& key) const {
    s32 i = FindIndex(key);
    return i < 0 ? nullptr : &slots_[i].value;
  }

  // Replaces the value of an existing key (false) or inserts a new entry
  // (true). False too when the entry could not be made for lack of memory.
  bool Set(const K& key, const V& value) {
    if (InsideSlots(&key) || InsideSlots(&value)) {
      // The slots may move while the entry is made: copy the arguments out.
      K heldKey(key);
      V heldValue(value);
      return Set(heldKey, heldValue);
    }
    bool isNew = false;
    s32 i = Locate(key, H()(key), isNew);
    if (i < 0) return false;
    if (isNew) {
      Construct(slots_[i], key, value);
      return true;
    }
    slots_[i].value = value;
    return false;
  }

  // The value of an existing entry, untouched, or of a new entry holding a
  // copy of value. Null only when the entry could not be made.
  V* FindOrInsert(const K& key, const V& value) {
    if (InsideSlots(&key) || InsideSlots(&value)) {
      K heldKey(key);
      V heldValue(value);
      return FindOrInsert(heldKey, heldValue);
    }
    bool isNew = false;
    s32 i = Locate(key, H()(key), isNew);
    if (i < 0) return nullptr;
    if (isNew) Construct(slots_[i], key, value);
    return &slots_[i].value;
  }

  bool Remove(const K& key) {
    if (capacity_ == 0) return false;
    const u32 hash = H()(key);
    u32 home = hash & (capacity_ - 1);
    if (!MayHold(home, hash)) return false;
    u32 previous = home;
    u32 i = home;
    for (;;) {
      Slot& slot = slots_[i];
      s32 offset = OffsetOf(slot.link);
      if (E()(slot.key, key)) {
        if (i != home) {
          // A later member: the previous one skips it.
          s32 skip = offset == 0 ? 0 : static_cast<s32>(i + offset - previous);
          slots_[previous].link = (slots_[previous].link & ~kOffsetMask) | EncodeOffset(skip);
          slot.link = 0;
          Destroy(slot);
        } else if (offset != 0) {
          // The head with a successor: the successor becomes the head.
          u32 s = i + offset;
          Destroy(slot);
          Relocate(slot, slots_[s]);
          s32 onward = OffsetOf(slots_[s].link);
          s32 rebased = onward == 0 ? 0 : static_cast<s32>(s + onward - home);
          slot.link = kUsed | kHome | EncodeOffset(rebased);
          slots_[s].link = 0;
        } else {
          slot.link = 0;
          Destroy(slot);
        }
        RefilterChain(home);
        --count_;
        return true;
      }
      if (offset == 0) return false;
      previous = i;
      i += offset;
    }
  }

  // Destroys every entry; the capacity, the storage and the cursor stay.
  void Clear() {
    for (u32 i = 0; count_ > 0 && i < capacity_; ++i) {
      if (slots_[i].link & kUsed) {
        slots_[i].link = 0;
        filter_[i] = 0;
        Destroy(slots_[i]);
        --count_;
      }
    }
  }

  // Rebuilds the table with n slots (rounded up to a power of two). The same
  // capacity only resets the cursor. False, with the table untouched, when
  // the new slots could not be allocated.
  bool Rehash(u32 n) {
    n = RoundUpToPowerOfTwo(n);
    if (n == capacity_) {
      cursor_ = capacity_;
      return true;
    }
    Slot* fresh = AllocateSlots(n);
    if (fresh == nullptr) return false;

    Slot* old = slots_;
    u8* const oldFilter = filter_;
    const u32 oldCount = count_;
    const u32 oldCapacity = capacity_;
    const u32 oldCursor = cursor_;
    const bool oldNotOwned = notOwned_;

    slots_ = fresh;
    filter_ = FilterOf(fresh, n);
    capacity_ = cursor_ = n;
    count_ = 0;
    notOwned_ = false;

    // Entries move by their bytes, so reference counts and owned storage
    // end exactly as they were, and the old slots stay intact until the
    // move has succeeded.
    u32 remaining = oldCount;
    for (u32 i = 0; remaining > 0 && i < oldCapacity; ++i) {
      if (!(old[i].link & kUsed)) continue;
      --remaining;
      bool isNew = false;
      s32 j = Locate(old[i].key, H()(old[i].key), isNew);
      if (j < 0) {
        // Only when n was too small for the entries and the growth it
        // forced could not be allocated: go back to the old slots.
        MemFree(slots_);
        slots_ = old;
        filter_ = oldFilter;
        count_ = oldCount;
        capacity_ = oldCapacity;
        cursor_ = oldCursor;
        notOwned_ = oldNotOwned;
        return false;
      }
      Relocate(slots_[j], old[i]);
    }
    if (old != nullptr && !oldNotOwned) MemFree(old);
    return true;
  }

  // Sizes the table for n entries before filling it.
  bool Reserve(u32 n) {
    u32 p = RoundUpToPowerOfTwo(n);
    return Rehash(p < 8 ? 8 : p);
  }

  // Called when no free slot was found: below seven-eighths load the cursor
  // starts again from the top, otherwise the table doubles. When doubling
  // fails for lack of memory the cursor is reset all the same if any slot is
  // free; false when the table is full and could not grow.
  bool Grow() {
    if (static_cast<u32>(count_ * 8u) < static_cast<u32>(capacity_ * 7u)) {
      cursor_ = capacity_;
      return true;
    }
    u32 doubled = capacity_ * 2;
    if (Rehash(doubled < 8 ? 8 : doubled)) return true;
    if (count_ < capacity_) {
      cursor_ = capacity_;
      return true;
    }
    return false;
  }

  // The next free slot below the cursor, or -1.
  s32 FindFreeSlot() {
    if (count_ == capacity_ || cursor_ == 0) return -1;
    while (cursor_ > 0) {
      --cursor_;
      if (!(slots_[cursor_].link & kUsed)) return static_cast<s32>(cursor_);
    }
    return -1;
  }

  Iterator Begin() { return Iterator{NextUsed(0), this}; }
  void Next(Iterator& it) const { it.index = NextUsed(static_cast<u32>(it.index) + 1); }

  // Copy assignment that keeps other's slot layout, so both tables iterate
  // in the same order. Assigning a table to itself does nothing. When the
  // slots cannot be allocated the table is left empty.
  void Assign(const HashTable& other) {
    if (&other == this) return;
    Clear();
    if (!Rehash(other.capacity_)) return;
    if (capacity_ != other.capacity_) return;
    for (u32 i = 0; i < other.capacity_; ++i) {
      const Slot& from = other.slots_[i];
      if (!(from.link & kUsed)) continue;
      slots_[i].link = from.link;
      Construct(slots_[i], from.key, from.value);
      ++count_;
    }
    std::memcpy(filter_, other.filter_, capacity_);
  }

  // Range-for over the used slots, in slot order.
  struct RangeIterator {
    HashTable* table;
    s32 index;
    Slot& operator*() const { return table->slots_[index]; }
    RangeIterator& operator++() {
      index = table->NextUsed(static_cast<u32>(index) + 1);
      return *this;
    }
    bool operator!=(const RangeIterator& other) const { return index != other.index; }
  };
  RangeIterator begin() { return RangeIterator{this, NextUsed(0)}; }
  RangeIterator end() { return RangeIterator{this, -1}; }

private:
  bool InsideSlots(const void* p) const {
    return slots_ != nullptr && p >= static_cast<const void*>(slots_) &&
           p < static_cast<const void*>(slots_ + capacity_);
  }

  static s32 OffsetOf(u32 link) { return static_cast<s32>(link << 2) >> 2; }
  static u32 EncodeOffset(s32 offset) { return static_cast<u32>(offset) & kOffsetMask; }

  // False when the chain homed at `home` cannot hold a key of this hash. A
  // slot heading no chain is free or holds a key of another chain (equal
  // keys share a home), and a chain whose keys lack the hash's filter bits
  // cannot hold it.
  bool MayHold(u32 home, u32 hash) const {
    if (static_cast<size_t>(capacity_) * sizeof(Slot) <= kFilteredSlotBytes) {
      // A hit reads the slot next: fetch it alongside the filter byte rather
      // than after it.
      __builtin_prefetch(&slots_[home]);
      const u8 bits = FilterBits(hash);
      return (filter_[home] & bits) == bits;
    }
    return (slots_[home].link & (kUsed | kHome)) == (kUsed | kHome);
  }

  static constexpr size_t kFilteredSlotBytes = size_t(4) << 20;

  // Two of the filter's eight bits, from hash bits above any home index.
  static u8 FilterBits(u32 hash) {
    return static_cast<u8>((1u << (hash >> 29)) | (1u << ((hash >> 26) & 7u)));
  }

  // The filter bytes follow the n slots in the same block.
  static u8* FilterOf(Slot* slots, u32 n) { return reinterpret_cast<u8*>(slots + n); }

  // Sets the home's filter from the keys its chain holds now.
  void RefilterChain(u32 home) {
    u8 bits = 0;
    if ((slots_[home].link & (kUsed | kHome)) == (kUsed | kHome)) {
      for (u32 i = home;;) {
        bits |= FilterBits(H()(slots_[i].key));
        s32 offset = OffsetOf(slots_[i].link);
        if (offset == 0) break;
        i += offset;
      }
    }
    filter_[home] = bits;
  }

  static u32 RoundUpToPowerOfTwo(u32 n) {
    u32 p = 1;
    while (p < n && p < 0x80000000u) p <<= 1;
    return p;
  }

  Slot* AllocateSlots(u32 n) {
    void* memory = MemNew(static_cast<size_t>(n) * (sizeof(Slot) + 1), tag_);
    if (memory == nullptr) return nullptr;
    Slot* slots = static_cast<Slot*>(memory);
    for (u32 i = 0; i < n; ++i) slots[i].link = 0;
    std::memset(FilterOf(slots, n), 0, n);
    return slots;
  }

  static void Construct(Slot& slot, const K& key, const V& value) {
    new (&slot.key) K(key);
    new (&slot.value) V(value);
  }
  static void Destroy(Slot& slot) {
    slot.key.~K();
    slot.value.~V();
  }
  // Moves an entry's key and value by their bytes; the link is the caller's.
  static void Relocate(Slot& to, Slot& from) {
    std::memcpy(static_cast<void*>(&to.key), static_cast<const void*>(&from.key), sizeof(K));
    std::memcpy(static_cast<void*>(&to.value), static_cast<const void*>(&from.value), sizeof(V));
  }

  s32 NextUsed(u32 from) const {
    for (u32 i = from; i < capacity_; ++i) {
      if (slots_[i].link & kUsed) return static_cast<s32>(i);
    }
    return -1;
  }

  // The slot of key: an existing entry (isNew false) or a slot claimed for a
  // new entry, linked into its chain and counted, whose key and value the
  // caller constructs (isNew true). -1 when no slot could be had.
  s32 Locate(const K& key, u32 hash, bool& isNew) {
    for (;;) {
      if (capacity_ == 0) {
        if (!Grow()) return -1;
        continue;
      }
      const u32 home = hash & (capacity_ - 1);
      Slot* slots = slots_;
      if (!(slots[home].link & kUsed)) {
        slots[home].link = kUsed | kHome;
        filter_[home] = FilterBits(hash);
        ++count_;
        isNew = true;
        return static_cast<s32>(home);
      }
      if (slots[home].link & kHome) {
        for (u32 i = home;;) {
          if (E()(slots[i].key, key)) {
            isNew = false;
            return static_cast<s32>(i);
          }
          s32 offset = OffsetOf(slots[i].link);
          if (offset == 0) break;
          i += offset;
        }
      }
      const s32 f = FindFreeSlot();
      if (f < 0) {
        if (!Grow()) return -1;
        continue;  // the home slot changes with the capacity
      }
      const u32 free = static_cast<u32>(f);
      if (slots[home].link & kHome) {
        // Second member of the home chain.
        s32 offset = OffsetOf(slots[home].link);
        s32 next = offset == 0 ? 0 : static_cast<s32>(home + offset - free);
        slots[free].link = kUsed | EncodeOffset(next);
        slots[home].link = kUsed | kHome | EncodeOffset(static_cast<s32>(free - home));
        filter_[home] |= FilterBits(hash);
        ++count_;
        isNew = true;
        return f;
      }
      // The home slot holds a member of another chain: move it to the free
      // slot, re-linking its predecessor, and take the home slot.
      u32 p = H()(slots[home].key) & (capacity_ - 1);
      while (p + OffsetOf(slots[p].link) != home) p += OffsetOf(slots[p].link);
      slots[p].link = (slots[p].link & ~kOffsetMask) | EncodeOffset(static_cast<s32>(free - p));
      Relocate(slots[free], slots[home]);
      s32 onward = OffsetOf(slots[home].link);
      s32 rebased = onward == 0 ? 0 : static_cast<s32>(home + onward - free);
      slots[free].link = kUsed | EncodeOffset(rebased);
      slots[home].link = kUsed | kHome;
      // The moved key stays in its own chain, whose filter already has it.
      filter_[home] = FilterBits(hash);
      ++count_;
      isNew = true;
      return static_cast<s32>(home);
    }
  }

  u32 count_ = 0;
  u32 capacity_ = 0;
  u32 cursor_ = 0;
  Slot* slots_ = nullptr;
  u8* filter_ = nullptr;  // capacity_ bytes after the slots
  u32 tag_;
  bool notOwned_ = false;
};

template <class T>
struct IsRelocatable;
template <class K, class V, class H, class E>
struct IsRelocatable<HashTable<K, V, H, E>> {
  static constexpr bool value = true;
};
