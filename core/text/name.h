// Name: the engine's interned, reference-counted identifier, and the
// engine's text hashes.
//
// Every distinct text lives once in a global table of 65,536 slots; a Name
// points at its slot, so equal names are equal pointers. Copying a Name adds
// a reference, destroying it removes one. Unreferenced slots stay findable
// (a lookup revives them) until the collector reclaims them: each call of
// Name::CollectGarbage visits 512 slots, so a full sweep takes 128 calls.
//
// Interning modes: kNAME_Copy inserts a copy of a new text; kNAME_Static
// inserts the caller's own text (it must live as long as the program, e.g. a
// string literal) and keeps the slot for good; kNAME_Find only looks up.
//
// Ordering (Name::Compare, operator<) is by the stored 32-bit hash first,
// then by the bytes: not alphabetical.
//
// Threads: Intern, copying, releasing and reading a name's text may run on
// any thread. The first entry of each bucket is found without the table's
// lock, and so are recently interned texts (through hints keyed by a quicker
// hash than the name hash); everything that changes links or frees texts
// takes the lock.
//
// Failures: when the table is full or the text cannot be copied, Intern
// returns the empty name (the full table is reported once, the failed copy
// goes to the out-of-memory handler). The table is never destroyed, so
// static Names may be released at any point of process exit.
#pragma once

#include <atomic>

#include "core/types.h"

enum NameInternMode {
  kNAME_Find = 0,    // look up only
  kNAME_Copy = 1,    // insert a copy of a new text
  kNAME_Static = 2,  // insert the caller's lasting text itself
};

// One slot of the name table. Fields the lock-free probe reads are atomics.
// A slot is 32 bytes and 32-aligned so that it never straddles two cache
// lines.
struct alignas(32) NameSlot {
  std::atomic<const char*> text;  // null when free
  std::atomic<u32> hash;          // name hash in use; previous free slot when free
  std::atomic<s32> count;         // references; 0x80000000 when free or claimed
  std::atomic<u16> bucketHead;    // first slot of the bucket numbered like this slot
  u16 next;                       // next slot in the bucket chain or the free list
  std::atomic<u32> length;        // bytes of the text
  u8 borrowed;                    // text belongs to the caller (kNAME_Static)
};

class Name {
public:
  Name() : m_slot(EmptySlot()) {}
  Name(const Name& other) : m_slot(other.m_slot) { AddRef(m_slot); }
  Name(Name&& other) noexcept : m_slot(other.m_slot) { other.m_slot = EmptySlot(); }
  Name& operator=(const Name& other) {
    Assign(*this, other);
    return *this;
  }
  Name& operator=(Name&& other) noexcept {
    if (this != &other) {
      NameSlot* old = m_slot;
      m_slot = other.m_slot;
      other.m_slot = EmptySlot();
      DropRef(old);
    }
    return *this;
  }
  ~Name() { DropRef(m_slot); }

  // A name with one reference owned by the caller, for the first `length`
  // bytes of `text` (which need not be terminated there). Length 0 and a
  // text not found in kNAME_Find mode give the empty name.
  static Name Intern(const char* text, u32 length, int mode);
  // The same over a whole zero-terminated text (null gives the empty name).
  static Name Intern(const char* text, int mode = kNAME_Copy);

  // Adds a reference to source's slot, then drops target's old one.
  static void Assign(Name& target, const Name& source);
  // Drops the name's reference; the name becomes the empty name.
  static void Release(Name& name);
  // Hash as unsigned, then bytes as unsigned; <0, 0, >0.
  static int Compare(const Name& a, const Name& b);
  // One step of reclamation: 512 slots from the collector's cursor on.
  static void CollectGarbage();

  const char* Text() const { return m_slot->text.load(std::memory_order_relaxed); }
  u32 Hash() const { return m_slot->hash.load(std::memory_order_relaxed); }
  bool IsEmpty() const { return m_slot == EmptySlot(); }
  // The reference count of the slot (for inspection; the empty name's is 0).
  s32 RefCount() const { return m_slot->count.load(std::memory_order_relaxed); }
  const NameSlot* Slot() const { return m_slot; }

  bool operator==(const Name& o) const { return m_slot == o.m_slot; }
  bool operator!=(const Name& o) const { return m_slot != o.m_slot; }
  bool operator<(const Name& o) const { return Compare(*this, o) < 0; }

  static NameSlot* EmptySlot();

private:
  explicit Name(NameSlot* slot) : m_slot(slot) {}
  static void AddRef(NameSlot* slot);
  static void DropRef(NameSlot* slot);

  NameSlot* m_slot;
};

template <class T>
struct IsRelocatable;
template <>
struct IsRelocatable<Name> {
  static constexpr bool value = true;
};

// The table's owner: the slot block, the lock and the collector's cursor.
// Created on first use and never destroyed. The inspection calls are for
// tests and memory reports.
class NameTable {
public:
  static constexpr u32 kSlotCount = 65536;
  static constexpr u32 kSweepSlots = 512;

  static NameTable& Get();

  u32 LiveCount() const;
  u32 FreeHead() const;
  u32 CollectorCursor() const;
  // The slot's index in the table, or -1 for the empty name.
  s32 SlotIndex(const Name& name) const;
  // Whether slot `index` is on the free list.
  bool IsSlotFree(u32 index) const;

private:
  NameTable() = default;
};

// The name of a literal text, interned into `slot` on the first call and
// kept there for the life of the program (the literal outlives it).
const Name& KeptName(const char* literal, const Name*& slot);

// The name hash: FNV-1a over sign-extended bytes from 0x811C9DC5, then the
// mixing step. Orders and places names.
u32 NameHash(const char* text, u32 length);
// FNV-1a over unsigned bytes of a zero-terminated text from `start`, then the
// mixing step. Text-keyed hash tables start from 0x811C9DC5.
u32 HashText(u32 start, const char* text);
// As NameHash over a counted block, from the caller's starting value.
u32 HashBytes(u32 start, u32 length, const void* bytes);
// The published 32-bit MurmurHash2 (little-endian blocks).
u32 MurmurHash2(u32 length, const void* bytes, u32 start);
