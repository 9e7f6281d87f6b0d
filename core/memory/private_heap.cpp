// The private heap's chunk layout (64-bit form):
//
//   chunk -> prevFoot   size of the previous chunk, valid only when it is free
//            head       this chunk's size | flags
//   mem   -> payload    (16-byte aligned); a free chunk keeps its bin links here
//
// An in-use chunk costs 8 bytes: its payload runs over the next chunk's
// prevFoot. Sizes are multiples of 16, at least 32. A free chunk is always
// preceded and followed by in-use chunks (neighbours merge at once), except
// that the top chunk, the free space at the end of the newest segment, sits
// outside the bins.
//
// Every segment ends in a foot of 64 bytes. While the segment holds the top
// chunk the foot is empty (its list record is the state's `seg`); when a
// newer segment takes the top, the foot receives an in-use chunk holding
// the segment's record, then a zero-sized fencepost, so nothing ever merges
// past a segment's end.
#include "core/memory/private_heap.h"

#include <cstdlib>
#include <cstring>

#include "core/memory/memory.h"
#include "platform/virtual_memory.h"

namespace {

constexpr size_t kPInUse = 1;   // the previous chunk is in use
constexpr size_t kCInUse = 2;   // this chunk is in use
constexpr size_t kMapped = 4;   // a chunk with a system mapping of its own
constexpr size_t kRecord = 8;   // the chunk holding a segment's record
constexpr size_t kFlagBits = 15;
constexpr size_t kFencepost = kPInUse | kCInUse;

constexpr size_t kAlignMask = 15;
constexpr size_t kChunkOverhead = 8;
constexpr size_t kMinChunk = 32;
constexpr size_t kMinRequest = kMinChunk - kChunkOverhead - 1;
constexpr size_t kMaxRequest = size_t(0) - (kMinChunk << 2);
constexpr size_t kTopFoot = 64;
constexpr size_t kRecordChunk = 48;

constexpr u32 kSmallBins = 32;
constexpr u32 kTreeBins = 32;
constexpr u32 kSmallBinShift = 3;
constexpr u32 kTreeBinShift = 8;
constexpr size_t kMinLargeSize = size_t(1) << kTreeBinShift;
constexpr size_t kMaxSmallSize = kMinLargeSize - 1;

// A directly mapped chunk sits after this header at the start of its
// mapping; the heap keeps the mappings in a list so Destroy finds them.
struct MapHeader {
  MapHeader* prev;
  MapHeader* next;
  size_t size;
  size_t unused;
};
constexpr size_t kMapHeader = sizeof(MapHeader);
constexpr size_t kMapFoot = 16;

struct Chunk {
  size_t prevFoot;
  size_t head;
  Chunk* fd;
  Chunk* bk;
};

struct TreeChunk {
  size_t prevFoot;
  size_t head;
  TreeChunk* fd;
  TreeChunk* bk;
  TreeChunk* child[2];
  TreeChunk* parent;  // null for a bin's root
  u32 index;
  u32 inTree;  // 0 for a chunk that only sits in a same-size ring
};

constexpr u32 kExternSegment = 1;

struct HeapSegment {
  u8* base;
  size_t size;
  HeapSegment* next;
  u32 flags;
  u32 unused;
};
static_assert(sizeof(HeapSegment) <= kRecordChunk - 16, "segment record must fit its chunk");

}  // namespace

struct PrivateHeapState {
  u32 magic;
  u32 tag;
  u32 smallmap;
  u32 treemap;
  size_t dvsize;
  size_t topsize;
  u8* leastAddr;
  Chunk* dv;
  Chunk* top;
  size_t trimCheck;
  size_t footprint;
  size_t maxFootprint;
  size_t granularity;  // 0: the system's allocation granularity, rounded to 64 KB
  Chunk smallbins[kSmallBins];  // ring sentinels
  TreeChunk* treebins[kTreeBins];
  HeapSegment seg;  // the segment holding the top chunk
  MapHeader* maps;
};

