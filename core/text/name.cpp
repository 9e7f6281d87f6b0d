#include "core/text/name.h"

#include <cstring>
#include <new>

#include "core/log/log.h"
#include "core/memory/memory.h"
#include "platform/sync.h"

namespace {

constexpr s32 kFreeCount = s32(0x80000000u);
constexpr u32 kEmptyHash = 0x5902879E;

NameSlot s_emptySlot = {{""}, {kEmptyHash}, {0}, {0}, 0, {0}, 0};

// Recently interned texts, by a quick hash: each entry holds a slot index
// (low 16 bits) and 16 further bits of the quick hash. An entry is only a
// guess, checked like the lock-free probe checks the bucket's first slot;
// any thread may overwrite it.
constexpr u32 kHintCount = 65536;

struct TableState {
  plat::CriticalSection lock;
  NameSlot* slots;
  std::atomic<u32>* hints;  // null when they could not be allocated
  u32 liveCount;
  u32 freeHead;
  u16 cursor;
  bool reportedFull;
};

// Never destroyed: static Names of any file may release their references
// while the process exits, after every destructor of this file has run.
alignas(TableState) unsigned char s_stateStorage[sizeof(TableState)];
std::atomic<TableState*> s_state{nullptr};

TableState* CreateState() {
  TableState* state = new (s_stateStorage) TableState();
  plat::InitializeCriticalSection(&state->lock, 0);
  NameSlot* slots = static_cast<NameSlot*>(
      MemAlloc(sizeof(NameSlot) * NameTable::kSlotCount, alignof(NameSlot), kMEMTAG_Name));
  if (!slots) CallOutOfMemoryHandler();
  if (slots) {
    for (u32 i = 0; i < NameTable::kSlotCount; ++i) {
      NameSlot* slot = new (slots + i) NameSlot();
      slot->text.store(nullptr, std::memory_order_relaxed);
      slot->hash.store((i - 1) & 0xFFFF, std::memory_order_relaxed);
      slot->count.store(kFreeCount, std::memory_order_relaxed);
      slot->bucketHead.store(u16(i), std::memory_order_relaxed);
      slot->next = u16(i + 1);
      slot->length.store(0, std::memory_order_relaxed);
      slot->borrowed = 0;
    }
  }
  state->slots = slots;
  state->hints = nullptr;
  if (slots) {
    auto* hints = static_cast<std::atomic<u32>*>(MemAlloc(sizeof(std::atomic<u32>) * kHintCount, 64, kMEMTAG_Name));
    if (hints)
      for (u32 i = 0; i < kHintCount; ++i) new (hints + i) std::atomic<u32>(0);
    state->hints = hints;
  }
  state->liveCount = 0;
  state->freeHead = 0;
  state->cursor = 0;
  state->reportedFull = false;
  return state;
}

TableState* State() {
  TableState* state = s_state.load(std::memory_order_acquire);
  if (state) return state;
  NameTable::Get();
  return s_state.load(std::memory_order_acquire);
}

u32 Mix(u32 h) {
  h *= 8193;
  h ^= h >> 7;
  h *= 9;
  h ^= h >> 17;
  h *= 33;
  return h;
}

u32 SignedFnv(u32 h, const u8* bytes, u32 length) {
  for (u32 i = 0; i < length; ++i) {
    h ^= u32(s32(s8(bytes[i])));
    h *= 0x01000193;
  }
  return h;
}

// A hash of the text taken eight bytes at a time: several times quicker than
// the name hash, whose byte-by-byte chain of multiplies cannot be shortened
// without changing its values. Reads only the `length` bytes.
u64 QuickHash(const char* text, u32 length) {
  constexpr u64 kMul = 0x9E3779B97F4A7C15ull;
  u64 h = (u64(length) + 1) * 0xC2B2AE3D27D4EB4Full;
  const char* p = text;
  u32 left = length;
  for (; left >= 8; left -= 8, p += 8) {
    u64 word;
    std::memcpy(&word, p, 8);
    h = (h ^ word) * kMul;
    h ^= h >> 29;
  }
  u64 word = 0;
  if (left >= 4) {
    u32 a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + left - 4, 4);
    word = a | (u64(b) << 32);
  } else if (left > 0) {
    word = u64(u8(p[0])) | (u64(u8(p[left >> 1])) << 8) | (u64(u8(p[left - 1])) << 16);
  }
  h = (h ^ word) * kMul;
  return h ^ (h >> 32);
}

u32 HintOf(u64 quick) { return u32(quick) & (kHintCount - 1); }
u32 HintCheck(u64 quick) { return u32(quick >> 48) << 16; }