namespace {

// --- chunk arithmetic -------------------------------------------------------

inline size_t ChunkSize(const Chunk* p) { return p->head & ~kFlagBits; }
inline size_t ChunkSize(const TreeChunk* p) { return p->head & ~kFlagBits; }
inline Chunk* At(const void* p, size_t offset) {
  return reinterpret_cast<Chunk*>(const_cast<u8*>(static_cast<const u8*>(p)) + offset);
}
inline Chunk* Next(const Chunk* p) { return At(p, ChunkSize(p)); }
inline void* ToMem(const Chunk* p) { return At(p, 16); }
inline Chunk* FromMem(const void* mem) {
  return reinterpret_cast<Chunk*>(const_cast<u8*>(static_cast<const u8*>(mem)) - 16);
}
inline bool CInUse(const Chunk* p) { return (p->head & kCInUse) != 0; }
inline bool PInUse(const Chunk* p) { return (p->head & kPInUse) != 0; }
inline size_t PadRequest(size_t n) { return (n + kChunkOverhead + kAlignMask) & ~kAlignMask; }
inline size_t RequestToSize(size_t n) { return n < kMinRequest ? kMinChunk : PadRequest(n); }

inline void SetInUseAndPInUse(Chunk* p, size_t s) {
  p->head = s | kPInUse | kCInUse;
  At(p, s)->head |= kPInUse;
}
inline void SetInUse(Chunk* p, size_t s) {
  p->head = (p->head & kPInUse) | s | kCInUse;
  At(p, s)->head |= kPInUse;
}
inline void SetSizeAndPInUseOfInUseChunk(Chunk* p, size_t s) { p->head = s | kPInUse | kCInUse; }
inline void SetSizeAndPInUseOfFreeChunk(Chunk* p, size_t s) {
  p->head = s | kPInUse;
  At(p, s)->prevFoot = s;
}
inline void SetFreeWithPInUse(Chunk* p, size_t s, Chunk* n) {
  n->head &= ~kPInUse;
  SetSizeAndPInUseOfFreeChunk(p, s);
}

inline bool IsSmall(size_t s) { return (s >> kSmallBinShift) < kSmallBins; }
inline u32 SmallIndex(size_t s) { return u32(s >> kSmallBinShift); }
inline u32 LowestBitIndex(u32 x) { return u32(__builtin_ctz(x)); }
inline u32 LeftBits(u32 x) { return (x << 1) | (0u - (x << 1)); }

inline u32 TreeIndex(size_t s) {
  size_t x = s >> kTreeBinShift;
  if (x == 0) return 0;
  if (x > 0xFFFF) return kTreeBins - 1;
  u32 k = 31 - u32(__builtin_clz(u32(x)));
  return (k << 1) + u32((s >> (k + kTreeBinShift - 1)) & 1);
}
inline u32 LeftShiftForTreeIndex(u32 i) {
  return i == kTreeBins - 1 ? 0 : u32(63 - ((i >> 1) + kTreeBinShift - 2));
}
inline TreeChunk* LeftmostChild(const TreeChunk* t) { return t->child[0] ? t->child[0] : t->child[1]; }

// --- process-wide parameters ------------------------------------------------

struct Params {
  size_t pageSize = 0;
  size_t granularity = 0;
};

const Params& GetParams() {
  static const Params params = [] {
    Params p;
    p.pageSize = plat::PageSize();
    size_t system = plat::AllocationGranularity();
    if ((p.pageSize & (p.pageSize - 1)) != 0 || (system & (system - 1)) != 0 || p.pageSize == 0 ||
        system == 0)
      std::abort();
    // Segments are rounded to 64 KB, the unit the statistics also use.
    p.granularity = system > PrivateHeap::kGranularity ? system : PrivateHeap::kGranularity;
    return p;
  }();
  return params;
}

size_t Granularity(const PrivateHeapState* m) {
  return m->granularity ? m->granularity : GetParams().granularity;
}

// Rounds up, or answers 0 when the result would overflow.
size_t RoundUp(size_t n, size_t unit) {
  if (n > size_t(0) - unit) return 0;
  return (n + unit - 1) & ~(unit - 1);
}

// --- system memory ------------------------------------------------------------

void* SystemAllocate(PrivateHeapState* m, size_t size) {
  void* base = plat::VirtualAllocate(size);
  if (!base) return nullptr;
  MemAccountVirtual(m->tag, size);
  m->footprint += size;
  if (m->footprint > m->maxFootprint) m->maxFootprint = m->footprint;
  return base;
}

// Releases [base, base + size) system allocation by allocation. The whole
// range is checked first: when it does not start an allocation, is not
// wholly committed, or ends inside one, nothing is released and the answer
// is -1.
size_t SystemRelease(PrivateHeapState* m, u8* base, size_t size) {
  for (size_t done = 0; done < size;) {
    plat::VirtualRegionInfo info;
    plat::VirtualQuery(base + done, &info);
    if (info.allocationBase != base + done || info.state != plat::PageState::Committed ||
        info.size < info.allocationSize || info.allocationSize > size - done)
      return size_t(-1);
    done += info.allocationSize;
  }
  for (size_t done = 0; done < size;) {
    plat::VirtualRegionInfo info;
    plat::VirtualQuery(base + done, &info);
    size_t piece = info.allocationSize;
    plat::VirtualRelease(base + done);
    // Counted as taken: one block per system allocation.
    MemUnaccountVirtual(m->tag, piece);
    done += piece;
  }
  m->footprint -= size;
  return size;
}

// --- bins -----------------------------------------------------------------------

void InitBins(PrivateHeapState* m) {
  for (u32 i = 0; i < kSmallBins; ++i) {
    Chunk* bin = &m->smallbins[i];
    bin->fd = bin->bk = bin;
  }
  for (u32 i = 0; i < kTreeBins; ++i) m->treebins[i] = nullptr;
}

__attribute__((always_inline)) inline void InsertSmallChunk(PrivateHeapState* m, Chunk* p, size_t s) {
  u32 i = SmallIndex(s);
  Chunk* bin = &m->smallbins[i];
  Chunk* f = bin->fd;
  m->smallmap |= 1u << i;
  bin->fd = p;
  f->bk = p;
  p->fd = f;
  p->bk = bin;
}

__attribute__((always_inline)) inline void UnlinkSmallChunk(PrivateHeapState* m, Chunk* p, size_t s) {
  Chunk* f = p->fd;
  Chunk* b = p->bk;
  f->bk = b;
  b->fd = f;
  if (f == b) m->smallmap &= ~(1u << SmallIndex(s));
}

__attribute__((always_inline)) inline void InsertLargeChunk(PrivateHeapState* m, TreeChunk* x, size_t s) {
  u32 i = TreeIndex(s);
  x->index = i;
  x->child[0] = x->child[1] = nullptr;
  if (!(m->treemap & (1u << i))) {
    m->treemap |= 1u << i;
    m->treebins[i] = x;
    x->parent = nullptr;
    x->inTree = 1;
    x->fd = x->bk = x;
    return;
  }
  TreeChunk* t = m->treebins[i];
  size_t k = s << LeftShiftForTreeIndex(i);
  for (;;) {
    if (ChunkSize(t) != s) {
      TreeChunk** c = &t->child[(k >> 63) & 1];
      k <<= 1;
      if (*c) {
        t = *c;
      } else {
        *c = x;
        x->parent = t;
        x->inTree = 1;
        x->fd = x->bk = x;
        return;
      }
    } else {
      // Same size: joins the ring of the tree node, outside the tree.
      TreeChunk* f = t->fd;
      t->fd = f->bk = x;
      x->fd = f;
      x->bk = t;
      x->parent = nullptr;
      x->inTree = 0;
      return;
    }
  }
}

__attribute__((always_inline)) inline void UnlinkLargeChunk(PrivateHeapState* m, TreeChunk* x) {
  TreeChunk* xp = x->parent;
  TreeChunk* r;
  if (x->bk != x) {
    TreeChunk* f = x->fd;
    r = x->bk;
    f->bk = r;
    r->fd = f;
  } else {
    TreeChunk** rp;
    if ((r = *(rp = &x->child[1])) || (r = *(rp = &x->child[0]))) {
      TreeChunk** cp;
      while (*(cp = &r->child[1]) || *(cp = &r->child[0])) r = *(rp = cp);
      *rp = nullptr;
    }
  }
  if (!x->inTree) return;
  if (!xp) {
    m->treebins[x->index] = r;
    if (!r) m->treemap &= ~(1u << x->index);
  } else {
    xp->child[xp->child[0] == x ? 0 : 1] = r;
  }
  if (r) {
    r->parent = xp;
    r->index = x->index;
    r->inTree = 1;
    if ((r->child[0] = x->child[0])) r->child[0]->parent = r;
    if ((r->child[1] = x->child[1])) r->child[1]->parent = r;
  }
}

__attribute__((always_inline)) inline void InsertChunk(PrivateHeapState* m, Chunk* p, size_t s) {
  if (IsSmall(s))
    InsertSmallChunk(m, p, s);
  else
    InsertLargeChunk(m, reinterpret_cast<TreeChunk*>(p), s);
}

__attribute__((always_inline)) inline void UnlinkChunk(PrivateHeapState* m, Chunk* p, size_t s) {
  if (IsSmall(s))
    UnlinkSmallChunk(m, p, s);
  else
    UnlinkLargeChunk(m, reinterpret_cast<TreeChunk*>(p));
}

// Makes `p` the designated victim, the chunk small requests split first;
// the old one goes to the bins.
__attribute__((always_inline)) inline void ReplaceDv(PrivateHeapState* m, Chunk* p, size_t s) {
  if (m->dvsize) InsertChunk(m, m->dv, m->dvsize);
  m->dv = p;
  m->dvsize = s;
}

void InitTop(PrivateHeapState* m, Chunk* p, size_t s) {
  m->top = p;
  m->topsize = s;
  p->head = s | kPInUse;
  At(p, s)->head = kTopFoot | kCInUse;
  m->trimCheck = PrivateHeap::kTrimThreshold;
}

// --- allocation from the bins ------------------------------------------------------

__attribute__((always_inline)) inline void* TreeMallocLarge(PrivateHeapState* m, size_t nb) {
  TreeChunk* v = nullptr;
  size_t rsize = size_t(0) - nb;
  u32 idx = TreeIndex(nb);
  TreeChunk* t = m->treebins[idx];
  if (t) {
    // Best fit in this bin: follow nb's bits down, remembering the
    // smallest right subtree passed as the fallback.
    size_t sizebits = nb << LeftShiftForTreeIndex(idx);
    TreeChunk* rst = nullptr;
    for (;;) {
      size_t trem = ChunkSize(t) - nb;
      if (trem < rsize) {
        v = t;
        if ((rsize = trem) == 0) break;
      }
      TreeChunk* rt = t->child[1];
      t = t->child[(sizebits >> 63) & 1];
      if (rt && rt != t) rst = rt;
      if (!t) {
        t = rst;
        break;
      }
      sizebits <<= 1;
    }
  }
  if (!t && !v) {
    u32 leftbits = LeftBits(1u << idx) & m->treemap;
    if (leftbits) t = m->treebins[LowestBitIndex(leftbits)];
  }
  while (t) {
    size_t trem = ChunkSize(t) - nb;
    if (trem < rsize) {
      rsize = trem;
      v = t;
    }
    t = LeftmostChild(t);
  }
  // Only when it beats splitting the designated victim.
  if (!v || rsize >= m->dvsize - nb) return nullptr;
  Chunk* p = reinterpret_cast<Chunk*>(v);
  UnlinkLargeChunk(m, v);
  if (rsize < kMinChunk) {
    SetInUseAndPInUse(p, rsize + nb);
  } else {
    SetSizeAndPInUseOfInUseChunk(p, nb);
    Chunk* r = At(p, nb);
    SetSizeAndPInUseOfFreeChunk(r, rsize);
    InsertChunk(m, r, rsize);
  }
  return ToMem(p);
}

__attribute__((always_inline)) inline void* TreeMallocSmall(PrivateHeapState* m, size_t nb) {
  TreeChunk* t = m->treebins[LowestBitIndex(m->treemap)];
  TreeChunk* v = t;
  size_t rsize = ChunkSize(t) - nb;
  while ((t = LeftmostChild(t))) {
    size_t trem = ChunkSize(t) - nb;
    if (trem < rsize) {
      rsize = trem;
      v = t;
    }
  }
  Chunk* p = reinterpret_cast<Chunk*>(v);
  UnlinkLargeChunk(m, v);
  if (rsize < kMinChunk) {
    SetInUseAndPInUse(p, rsize + nb);
  } else {
    SetSizeAndPInUseOfInUseChunk(p, nb);
    Chunk* r = At(p, nb);
    SetSizeAndPInUseOfFreeChunk(r, rsize);
    ReplaceDv(m, r, rsize);
  }
  return ToMem(p);
}

// --- segments ----------------------------------------------------------------------

// A new segment takes the top. The old top's segment is closed: its record
// goes into its foot and what is left of the old top goes to the bins.
void AddSegment(PrivateHeapState* m, u8* base, size_t size) {
  Chunk* oldTop = m->top;
  size_t oldTopSize = m->topsize;
  u8* foot = m->seg.base + m->seg.size - kTopFoot;
  bool freeOldTop = oldTopSize >= kMinChunk;
  Chunk* record = freeOldTop ? At(foot, 0) : oldTop;
  size_t recordSize = size_t(foot + kRecordChunk - reinterpret_cast<u8*>(record));
  record->head = recordSize | kCInUse | kRecord | (freeOldTop ? 0 : kPInUse);
  HeapSegment* saved = reinterpret_cast<HeapSegment*>(At(foot, 16));
  *saved = m->seg;
  At(foot, kRecordChunk)->head = kFencepost;
  if (freeOldTop) {
    oldTop->head = oldTopSize | kPInUse;
    record->prevFoot = oldTopSize;
  }

  m->seg.base = base;
  m->seg.size = size;
  m->seg.next = saved;
  m->seg.flags = 0;
  if (base < m->leastAddr) m->leastAddr = base;
  InitTop(m, At(base, 0), size - kTopFoot);
  if (freeOldTop) InsertChunk(m, oldTop, oldTopSize);
}

// Releases the segment whose record chunk follows the free chunk `p` when
// `p` is all there is in it. `p` is not in any bin. True when released.
__attribute__((always_inline)) inline bool ReleaseWholeSegment(PrivateHeapState* m, Chunk* p, size_t psize) {
  Chunk* next = At(p, psize);
  if (!(next->head & kRecord)) return false;
  u8* foot = reinterpret_cast<u8*>(Next(next)) - kRecordChunk;
  HeapSegment* record = reinterpret_cast<HeapSegment*>(foot + 16);
  if (record->base != reinterpret_cast<u8*>(p) || (record->flags & kExternSegment)) return false;
  HeapSegment* pred = &m->seg;
  while (pred && pred->next != record) pred = pred->next;
  if (!pred) return false;
  HeapSegment* after = record->next;
  u8* base = record->base;
  size_t size = record->size;
  if (SystemRelease(m, base, size) == size_t(-1)) return false;
  pred->next = after;
  return true;
}

void* MapAlloc(PrivateHeapState* m, size_t nb) {
  size_t mapSize = RoundUp(nb + kMapHeader + kMapFoot, Granularity(m));
  if (mapSize <= nb) return nullptr;
  u8* base = static_cast<u8*>(SystemAllocate(m, mapSize));
  if (!base) return nullptr;
  MapHeader* header = reinterpret_cast<MapHeader*>(base);
  header->prev = nullptr;
  header->next = m->maps;
  header->size = mapSize;
  if (m->maps) m->maps->prev = header;
  m->maps = header;
  Chunk* p = At(base, kMapHeader);
  size_t psize = mapSize - kMapHeader - kMapFoot;
  p->prevFoot = kMapHeader;
  p->head = psize | kPInUse | kCInUse | kMapped;
  At(p, psize)->head = kFencepost;
  if (!m->leastAddr || base < m->leastAddr) m->leastAddr = base;
  return ToMem(p);
}

void MapFree(PrivateHeapState* m, Chunk* p) {
  MapHeader* header = reinterpret_cast<MapHeader*>(reinterpret_cast<u8*>(p) - p->prevFoot);
  if (header->prev)
    header->prev->next = header->next;
  else
    m->maps = header->next;
  if (header->next) header->next->prev = header->prev;
  SystemRelease(m, reinterpret_cast<u8*>(header), header->size);
}

void* SystemAlloc(PrivateHeapState* m, size_t nb) {
  if (nb >= PrivateHeap::kMmapThreshold) {
    if (void* mem = MapAlloc(m, nb)) return mem;
  }
  size_t size = RoundUp(nb + kTopFoot + 16 + kAlignMask, Granularity(m));
  if (size <= nb) return nullptr;
  u8* base = static_cast<u8*>(SystemAllocate(m, size));
  if (!base) return nullptr;
  if (!m->top) {
    // The static heap's first segment.
    InitBins(m);
    m->seg.base = base;
    m->seg.size = size;
    m->seg.next = nullptr;
    m->seg.flags = 0;
    if (!m->leastAddr || base < m->leastAddr) m->leastAddr = base;
    InitTop(m, At(base, 0), size - kTopFoot);
  } else if (base == m->seg.base + m->seg.size && !(m->seg.flags & kExternSegment)) {
    // Placed right after the top's segment: the top grows over the old
    // foot into the new room.
    m->seg.size += size;
    InitTop(m, m->top, m->topsize + size);
  } else {
    AddSegment(m, base, size);
  }
  if (nb < m->topsize) {
    size_t rsize = m->topsize -= nb;
    Chunk* p = m->top;
    Chunk* r = m->top = At(p, nb);
    r->head = rsize | kPInUse;
    SetSizeAndPInUseOfInUseChunk(p, nb);
    return ToMem(p);
  }
  return nullptr;
}

// Gives back whole system allocations at the end of the top's segment
// while more than `pad` bytes stay in the top.
bool SystemTrim(PrivateHeapState* m, size_t pad) {
  size_t released = 0;
  if (m->top && pad < kMaxRequest) {
    pad += kTopFoot;
    if (m->topsize > pad) {
      size_t unit = Granularity(m);
      size_t extra = ((m->topsize - pad + (unit - 1)) / unit - 1) * unit;
      HeapSegment* sp = &m->seg;
      if (extra && !(sp->flags & kExternSegment)) {
        u8* end = sp->base + sp->size;
        u8* lowest = end - extra;
        // The first allocation boundary at or above `lowest`.
        for (u8* at = sp->base; at < end;) {
          plat::VirtualRegionInfo info;
          plat::VirtualQuery(at, &info);
          if (info.allocationBase != at || info.allocationSize == 0) break;
          if (at >= lowest) {
            size_t tail = size_t(end - at);
            if (SystemRelease(m, at, tail) == tail) released = tail;
            break;
          }
          at += info.allocationSize;
        }
        if (released) {
          sp->size -= released;
          InitTop(m, m->top, m->topsize - released);
        }
      }
    }
    if (!released && m->topsize > m->trimCheck) m->trimCheck = ~size_t(0);
  }
  return released != 0;
}

[[noreturn]] void UsageError() {
  // A pointer that is not a live block of this heap: going on would corrupt
  // the heap.
  std::abort();
}

void CheckMagic(const PrivateHeapState* m) {
  if (!m || m->magic != PrivateHeap::kMagic) UsageError();
}

PrivateHeapState* InitState(u8* base, size_t size, u32 tag, u32 segmentFlags) {
  // The state is the first chunk of its segment.
  Chunk* msp = At(base, 0);
  size_t msize = PadRequest(sizeof(PrivateHeapState));
  if (size < msize + kTopFoot + kMinChunk) return nullptr;
  PrivateHeapState* m = static_cast<PrivateHeapState*>(ToMem(msp));
  std::memset(m, 0, sizeof(*m));
  msp->head = msize | kPInUse | kCInUse;
  m->magic = PrivateHeap::kMagic;
  m->tag = tag & 63;
  m->leastAddr = base;
  m->seg.base = base;
  m->seg.size = size;
  m->seg.flags = segmentFlags;
  InitBins(m);
  InitTop(m, At(msp, msize), size - msize - kTopFoot);
  return m;
}

}  // namespace