// The slot's text is the `length` given bytes. Only read while the slot
// cannot be reclaimed (a reference is held, or under the lock).
bool TextMatches(const NameSlot& slot, const char* stored, const char* text, u32 length) {
  return slot.length.load(std::memory_order_relaxed) == length &&
         std::memcmp(stored, text, length) == 0;
}

u32 BucketOf(u32 hash) { return hash & 0xFFFF; }

bool InUse(const NameSlot& slot) { return slot.text.load(std::memory_order_relaxed) != nullptr; }

// Free list: circular and doubly linked (previous index in the hash field).
void UnlinkFree(TableState* state, u32 index) {
  NameSlot* slots = state->slots;
  u32 prev = slots[index].hash.load(std::memory_order_relaxed);
  u32 next = slots[index].next;
  slots[prev].next = u16(next);
  slots[next].hash.store(prev, std::memory_order_relaxed);
  if (state->freeHead == index) state->freeHead = next;
}

// Puts the slot just before the free head, so the most recently freed slot
// is reused last. Called after the live count has dropped.
void LinkFree(TableState* state, u32 index) {
  NameSlot* slots = state->slots;
  if (state->liveCount + 1 == NameTable::kSlotCount) {
    // The list was empty: the slot is the whole list.
    slots[index].hash.store(index, std::memory_order_relaxed);
    slots[index].next = u16(index);
    state->freeHead = index;
    return;
  }
  u32 head = state->freeHead;
  u32 prev = slots[head].hash.load(std::memory_order_relaxed);
  slots[index].next = u16(head);
  slots[index].hash.store(prev, std::memory_order_relaxed);
  slots[prev].next = u16(index);
  slots[head].hash.store(index, std::memory_order_relaxed);
}

NameSlot* FindLocked(TableState* state, u32 hash, const char* text, u32 length) {
  NameSlot* slots = state->slots;
  u32 bucket = BucketOf(hash);
  u32 index = slots[bucket].bucketHead.load(std::memory_order_relaxed);
  const NameSlot& head = slots[index];
  if (!InUse(head) || BucketOf(head.hash.load(std::memory_order_relaxed)) != bucket) return nullptr;
  for (;;) {
    NameSlot& slot = slots[index];
    if (slot.hash.load(std::memory_order_relaxed) == hash &&
        TextMatches(slot, slot.text.load(std::memory_order_relaxed), text, length))
      return &slot;
    index = slot.next;
    if (index == bucket) return nullptr;
  }
}

NameSlot* InsertLocked(TableState* state, u32 hash, const char* text, u32 length, int mode) {
  NameSlot* slots = state->slots;
  if (state->liveCount >= NameTable::kSlotCount) {
    if (!state->reportedFull) {
      state->reportedFull = true;
      Log::Print(kLOGCHAN_0, kLOG_Error, "Name table full (%u names): cannot add \"%.*s\"", NameTable::kSlotCount,
                      int(length), text);
    }
    return nullptr;
  }
  // The copy is made before a slot is taken, so a failed copy leaves the
  // table untouched.
  char* copy = nullptr;
  if (mode == kNAME_Copy) {
    copy = static_cast<char*>(MemNew(length + 1, kMEMTAG_Name));
    if (!copy) return nullptr;
    std::memcpy(copy, text, length);
    copy[length] = 0;
  }

  u32 bucket = BucketOf(hash);
  NameSlot& home = slots[bucket];
  u32 head = home.bucketHead.load(std::memory_order_relaxed);
  u32 index;
  ++state->liveCount;
  if (!InUse(home)) {
    index = bucket;
    UnlinkFree(state, index);
    slots[index].next = u16(head);
    home.bucketHead.store(u16(index), std::memory_order_release);
  } else {
    index = state->freeHead;
    UnlinkFree(state, index);
    if (head == bucket && BucketOf(home.hash.load(std::memory_order_relaxed)) == bucket) {
      slots[index].next = home.next;
      home.next = u16(index);
    } else {
      slots[index].next = u16(head);
      home.bucketHead.store(u16(index), std::memory_order_release);
    }
  }

  NameSlot& slot = slots[index];
  slot.borrowed = mode == kNAME_Copy ? 0 : 1;
  slot.length.store(length, std::memory_order_relaxed);
  slot.text.store(copy ? copy : text, std::memory_order_relaxed);
  slot.hash.store(hash, std::memory_order_relaxed);
  // Written last: a lock-free reader that sees a count of 0 or more also
  // sees the text and hash. A borrowed text keeps one extra reference for
  // the rest of the program.
  slot.count.store(mode == kNAME_Copy ? 1 : 2, std::memory_order_release);
  return &slot;
}

void RemoveLocked(TableState* state, u32 index) {
  NameSlot* slots = state->slots;
  NameSlot& slot = slots[index];
  u32 bucket = BucketOf(slot.hash.load(std::memory_order_relaxed));
  NameSlot& home = slots[bucket];
  u32 head = home.bucketHead.load(std::memory_order_relaxed);
  if (head == index) {
    home.bucketHead.store(slot.next, std::memory_order_release);
  } else {
    u32 walk = head;
    while (slots[walk].next != index) walk = slots[walk].next;
    slots[walk].next = slot.next;
  }
  --state->liveCount;
  state->reportedFull = false;  // a later fill is reported again
  const char* text = slot.text.load(std::memory_order_relaxed);
  bool borrowed = slot.borrowed != 0;
  slot.text.store(nullptr, std::memory_order_relaxed);
  slot.hash.store(0, std::memory_order_relaxed);
  slot.count.store(kFreeCount, std::memory_order_relaxed);
  slot.borrowed = 0;
  LinkFree(state, index);
  if (!borrowed) MemFree(const_cast<char*>(text));
}

}  // namespace

// Hashes ---------------------------------------------------------------------

u32 NameHash(const char* text, u32 length) {
  return Mix(SignedFnv(0x811C9DC5, reinterpret_cast<const u8*>(text), length));
}

u32 HashBytes(u32 start, u32 length, const void* bytes) {
  return Mix(SignedFnv(start, static_cast<const u8*>(bytes), length));
}

u32 HashText(u32 start, const char* text) {
  u32 h = start;
  for (const u8* p = reinterpret_cast<const u8*>(text); *p; ++p) {
    h ^= *p;
    h *= 0x01000193;
  }
  return Mix(h);
}

u32 MurmurHash2(u32 length, const void* bytes, u32 start) {
  const u32 m = 0x5BD1E995;
  const int r = 24;
  u32 h = start ^ length;
  const u8* data = static_cast<const u8*>(bytes);
  while (length >= 4) {
    u32 k = u32(data[0]) | (u32(data[1]) << 8) | (u32(data[2]) << 16) | (u32(data[3]) << 24);
    k *= m;
    k ^= k >> r;
    k *= m;
    h *= m;
    h ^= k;
    data += 4;
    length -= 4;
  }
  switch (length) {
    case 3: h ^= u32(data[2]) << 16; [[fallthrough]];
    case 2: h ^= u32(data[1]) << 8; [[fallthrough]];
    case 1: h ^= u32(data[0]); h *= m;
  }
  h ^= h >> 13;
  h *= m;
  h ^= h >> 15;
  return h;
}

namespace {

// The slot of the text with a reference taken for the caller, inserting the
// text when the mode allows; null when absent or when it cannot be added.
NameSlot* FindOrInsert(TableState* state, u32 hash, const char* text, u32 length, int mode) {
  NameSlot* slots = state->slots;
  u32 bucket = BucketOf(hash);

  // Lock-free probe of the bucket's first entry. The home slot usually
  // holds it: fetch its line for writing right away, since the count is
  // about to change.
  __builtin_prefetch(&slots[bucket], 1);
  NameSlot& first = slots[slots[bucket].bucketHead.load(std::memory_order_acquire)];
  if (first.text.load(std::memory_order_acquire) && first.hash.load(std::memory_order_acquire) == hash) {
    s32 before = first.count.fetch_add(1, std::memory_order_acq_rel);
    if (before >= 0) {
      // Our reference keeps the slot from being reclaimed; look again at
      // what it holds now.
      const char* stored = first.text.load(std::memory_order_acquire);
      if (stored && first.hash.load(std::memory_order_acquire) == hash &&
          TextMatches(first, stored, text, length))
        return &first;
      first.count.fetch_sub(1, std::memory_order_release);
    }
    // A negative count is a free or claimed slot: the increment is left
    // there, the count is overwritten when the slot is reused.
  }

  plat::CriticalSectionLock lock(&state->lock);
  if (NameSlot* slot = FindLocked(state, hash, text, length)) {
    slot->count.fetch_add(1, std::memory_order_acq_rel);
    return slot;
  }
  if (mode != kNAME_Copy && mode != kNAME_Static) return nullptr;
  return InsertLocked(state, hash, text, length, mode);
}

}  // namespace

// Name -----------------------------------------------------------------------

NameSlot* Name::EmptySlot() { return &s_emptySlot; }