// --- public operations --------------------------------------------------------------

namespace PrivateHeap {

PrivateHeapState* Create(size_t capacity, u32 tag) {
  const Params& params = GetParams();
  size_t msize = PadRequest(sizeof(PrivateHeapState));
  if (capacity > kMaxRequest - msize - kTopFoot) return nullptr;
  size_t size = RoundUp(capacity ? capacity : params.granularity, params.granularity);
  if (size < msize + kTopFoot + kMinChunk) size = RoundUp(msize + kTopFoot + kMinChunk, params.granularity);
  if (!size) return nullptr;
  u8* base = static_cast<u8*>(plat::VirtualAllocate(size));
  if (!base) return nullptr;
  PrivateHeapState* m = InitState(base, size, tag, 0);
  MemAccountVirtual(m->tag, size);
  m->footprint = m->maxFootprint = size;
  return m;
}

PrivateHeapState* CreateWithBase(void* base, size_t capacity, u32 tag) {
  GetParams();
  if (!base) return nullptr;
  // The room starts on a 16-byte boundary and ends on one.
  u8* start = static_cast<u8*>(base);
  u8* aligned = reinterpret_cast<u8*>((reinterpret_cast<uintptr_t>(start) + kAlignMask) & ~kAlignMask);
  if (capacity < size_t(aligned - start)) return nullptr;
  size_t size = (capacity - size_t(aligned - start)) & ~kAlignMask;
  return InitState(aligned, size, tag, kExternSegment);
}

size_t Destroy(PrivateHeapState* m) {
  CheckMagic(m);
  size_t released = 0;
  while (MapHeader* header = m->maps) {
    m->maps = header->next;
    size_t size = header->size;
    if (SystemRelease(m, reinterpret_cast<u8*>(header), size) == size) released += size;
  }
  // The segment records live in the segments; the one holding the state
  // goes last.
  HeapSegment own = {nullptr, 0, nullptr, 0, 0};
  HeapSegment current = m->seg;
  for (;;) {
    HeapSegment* next = current.next;
    HeapSegment copy = next ? *next : HeapSegment{};
    u8* state = reinterpret_cast<u8*>(m);
    if (!(current.flags & kExternSegment)) {
      if (state >= current.base && state < current.base + current.size) {
        own = current;
      } else if (SystemRelease(m, current.base, current.size) == current.size) {
        released += current.size;
      }
    }
    if (!next) break;
    current = copy;
  }
  if (own.base) {
    // `m` lives in this segment: nothing of it may be touched afterwards.
    PrivateHeapState copy = *m;
    if (SystemRelease(&copy, own.base, own.size) == own.size) released += own.size;
  } else {
    m->magic = 0;
  }
  return released;
}

PrivateHeapState* Static() {
  static PrivateHeapState* s_heap = [] {
    static PrivateHeapState state;
    std::memset(&state, 0, sizeof(state));
    state.magic = kMagic;
    state.tag = kMEMTAG_Malloc;
    InitBins(&state);
    return &state;
  }();
  return s_heap;
}

void* Malloc(PrivateHeapState* m, size_t bytes) {
  CheckMagic(m);
  if (bytes >= kMaxRequest) return nullptr;
  size_t nb;
  if (bytes <= kMaxSmallSize - kAlignMask - kChunkOverhead) {
    nb = RequestToSize(bytes);
    u32 idx = SmallIndex(nb);
    u32 smallbits = m->smallmap >> idx;
    if (smallbits & 3u) {
      // An exact fit, or the next bin up (too small a rest to split).
      idx += ~smallbits & 1u;
      Chunk* bin = &m->smallbins[idx];
      Chunk* p = bin->fd;
      UnlinkSmallChunk(m, p, size_t(idx) << kSmallBinShift);
      SetInUseAndPInUse(p, size_t(idx) << kSmallBinShift);
      return ToMem(p);
    }
    if (nb > m->dvsize) {
      if (smallbits) {
        u32 leftbits = (smallbits << idx) & LeftBits(1u << idx);
        u32 i = LowestBitIndex(leftbits);
        Chunk* bin = &m->smallbins[i];
        Chunk* p = bin->fd;
        size_t binSize = size_t(i) << kSmallBinShift;
        UnlinkSmallChunk(m, p, binSize);
        size_t rsize = binSize - nb;
        if (rsize < kMinChunk) {
          SetInUseAndPInUse(p, binSize);
        } else {
          SetSizeAndPInUseOfInUseChunk(p, nb);
          Chunk* r = At(p, nb);
          SetSizeAndPInUseOfFreeChunk(r, rsize);
          ReplaceDv(m, r, rsize);
        }
        return ToMem(p);
      }
      if (m->treemap) {
        if (void* mem = TreeMallocSmall(m, nb)) return mem;
      }
    }
  } else {
    nb = PadRequest(bytes);
    if (m->treemap) {
      if (void* mem = TreeMallocLarge(m, nb)) return mem;
    }
  }

  if (nb <= m->dvsize) {
    size_t rsize = m->dvsize - nb;
    Chunk* p = m->dv;
    if (rsize >= kMinChunk) {
      Chunk* r = m->dv = At(p, nb);
      m->dvsize = rsize;
      SetSizeAndPInUseOfFreeChunk(r, rsize);
      SetSizeAndPInUseOfInUseChunk(p, nb);
    } else {
      size_t dvs = m->dvsize;
      m->dvsize = 0;
      m->dv = nullptr;
      SetInUseAndPInUse(p, dvs);
    }
    return ToMem(p);
  }
  if (m->top && nb < m->topsize) {
    size_t rsize = m->topsize -= nb;
    Chunk* p = m->top;
    Chunk* r = m->top = At(p, nb);
    r->head = rsize | kPInUse;
    SetSizeAndPInUseOfInUseChunk(p, nb);
    return ToMem(p);
  }
  return SystemAlloc(m, nb);
}

void Free(PrivateHeapState* m, void* mem) {
  if (!mem) return;
  CheckMagic(m);
  Chunk* p = FromMem(mem);
  if (reinterpret_cast<u8*>(p) < m->leastAddr || !CInUse(p) || (p->head & kRecord)) UsageError();
  if (p->head & kMapped) {
    MapFree(m, p);
    return;
  }
  size_t psize = ChunkSize(p);
  Chunk* next = At(p, psize);
  if (!PInUse(next)) UsageError();
  if (!PInUse(p)) {
    size_t prevsize = p->prevFoot;
    Chunk* prev = reinterpret_cast<Chunk*>(reinterpret_cast<u8*>(p) - prevsize);
    psize += prevsize;
    p = prev;
    if (p != m->dv) {
      UnlinkChunk(m, p, prevsize);
    } else if ((next->head & (kPInUse | kCInUse)) == (kPInUse | kCInUse)) {
      m->dvsize = psize;
      SetFreeWithPInUse(p, psize, next);
      if (ReleaseWholeSegment(m, p, psize)) {
        m->dv = nullptr;
        m->dvsize = 0;
      }
      return;
    }
  }
  if (!CInUse(next)) {
    if (next == m->top) {
      size_t tsize = m->topsize += psize;
      m->top = p;
      p->head = tsize | kPInUse;
      if (p == m->dv) {
        m->dv = nullptr;
        m->dvsize = 0;
      }
      if (tsize > m->trimCheck) SystemTrim(m, 0);
      return;
    }
    if (next == m->dv) {
      size_t dsize = m->dvsize += psize;
      m->dv = p;
      SetSizeAndPInUseOfFreeChunk(p, dsize);
      if (ReleaseWholeSegment(m, p, dsize)) {
        m->dv = nullptr;
        m->dvsize = 0;
      }
      return;
    }
    size_t nsize = ChunkSize(next);
    psize += nsize;
    UnlinkChunk(m, next, nsize);
    SetSizeAndPInUseOfFreeChunk(p, psize);
    if (p == m->dv) {
      m->dvsize = psize;
      if (ReleaseWholeSegment(m, p, psize)) {
        m->dv = nullptr;
        m->dvsize = 0;
      }
      return;
    }
  } else {
    SetFreeWithPInUse(p, psize, next);
  }
  if (ReleaseWholeSegment(m, p, psize)) return;
  InsertChunk(m, p, psize);
}

void* Realloc(PrivateHeapState* m, void* mem, size_t bytes) {
  if (!mem) return Malloc(m, bytes);
  if (bytes == 0) {
    Free(m, mem);
    return nullptr;
  }
  CheckMagic(m);
  if (bytes >= kMaxRequest) return nullptr;
  Chunk* p = FromMem(mem);
  if (reinterpret_cast<u8*>(p) < m->leastAddr || !CInUse(p) || (p->head & kRecord)) UsageError();
  size_t oldsize = ChunkSize(p);
  size_t nb = RequestToSize(bytes);
  if (p->head & kMapped) {
    // Kept when it still fits without wasting more than a unit.
    if (nb <= oldsize && oldsize - nb < Granularity(m)) return mem;
  } else if (nb <= oldsize) {
    size_t rsize = oldsize - nb;
    if (rsize >= kMinChunk) {
      SetInUse(p, nb);
      Chunk* r = At(p, nb);
      r->head = rsize | kPInUse | kCInUse;
      At(r, rsize)->head |= kPInUse;
      Free(m, ToMem(r));
    }
    return mem;
  } else {
    Chunk* next = At(p, oldsize);
    if (next == m->top && oldsize + m->topsize > nb) {
      size_t newTopSize = oldsize + m->topsize - nb;
      Chunk* newTop = At(p, nb);
      SetInUse(p, nb);
      newTop->head = newTopSize | kPInUse;
      m->top = newTop;
      m->topsize = newTopSize;
      return mem;
    }
  }
  void* fresh = Malloc(m, bytes);
  if (!fresh) return nullptr;
  size_t keep = oldsize - kChunkOverhead;
  std::memcpy(fresh, mem, keep < bytes ? keep : bytes);
  Free(m, mem);
  return fresh;
}

size_t UsableSize(const void* mem) {
  if (!mem) return 0;
  const Chunk* p = FromMem(mem);
  if (!CInUse(p)) return 0;
  return ChunkSize(p) - kChunkOverhead;
}

size_t Footprint(const PrivateHeapState* m) { return m->footprint; }
size_t MaxFootprint(const PrivateHeapState* m) { return m->maxFootprint; }
u32 Tag(const PrivateHeapState* m) { return m->tag; }

bool Check(const PrivateHeapState* m) {
  if (!m || m->magic != kMagic) return false;
  if (!m->top) return true;
  // Walk every segment: chunks tile it, flags agree, no two free chunks
  // touch. Count the free chunks the bins must hold.
  size_t freeInWalk = 0;
  bool topSeen = false, dvSeen = m->dv == nullptr;
  for (const HeapSegment* sp = &m->seg; sp; sp = sp->next) {
    const u8* end = sp->base + sp->size;
    const Chunk* p = At(sp->base, 0);
    bool prevInUse = true;
    size_t prevSize = 0;
    for (;;) {
      if (reinterpret_cast<const u8*>(p) + 16 > end) return false;
      if (PInUse(p) != prevInUse) return false;
      if (!prevInUse && p->prevFoot != prevSize) return false;
      if (p == m->top) {
        if (ChunkSize(p) != m->topsize || sp != &m->seg) return false;
        if (reinterpret_cast<const u8*>(p) + m->topsize != end - kTopFoot) return false;
        topSeen = true;
        break;
      }
      size_t size = ChunkSize(p);
      if (p->head & kRecord) {
        if (reinterpret_cast<const u8*>(p) + size != end - kTopFoot + kRecordChunk) return false;
        const HeapSegment* record =
            reinterpret_cast<const HeapSegment*>(end - kTopFoot + 16);
        if (record != sp) return false;
        break;
      }
      if (size < kMinChunk || (size & kAlignMask)) return false;
      if (!CInUse(p)) {
        if (!prevInUse) return false;
        if (p == m->dv) {
          if (size != m->dvsize) return false;
          dvSeen = true;
        } else {
          ++freeInWalk;
        }
      }
      prevInUse = CInUse(p);
      prevSize = size;
      p = At(p, size);
    }
  }
  if (!topSeen || !dvSeen) return false;
  // Count the bins.
  size_t inBins = 0;
  for (u32 i = 0; i < kSmallBins; ++i) {
    const Chunk* bin = &m->smallbins[i];
    bool empty = bin->fd == bin;
    if (empty != !(m->smallmap & (1u << i))) return false;
    for (const Chunk* c = bin->fd; c != bin; c = c->fd) {
      if (SmallIndex(ChunkSize(c)) != i || CInUse(c) || c->fd->bk != c) return false;
      ++inBins;
    }
  }
  for (u32 i = 0; i < kTreeBins; ++i) {
    const TreeChunk* root = m->treebins[i];
    if (!root != !(m->treemap & (1u << i))) return false;
    if (!root) continue;
    // Depth-first over the tree with an explicit stack.
    const TreeChunk* stack[256];
    int depth = 0;
    stack[depth++] = root;
    while (depth) {
      const TreeChunk* t = stack[--depth];
      if (!t->inTree || t->index != i || TreeIndex(ChunkSize(t)) != i) return false;
      const TreeChunk* c = t;
      do {
        if (ChunkSize(c) != ChunkSize(t) || (c->head & kCInUse) || c->fd->bk != c) return false;
        ++inBins;
        c = c->fd;
      } while (c != t);
      for (const TreeChunk* child : t->child) {
        if (!child) continue;
        if (child->parent != t || depth >= 256) return false;
        stack[depth++] = child;
      }
    }
  }
  return inBins == freeInWalk;
}

}  // namespace PrivateHeap

// --- LockedHeap -----------------------------------------------------------------------

void LockedHeap::Init(PrivateHeapState* privateHeap, u32 heapFlags) {
  heap = privateHeap;
  flags = heapFlags;
  plat::InitializeCriticalSection(&lock, 0);
}

void LockedHeap::Shutdown() { plat::DeleteCriticalSection(&lock); }

void* LockedHeap::Alloc(LockedHeap* h, void* oldBlock, size_t size) {
  if (h->flags & kLocked) plat::EnterCriticalSection(&h->lock);
  void* result =
      oldBlock ? PrivateHeap::Realloc(h->heap, oldBlock, size) : PrivateHeap::Malloc(h->heap, size);
  if (h->flags & kLocked) plat::LeaveCriticalSection(&h->lock);
  return result;
}

void LockedHeap::Free(LockedHeap* h, void* block) {
  if (h->flags & kLocked) plat::EnterCriticalSection(&h->lock);
  PrivateHeap::Free(h->heap, block);
  if (h->flags & kLocked) plat::LeaveCriticalSection(&h->lock);
}