void Name::AddRef(NameSlot* slot) {
  if (slot != &s_emptySlot) slot->count.fetch_add(1, std::memory_order_relaxed);
}

void Name::DropRef(NameSlot* slot) {
  if (slot != &s_emptySlot) slot->count.fetch_sub(1, std::memory_order_release);
}

const Name& KeptName(const char* literal, const Name*& slot) {
  if (slot == nullptr) slot = new Name(Name::Intern(literal, kNAME_Static));
  return *slot;
}

Name Name::Intern(const char* text, int mode) {
  if (!text) return Name();
  return Intern(text, u32(std::strlen(text)), mode);
}

Name Name::Intern(const char* text, u32 length, int mode) {
  if (length == 0) return Name();
  TableState* state = State();
  NameSlot* slots = state->slots;
  if (!slots) return Name();

  // Texts interned again and again are found through the hints without the
  // name hash. The check is the lock-free probe's: a reference taken on a
  // live slot keeps it from being reclaimed, then the text must match.
  std::atomic<u32>* hint = nullptr;
  u32 check = 0;
  if (state->hints) {
    u64 quick = QuickHash(text, length);
    hint = &state->hints[HintOf(quick)];
    check = HintCheck(quick);
    u32 guess = hint->load(std::memory_order_relaxed);
    NameSlot& slot = slots[guess & 0xFFFF];
    if ((guess & 0xFFFF0000u) == check && slot.length.load(std::memory_order_relaxed) == length &&
        slot.count.load(std::memory_order_relaxed) >= 0) {
      s32 before = slot.count.fetch_add(1, std::memory_order_acq_rel);
      if (before >= 0) {
        const char* stored = slot.text.load(std::memory_order_acquire);
        if (stored && TextMatches(slot, stored, text, length)) return Name(&slot);
        slot.count.fetch_sub(1, std::memory_order_release);
      }
    }
  }
  NameSlot* found = FindOrInsert(state, NameHash(text, length), text, length, mode);
  if (!found) return Name();
  if (hint) hint->store(check | u32(found - slots), std::memory_order_relaxed);
  return Name(found);
}

void Name::Assign(Name& target, const Name& source) {
  NameSlot* slot = source.m_slot;
  AddRef(slot);
  DropRef(target.m_slot);
  target.m_slot = slot;
}

void Name::Release(Name& name) {
  DropRef(name.m_slot);
  name.m_slot = &s_emptySlot;
}

int Name::Compare(const Name& a, const Name& b) {
  if (a.m_slot == b.m_slot) return 0;
  u32 ha = a.Hash();
  u32 hb = b.Hash();
  if (ha != hb) return ha < hb ? -1 : 1;
  const u8* pa = reinterpret_cast<const u8*>(a.Text());
  const u8* pb = reinterpret_cast<const u8*>(b.Text());
  while (*pa && *pa == *pb) {
    ++pa;
    ++pb;
  }
  return *pa == *pb ? 0 : (*pa < *pb ? -1 : 1);
}

void Name::CollectGarbage() {
  TableState* state = State();
  if (!state->slots) return;
  plat::CriticalSectionLock lock(&state->lock);
  u32 index = state->cursor;
  for (u32 k = 0; k < NameTable::kSweepSlots; ++k, index = (index + 1) & 0xFFFF) {
    NameSlot& slot = state->slots[index];
    if (!InUse(slot)) continue;
    s32 expected = 0;
    if (slot.count.compare_exchange_strong(expected, kFreeCount, std::memory_order_acq_rel))
      RemoveLocked(state, index);
  }
  state->cursor = u16(index);
}

// NameTable ------------------------------------------------------------------

NameTable& NameTable::Get() {
  static NameTable* s_table = [] {
    s_state.store(CreateState(), std::memory_order_release);
    static NameTable table;
    return &table;
  }();
  return *s_table;
}

u32 NameTable::LiveCount() const { return State()->liveCount; }
u32 NameTable::FreeHead() const { return State()->freeHead; }
u32 NameTable::CollectorCursor() const { return State()->cursor; }

s32 NameTable::SlotIndex(const Name& name) const {
  if (name.IsEmpty()) return -1;
  return s32(name.Slot() - State()->slots);
}

bool NameTable::IsSlotFree(u32 index) const {
  TableState* state = State();
  plat::CriticalSectionLock lock(&state->lock);
  if (state->liveCount >= kSlotCount) return false;
  u32 walk = state->freeHead;
  for (u32 k = 0; k < kSlotCount - state->liveCount; ++k) {
    if (walk == index) return true;
    walk = state->slots[walk].next;
  }
  return false;
}
