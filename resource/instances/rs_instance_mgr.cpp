/*
 * Keeps the table of resource rows, each made of an object word, a state word and a count word,
 * and runs the resource system's start and stop. Files and external objects add rows,
 * InstallObject puts a finished load into its row, and a release that takes a count to 0 leads to
 * UnloadSteps, which detaches the object and has the type's manager destroy it. Queries read the
 * words atomically without a lock, while count changes rely on m_lock, which nested calls take
 * again. Shutdown has to run before the destructor, because it is what unloads the objects and
 * deletes the files.
 */
#include "resource/instances/rs_instance_mgr.h"

#include <cassert>
#include <cstring>
#include <new>

#include "core/log/log.h"
#include "core/memory/memory.h"
#include "platform/thread.h"
#include "resource/cache/rs_cache_mgr.h"
#include "resource/clumps/clump_database.h"
#include "resource/files/rs_log.h"
#include "resource/instances/rs_loading.h"
#include "resource/io/rs_io_mgr.h"
#include "resource/loose/rs_asset_file.h"
#include "resource/names/rs_file.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/packs/rs_pack_mount.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/prototype_resource.h"
#include "resource/types/rs_manager.h"
#include "resource/types/rs_type_descriptor.h"

namespace {

// Published by the constructor and cleared by the destructor, so Get returns null outside a
// table's life and callers have to test for it.
std::atomic<Rs_InstanceMgr*> g_instanceMgr{nullptr};

// One block holds the three row fields side by side: every object word, then
// every state word, then every count word.
constexpr size_t kRowBlockSize = (sizeof(uintptr_t) + 2 * sizeof(u32)) * Rs_InstanceMgr::kMaxRows;

// Row 5 becomes 0x51: the row moves above the low four bits and bit 0 marks the handle as valid.
s32 HandleOfRow(u32 row) { return s32((row << 4) | 1u); }

u32 TypeIndexOf(u32 state) { return (state & kRSROW_TypeMask) >> kRSROW_TypeShift; }

// True only on the type's owner thread while that owner is not suspended; UnloadSteps queues the
// row instead of destroying its object when this is false.
bool IsActiveOwner(const RsTypeDescriptor* descriptor) {
  return plat::CurrentThreadId() == descriptor->OwnerThreadId.load(std::memory_order_acquire) &&
         descriptor->OwnerSuspended.load(std::memory_order_acquire) == 0;
}

// The resource log's view of a row: its type name, resource name and the
// type's extension.
void DescribeRow(u32 row, const char** typeName, const char** resourceName, const char** extension) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  // The three outputs are left untouched for a row outside the table, so the caller has to set
  // them beforehand.
  if (table == nullptr || row >= table->GetRowCount()) return;
  if (const RsTypeDescriptor* descriptor = table->GetRowDescriptor(row)) {
    *typeName = descriptor->TypeName;
    *extension = descriptor->Extensions;
  }
  *resourceName = table->GetResourceName(row);
}

bool g_rsStarted = false;

}  // namespace

// Being noexcept, a null result makes the new expression yield null without running the
// constructor; Rs_Init tests for that.
void* Rs_InstanceMgr::operator new(size_t size) noexcept { return MemNew(size, kMEMTAG_RsrcSystem); }

void Rs_InstanceMgr::operator delete(void* block) noexcept { MemDelete(block); }

Rs_InstanceMgr::Rs_InstanceMgr()
    : m_files(kMEMTAG_RsrcSystem), m_retired(kMEMTAG_RsrcSystem), m_deferredUnloads(kMEMTAG_RsrcSystem) {
  g_instanceMgr.store(this, std::memory_order_release);
  plat::InitializeCriticalSection(&m_lock, 0);
  plat::InitializeCriticalSection(&m_deferredLock, 0);
  void* block = MemAllocVirtual(kRowBlockSize, kMEMTAG_RsrcSystem);
  if (block == nullptr) {
    CallOutOfMemoryHandler();
  } else {
    std::memset(block, 0, kRowBlockSize);
    // The object words come first because they have the strictest alignment; the two u32 arrays
    // follow at kMaxRows steps. If the allocation failed, AddRows sees the null m_objects and
    // refuses rows.
    m_objects = static_cast<uintptr_t*>(block);
    m_states = reinterpret_cast<u32*>(m_objects + kMaxRows);
    m_counts = m_states + kMaxRows;
  }
  // Entry 0 stays null, so file index 0 in a state word means a row without a file and real files
  // start at index 1.
  m_files.PushBack(nullptr);
  if (void* memory = MemNew(sizeof(Rs_CacheMgr), kMEMTAG_RsrcSystem)) m_cacheMgr = new (memory) Rs_CacheMgr();
  if (void* memory = MemNew(sizeof(Rs_IoMgr), kMEMTAG_RsrcSystem)) m_ioMgr = new (memory) Rs_IoMgr(this, m_cacheMgr);
  InitLoading();
  RsLog::SetRowDescriber(&DescribeRow);
}

// The row describer goes first so that the log no longer asks for rows, and the workers stop
// before the requests and memory they use are freed. After Shutdown the stop calls run a second
// time and the cache manager is already gone, so destroying the Rs_IoMgr must not need it. Both
// locks outlive SetIoMgr, which still takes m_lock.
Rs_InstanceMgr::~Rs_InstanceMgr() {
  RsLog::SetRowDescriber(nullptr);
  StopResourceThread();
  if (m_ioMgr != nullptr) m_ioMgr->Stop();
  DropRequests();
  SetIoMgr(nullptr);
  ExitLoading();
  if (m_cacheMgr != nullptr) {
    m_cacheMgr->~Rs_CacheMgr();
    MemFree(m_cacheMgr);
    m_cacheMgr = nullptr;
  }
  if (m_objects != nullptr) MemFreeVirtual(m_objects, kMEMTAG_RsrcSystem, kRowBlockSize);
  m_objects = nullptr;
  m_states = nullptr;
  m_counts = nullptr;
  plat::DeleteCriticalSection(&m_deferredLock);
  plat::DeleteCriticalSection(&m_lock);
  Rs_InstanceMgr* self = this;
  // Clears the global pointer only if it still names this table; a table published later keeps its
  // place.
  g_instanceMgr.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

Rs_InstanceMgr* Rs_InstanceMgr::Get() { return g_instanceMgr.load(std::memory_order_acquire); }

// The table owns its Rs_IoMgr: a different one replaces and destroys the old, null just destroys
// it, and passing the current one again keeps it. The stored completion is handed on so that a
// replacement reports the same way.
void Rs_InstanceMgr::SetIoMgr(Rs_IoMgr* ioMgr) {
  plat::CriticalSectionLock lock(&m_lock);
  if (m_ioMgr != nullptr && m_ioMgr != ioMgr) {
    m_ioMgr->~Rs_IoMgr();
    MemFree(m_ioMgr);
  }
  m_ioMgr = ioMgr;
  if (m_ioMgr != nullptr) m_ioMgr->SetCompletion(m_completion);
}

// --- Rows -------------------------------------------------------------------

u32 Rs_InstanceMgr::AddRows(u32 count, const RsTypeDescriptor* descriptor, u32 fileIndex) {
  u32 first;
  {
    plat::CriticalSectionLock lock(&m_lock);
    first = m_rowCount.load(std::memory_order_relaxed);
    // Comparing with the space left avoids the wrap that first + count could have for a huge
    // count.
    if (m_objects == nullptr || count > kMaxRows - first) {
      // Rows past the block would be written outside it.
      Log::Print(kLOGCHAN_Rsrc, kLOG_Error,
                 "Resource instance table is full: %u rows asked, %u of %u in use", count, first, kMaxRows);
      return kNoRow;
    }
    m_rowCount.store(first + count, std::memory_order_release);
  }
  const u32 type = descriptor != nullptr ? descriptor->TypeIndex : kRsNoType;
  for (u32 i = first; i < first + count; ++i) {
    RowAt(i).object.store(0, std::memory_order_relaxed);
    RowAt(i).counts.store(0, std::memory_order_relaxed);
    // The state word is built whole from the file index and the type, so a reused row keeps no
    // flags from earlier use.
    RowAt(i).state.store((fileIndex & kRSROW_FileMask) | (type << kRSROW_TypeShift), std::memory_order_release);
  }
  return first;
}

u32 Rs_InstanceMgr::AddFile(u32 count, RsFile* file) {
  plat::CriticalSectionLock lock(&m_lock);
  // The file goes into the list before its rows exist because its index is written into their
  // state words. AddRows takes m_lock again, so the lock must be re-entrant.
  const u32 index = m_files.PushBack(file);
  // A PushBack that could not grow the list shows as an unchanged count.
  if (m_files.Count() != index + 1) return kNoRow;
  const u32 first = AddRows(count, nullptr, index);
  // Without its rows the file must not stay listed; removing the entry just added puts the list
  // back as it was.
  if (first == kNoRow) m_files.PopBack();
  return first;
}

u32 Rs_InstanceMgr::AddExternalInstance(const RsTypeDescriptor* descriptor, void* object) {
  // File index 0 leaves the row without a file, so GetResourceName gives null for it.
  const u32 row = AddRows(1, descriptor, 0);
  if (row == kNoRow) return kNoRow;
  // Bit 0 of the object word marks a placeholder: objects are 2-aligned.
  assert((reinterpret_cast<uintptr_t>(object) & 1) == 0);
  plat::CriticalSectionLock lock(&m_lock);
  RowAt(row).object.store(reinterpret_cast<uintptr_t>(object), std::memory_order_release);
  // The referenced bit is set although the count stays 0; without it RsHandle::IsLoaded would
  // report the object as not loaded.
  RowAt(row).state.fetch_or(kRSROW_Referenced, std::memory_order_acq_rel);
  return row;
}

void Rs_InstanceMgr::SetRowType(u32 row, u8 typeIndex) {
  if (!IsRowIndex(row)) return;
  plat::CriticalSectionLock lock(&m_lock);
  // Only the type field is replaced; the file index and the flags around it are kept.
  u32 state = RowAt(row).state.load(std::memory_order_relaxed);
  RowAt(row).state.store((state & ~u32(kRSROW_TypeMask)) | (u32(typeIndex) << kRSROW_TypeShift),
                          std::memory_order_release);
}

RsFile* Rs_InstanceMgr::GetFile(u32 row) {
  if (!IsRowIndex(row)) return nullptr;
  // The lock guards m_files, whose storage may move when a file is added; the state word alone
  // could be read without it.
  plat::CriticalSectionLock lock(&m_lock);
  const u32 index = RowAt(row).state.load(std::memory_order_relaxed) & kRSROW_FileMask;
  return index < m_files.Count() ? m_files[index] : nullptr;
}

const char* Rs_InstanceMgr::GetResourceName(u32 row) {
  RsFile* file = GetFile(row);
  if (file == nullptr) return nullptr;
  // Names are kept by position within the file: with a first row of 40, row 43 asks for name 3.
  return file->GetName(row - file->GetFirstRow());
}

u32 Rs_InstanceMgr::GetFileCount() {
  plat::CriticalSectionLock lock(&m_lock);
  return m_files.Count();
}

uintptr_t Rs_InstanceMgr::GetObjectWord(u32 row) const {
  return IsRowIndex(row) ? RowAt(row).object.load(std::memory_order_acquire) : 0;
}

u32 Rs_InstanceMgr::GetState(u32 row) const {
  return IsRowIndex(row) ? RowAt(row).state.load(std::memory_order_acquire) : 0;
}

u32 Rs_InstanceMgr::GetRefCount(u32 row) const {
  return IsRowIndex(row) ? RowAt(row).counts.load(std::memory_order_acquire) & kRSROW_RefMask : 0;
}

u32 Rs_InstanceMgr::GetPinCount(u32 row) const {
  return IsRowIndex(row) ? (RowAt(row).counts.load(std::memory_order_acquire) & kRSROW_PinMask) >> kRSROW_PinShift
                         : 0;
}

void* Rs_InstanceMgr::GetLoadedObject(u32 row) const {
  const uintptr_t word = GetObjectWord(row);
  // An object word is 0 for nothing, odd for a placeholder and otherwise the loaded object, so
  // both tests are needed before it is used as a pointer.
  return (word != 0 && (word & 1) == 0) ? reinterpret_cast<void*>(word) : nullptr;
}

const RsTypeDescriptor* Rs_InstanceMgr::GetRowDescriptor(u32 row) const {
  return Rs_DescriptorRegistry::GetByIndex(TypeIndexOf(GetState(row)));
}

void Rs_InstanceMgr::ForEachInstance(const RsTypeDescriptor* descriptor, Visitor visitor, void* context,
                                     bool onlyLoaded) {
  // The row count is taken once, so rows added by a visitor are not visited in this walk. The walk
  // itself holds no lock while the visitor runs.
  const u32 count = GetRowCount();
  for (u32 row = 0; row < count; ++row) {
    const u32 state = RowAt(row).state.load(std::memory_order_acquire);
    if (descriptor != nullptr && TypeIndexOf(state) != descriptor->TypeIndex) continue;
    if (state & kRSROW_Shadowed) continue;
    const uintptr_t word = RowAt(row).object.load(std::memory_order_acquire);
    void* object;
    if (onlyLoaded) {
      if (word == 0 || (word & 1) != 0) continue;
      object = reinterpret_cast<void*>(word);
    } else {
      // With onlyLoaded false the visitor also gets rows with a null object, and placeholders with
      // their mark removed, so it cannot tell a placeholder from a loaded object by the pointer.
      object = reinterpret_cast<void*>(word & ~uintptr_t(1));
    }
    RsFile* file = GetFile(row);
    const u32 local = file != nullptr ? row - file->GetFirstRow() : 0;
    visitor(context, Rs_DescriptorRegistry::GetByIndex(TypeIndexOf(state)), object, file, row, local);
  }
}

// --- Counts -----------------------------------------------------------------

namespace {

// Moves one count field of a row's count word by `delta`, kept within
// [0, max]; a move past either end is reported and stops there.
u32 AdjustRowCountField(std::atomic_ref<u32> word, u32 index, s32 delta, u32 mask, u32 shift, u32 max,
                        const char* belowZero, const char* aboveMax) {
  // References and pins share this word, and the load and the store are separate steps, so the
  // caller must hold m_lock or a change made in between would be lost.
  const u32 counts = word.load(std::memory_order_relaxed);
  const s32 old = s32((counts & mask) >> shift);
  // Signed arithmetic lets the step below zero show: 0 references and delta -1 give -1, which is
  // reported and stored as 0 instead of borrowing from the neighbouring field.
  s32 next = old + delta;
  if (next < 0) {
    Log::Print(kLOGCHAN_Rsrc, kLOG_Error, belowZero, index);
    next = 0;
  } else if (next > s32(max)) {
    Log::Print(kLOGCHAN_Rsrc, kLOG_Error, aboveMax, index, max);
    next = s32(max);
  }
  word.store((counts & ~mask) | (u32(next) << shift), std::memory_order_release);
  return u32(next);
}

}  // namespace

// Returns the new reference count and unloads nothing; callers have to act on a 0 themselves.
u32 Rs_InstanceMgr::AddRefs(InstanceRow row, u32 index, s32 delta) {
  return AdjustRowCountField(row.counts, index, delta, kRSROW_RefMask, 0, kRSROW_MaxRefs,
                             "Resource row %u released more often than referenced",
                             "Resource row %u has more than %u references");
}

void Rs_InstanceMgr::AddPin(InstanceRow row, u32 index, s32 delta) {
  AdjustRowCountField(row.counts, index, delta, kRSROW_PinMask, kRSROW_PinShift, kRSROW_MaxPins,
                      "Resource row %u unpinned more often than pinned", "Resource row %u has more than %u pins");
}

void* Rs_InstanceMgr::Lock(u32 row, const RsTypeDescriptor* descriptor) {
  if (!IsRowIndex(row)) return nullptr;
  // Pinning before looking keeps UnloadSteps from taking the object away between the two steps.
  // The pin stays even when the load gives null, so a call with a valid row always needs its
  // Unlock.
  Pin(row);
  if (void* object = GetLoadedObject(row)) return object;
  return GetResourceInstance(this, row, descriptor, kRsPriority_Blocking, false, true, false);
}

void Rs_InstanceMgr::Pin(u32 row) {
  if (!IsRowIndex(row)) return;
  plat::CriticalSectionLock lock(&m_lock);
  InstanceRow r = RowAt(row);
  // A pin always brings one reference with it, and Unlock takes both back; changing only one of
  // them would leave the row held or release it early.
  AddPin(r, row, 1);
  AddRefs(r, row, 1);
  r.state.fetch_or(kRSROW_Referenced, std::memory_order_acq_rel);
}

void* Rs_InstanceMgr::TryLock(u32 row) {
  if (!IsRowIndex(row)) return nullptr;
  // The look and the pin happen under one lock, so the object cannot be detached in between. A
  // null result changes no count and must not be followed by Unlock.
  plat::CriticalSectionLock lock(&m_lock);
  void* object = GetLoadedObject(row);
  if (object == nullptr) return nullptr;
  InstanceRow r = RowAt(row);
  AddPin(r, row, 1);
  AddRefs(r, row, 1);
  r.state.fetch_or(kRSROW_Referenced, std::memory_order_acq_rel);
  return object;
}

void Rs_InstanceMgr::Unlock(u32 row, const RsTypeDescriptor* descriptor) {
  if (!IsRowIndex(row)) return;
  {
    plat::CriticalSectionLock lock(&m_lock);
    InstanceRow r = RowAt(row);
    AddPin(r, row, -1);
    // Other references keep the object, so only the release that reaches 0 goes on to unload.
    if (AddRefs(r, row, -1) != 0) return;
  }
  // Runs after the block has given up m_lock, so that the manager's DestroyObject is not called
  // under the lock taken here.
  if (descriptor != nullptr && descriptor->HasFlag(kRSF_Unloadable)) UnloadSteps(row, descriptor, false, false);
}

// The sweep reads and writes the state and count words as plain memory so
// that the compiler can vectorise it (with AVX2 where the processor has it);
// it runs under the table lock, which every writer of these words holds,
// except the setter of the referenced bit, a bit the sweep masks off.
// Lock-free readers see each aligned word either before or after the
// change, never torn.
namespace {

// One pass checks that the block names the rows first, first + 1, ... in
// order (gaps) and that every count may move; a second applies. On a
// release, a row that reaches 0 must be of the first row's type, and that
// type must keep its objects (`unloads` false), so that no row has
// anything to unload.
__attribute__((always_inline, no_sanitize("thread"))) inline bool SweepRefCounts(
    const s32* handles, u32 count, s32 delta, u32* counts, const u32* states, bool unloads) {
  const u32 first = u32(handles[0]);
  // Mismatches are gathered with OR instead of leaving the loop early, which keeps the loop free
  // of branches for vectorising.
  u32 gaps = 0;
  u32 expected = first;
  if (delta > 0) {
    u32 most = 0;
    for (u32 i = 0; i < count; ++i) {
      gaps |= u32(handles[i]) ^ expected;
      // The next row's handle is 16 higher, as the row starts at bit 4: 0x51, 0x61, 0x71 pass,
      // while 0x51, 0x71 leaves a nonzero gap.
      expected += 16;
      const u32 refs = counts[i] & kRSROW_RefMask;
      most = refs > most ? refs : most;
    }
    // Nothing has been written yet, so false lets the caller redo the block row by row, where the
    // count that is already full gets reported.
    if (gaps != 0 || most == kRSROW_MaxRefs) return false;
    // Adding 1 to the whole word changes only the references, which sit in the low bits; the check
    // above rules out a carry into the pins.
    for (u32 i = 0; i < count; ++i) counts[i] += 1;
    return true;
  }
  const u32 firstState = states[0];
  u32 least = kRSROW_MaxRefs;
  u32 stateBits = 0;
  for (u32 i = 0; i < count; ++i) {
    gaps |= u32(handles[i]) ^ expected;
    expected += 16;
    const u32 refs = counts[i] & kRSROW_RefMask;
    least = refs < least ? refs : least;
    // Collects every bit in which some row's state differs from the first row's; only the type
    // bits are looked at later.
    stateBits |= states[i] ^ firstState;
  }
  // A count already at 0 would borrow from the pins, so such a block is left to the row-by-row
  // path, which reports it.
  if (gaps != 0 || least == 0) return false;
  // A lowest count of 1 means at least one row reaches 0; from 2 upwards no row can need unloading
  // and the types do not matter.
  if (least == 1) {
    if (unloads) return false;
    if ((stateBits & kRSROW_TypeMask) != 0) {
      // Several types: only the rows that reach 0 need to share the first one.
      u32 otherType = 0;
      // The subtraction turns the comparison into a mask: all ones for a row with one reference
      // left, 0 for the others. A row of another type with 2 references therefore does not spoil
      // the sweep, but one with 1 does.
      for (u32 i = 0; i < count; ++i)
        otherType |= (states[i] ^ firstState) & kRSROW_TypeMask & (0u - u32((counts[i] & kRSROW_RefMask) == 1));
      if (otherType != 0) return false;
    }
  }
  for (u32 i = 0; i < count; ++i) counts[i] -= 1;
  return true;
}

// Two builds of the same sweep, picked once by what the processor has (a
// plain call, not an ifunc: resolvers run before the sanitizers' run-time
// is ready).
__attribute__((target("avx2"), no_sanitize("thread"))) bool SweepRefCountsAvx2(
    const s32* handles, u32 count, s32 delta, u32* counts, const u32* states, bool unloads) {
  // The sweep is always inlined, so its loops are compiled here with this function's AVX2 target.
  return SweepRefCounts(handles, count, delta, counts, states, unloads);
}

__attribute__((no_sanitize("thread"))) bool SweepRefCountsPlain(
    const s32* handles, u32 count, s32 delta, u32* counts, const u32* states, bool unloads) {
  return SweepRefCounts(handles, count, delta, counts, states, unloads);
}

using SweepRefCountsFn = bool (*)(const s32*, u32, s32, u32*, const u32*, bool);

SweepRefCountsFn PickRefSweep() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? &SweepRefCountsAvx2 : &SweepRefCountsPlain;
}

}  // namespace

// Tries to move the counts of a whole block at once, with m_lock held by the caller. False means
// that no count was changed and the block still has to be handled row by row; true means it is
// done and no row needs unloading.
__attribute__((no_sanitize("thread")))
bool Rs_InstanceMgr::AdjustConsecutiveRefs(const s32* handles, u32 count, s32 delta) {
  // The sweep adds or subtracts exactly 1, so any other delta takes the slow path.
  if (count < kMinRefSweep || (delta != 1 && delta != -1)) return false;
  const u32 first = u32(handles[0]);
  if ((first & 1) == 0) return false;
  const u32 firstRow = first >> 4;
  // The sweep reads count words from firstRow on before it knows that the handles are consecutive,
  // so the length is checked against the block's end here.
  if (!IsRowIndex(firstRow) || count > kMaxRows - firstRow) return false;
  bool unloads = false;
  if (delta < 0) {
    // Only the first row's type is looked up; the sweep refuses a block in which a row of another
    // type would reach 0.
    const RsTypeDescriptor* descriptor = Rs_DescriptorRegistry::GetByIndex(TypeIndexOf(m_states[firstRow]));
    unloads = descriptor != nullptr && descriptor->HasFlag(kRSF_Unloadable);
  }
  // The static is initialised once, on the first call, even when several threads arrive together.
  static const SweepRefCountsFn sweep = PickRefSweep();
  return sweep(handles, count, delta, m_counts + firstRow, m_states + firstRow, unloads);
}

// Needs m_lock held by the caller. Returns how many rows of unloadable types went from referenced
// to 0 and were passed to UnloadSteps, including those that were only queued for their owner
// thread.
u32 Rs_InstanceMgr::AdjustRefCounts(const s32* handles, u32 count, s32 delta) {
  u32 released = 0;
  // Handles usually come as long runs of consecutive rows (a file's
  // resources, a clump's sorted members): such a block whose counts all
  // stay inside their field and that unloads nothing is changed in one
  // sweep; any other block goes row by row.
  const RsTypeDescriptor* descriptor = nullptr;
  // Remembers the last type looked up, since neighbouring rows often share one. The starting pair,
  // no type and a null descriptor, makes untyped rows skip the lookup.
  u32 descriptorType = kRsNoType;
  for (u32 start = 0; start < count; start += kRefSweepBlock) {
    // The last block may be short: two and a half blocks of handles give two full blocks and a
    // half one.
    const u32 blockCount = count - start < kRefSweepBlock ? count - start : kRefSweepBlock;
    if (AdjustConsecutiveRefs(handles + start, blockCount, delta)) continue;
    for (u32 i = start; i < start + blockCount; ++i) {
      const s32 handle = handles[i];
      if ((handle & 1) == 0) continue;
      const u32 row = u32(handle) >> 4;
      if (!IsRowIndex(row)) continue;
      InstanceRow r = RowAt(row);
      const u32 old = r.counts.load(std::memory_order_relaxed) & kRSROW_RefMask;
      const u32 now = AddRefs(r, row, delta);
      // The old count is tested as well, so releasing a row that was already at 0 reports the
      // error but does not unload it again.
      if (now != 0 || old == 0 || delta >= 0) continue;
      const u32 type = TypeIndexOf(r.state.load(std::memory_order_relaxed));
      if (type != descriptorType) {
        descriptor = Rs_DescriptorRegistry::GetByIndex(type);
        descriptorType = type;
      }
      if (descriptor == nullptr || !descriptor->HasFlag(kRSF_Unloadable)) continue;
      UnloadSteps(row, descriptor, false, false);
      ++released;
    }
  }
  return released;
}

// Returns the number of rows sent to be unloaded, 0 or 1, not the new reference count.
u32 Rs_InstanceMgr::AdjustRefCount(s32 handle, s32 delta) {
  plat::CriticalSectionLock lock(&m_lock);
  return AdjustRefCounts(&handle, 1, delta);
}

u32 Rs_InstanceMgr::AdjustRefCountRuns(const u32* runs, u32 runCount, const s32* handles, s32 delta) {
  plat::CriticalSectionLock lock(&m_lock);
  u32 released = 0;
  // Runs that continue one another are one stretch of the handle array:
  // they are handed over together, in the same order.
  for (u32 i = 0; i < runCount;) {
    // A run holds its start above the low 8 bits and its length in them, so at most 255 handles.
    // 0x0A03 covers handles 10 to 12; 0x0D02 starts at 13, where that ends, so both go on as one
    // stretch of 5.
    const u32 start = runs[i] >> 8;
    u32 end = start + (runs[i] & 0xFFu);
    for (++i; i < runCount && (runs[i] >> 8) == end; ++i) end += runs[i] & 0xFFu;
    released += AdjustRefCounts(handles + start, end - start, delta);
  }
  return released;
}

// --- Unloading --------------------------------------------------------------

u32 Rs_InstanceMgr::UnloadSteps(u32 row, const RsTypeDescriptor* descriptor, bool retire,
                                bool onlyIfUnreferenced) {
  // Works in two stages: the object is detached from its row under m_lock, then retired or
  // destroyed. Returns 1 when an object was detached and 0 when the row was empty, kept or queued.
  InstanceRow r = RowAt(row);
  // Objects of owner-thread types are destroyed on that thread only.
  if (descriptor != nullptr && descriptor->HasFlag(kRSF_OwnerThread) && !IsActiveOwner(descriptor)) {
    {
      plat::CriticalSectionLock lock(&m_lock);
      // The object word is left alone, but without the referenced bit RsHandle::IsLoaded already
      // answers false while IsReleasePending answers true.
      u32 state = r.state.load(std::memory_order_relaxed);
      r.state.store((state | kRSROW_ReleasePending) & ~u32(kRSROW_Referenced), std::memory_order_release);
    }
    // Callers such as AdjustRefCount still hold m_lock here, so the order is m_lock before
    // m_deferredLock; taking them the other way round could deadlock.
    plat::CriticalSectionLock deferred(&m_deferredLock);
    m_deferredUnloads.PushBack(row);
    return 0;
  }

  uintptr_t old = 0;
  u32 pins = 0;
  {
    plat::CriticalSectionLock lock(&m_lock);
    u32 state = r.state.load(std::memory_order_relaxed);
    // Checked again under the lock, because the row may have been referenced since the caller
    // decided to unload it.
    if (onlyIfUnreferenced && (state & kRSROW_Referenced)) return 0;
    // The pending counts drop here only if the cancel succeeds. Otherwise the load still finishes,
    // and InstallObject lowers them and unloads the new object if the referenced bit is still
    // clear.
    if ((state & kRSROW_Pending) && m_ioMgr != nullptr && m_ioMgr->Cancel(HandleOfRow(row))) {
      m_pendingCount -= 1;
      if (state & kRSROW_LowPriority) m_lowPriorityPendingCount -= 1;
      state &= ~u32(kRSROW_Pending | kRSROW_LowPriority);
      r.state.store(state, std::memory_order_release);
    }
    pins = GetPinCount(row);
    // A pinned row keeps its object and its flags unless retire is set; old then stays 0 and the
    // call ends with 0.
    if (pins == 0 || retire) {
      state &= ~u32(kRSROW_Referenced);
      const uintptr_t word = r.object.load(std::memory_order_relaxed);
      old = word & ~uintptr_t(1);
      // Words 0 and 1 hold no pointer, so there is nothing to detach.
      if (word > 1) {
        uintptr_t next = 0;
        // Handles are still counted on this row, so a type with placeholders gets one in place of
        // the object rather than an empty row.
        if (GetRefCount(row) != 0 && descriptor != nullptr && descriptor->HasFlag(kRSF_Placeholder) &&
            descriptor->Manager != nullptr) {
          void* placeholder = descriptor->Manager->MakePlaceholder(HandleOfRow(row), descriptor);
          assert((reinterpret_cast<uintptr_t>(placeholder) & 1) == 0);
          if (placeholder != nullptr) {
            next = reinterpret_cast<uintptr_t>(placeholder) | 1;
            // The manager may hand back the very object being removed; clearing old keeps it from
            // being destroyed while the row points at it.
            if (reinterpret_cast<uintptr_t>(placeholder) == old) old = 0;
          }
        }
        r.object.store(next, std::memory_order_release);
      }
      state &= ~u32(kRSROW_ReleasePending);
      r.state.store(state, std::memory_order_release);
    }
  }
  if (old == 0) return 0;
  void* object = reinterpret_cast<void*>(old);
  if (retire) {
    plat::CriticalSectionLock lock(&m_lock);
    // A retired object is only recorded, with the pins it had, and stays alive for its holders
    // until ReleasePinnedAndRetired destroys it.
    m_retired.PushBack(RetiredObject{descriptor, object, row, pins});
  } else if (descriptor != nullptr && descriptor->Manager != nullptr) {
    descriptor->Manager->DestroyObject(descriptor, object);
  }
  return 1;
}

// Filters for UnloadSteps: a row outside the table is ignored, and with onlyUnloadable set so is a
// type without kRSF_Unloadable or a row without a descriptor.
u32 Rs_InstanceMgr::UnloadRow(u32 row, const RsTypeDescriptor* descriptor, bool retire, bool onlyIfUnreferenced,
                              bool onlyUnloadable) {
  if (!IsRowIndex(row)) return 0;
  if (onlyUnloadable && (descriptor == nullptr || !descriptor->HasFlag(kRSF_Unloadable))) return 0;
  return UnloadSteps(row, descriptor, retire, onlyIfUnreferenced);
}

void Rs_InstanceMgr::InstallObject(u32 row, void* object) {
  if (!IsRowIndex(row)) return;
  assert((reinterpret_cast<uintptr_t>(object) & 1) == 0);
  plat::CriticalSectionLock lock(&m_lock);
  InstanceRow r = RowAt(row);
  const RsTypeDescriptor* descriptor = GetRowDescriptor(row);
  const bool unloadable = descriptor != nullptr && descriptor->HasFlag(kRSF_Unloadable);
  // A null object leaves whatever the row holds in place unless the type is unloadable.
  if (object == nullptr) {
    if (unloadable) UnloadSteps(row, descriptor, false, false);
    return;
  }
  // The mark bit is removed, so a placeholder that the new object replaces is destroyed at the end
  // like any other old object.
  const uintptr_t old = r.object.load(std::memory_order_relaxed) & ~uintptr_t(1);
  r.object.store(reinterpret_cast<uintptr_t>(object), std::memory_order_release);
  u32 state = r.state.load(std::memory_order_relaxed);
  if (state & kRSROW_Pending) m_pendingCount -= 1;
  // A low-priority load was counted in both totals by MarkLoadPending, so both are lowered.
  if ((state & kRSROW_Pending) && (state & kRSROW_LowPriority)) m_lowPriorityPendingCount -= 1;
  state &= ~u32(kRSROW_Pending | kRSROW_LowPriority);
  // Stored before UnloadSteps, which reads the state again: a pending bit left there could make it
  // cancel and lower the counts a second time.
  r.state.store(state, std::memory_order_release);
  // The holder let go while the load ran: nothing keeps the new object.
  if (!(state & kRSROW_Referenced) && unloadable) UnloadSteps(row, descriptor, false, false);
  // The old object is destroyed only after the row points at the new one, and installing the same
  // object again must not destroy it.
  if (old != 0 && old != reinterpret_cast<uintptr_t>(object) && descriptor != nullptr &&
      descriptor->Manager != nullptr)
    descriptor->Manager->DestroyObject(descriptor, reinterpret_cast<void*>(old));
}

// Returns whatever the row already holds, loaded or placeholder, and makes a placeholder only for
// an empty row. Without force, a row nobody references gets null.
void* Rs_InstanceMgr::GetOrCreatePlaceholder(u32 row, const RsTypeDescriptor* descriptor, bool force) {
  if (!IsRowIndex(row)) return nullptr;
  plat::CriticalSectionLock lock(&m_lock);
  InstanceRow r = RowAt(row);
  if (!force && GetRefCount(row) == 0) return nullptr;
  const uintptr_t word = r.object.load(std::memory_order_relaxed);
  if (word != 0) return reinterpret_cast<void*>(word & ~uintptr_t(1));
  if (descriptor == nullptr || descriptor->Manager == nullptr) return nullptr;
  void* placeholder = descriptor->Manager->MakePlaceholder(HandleOfRow(row), descriptor);
  if (placeholder != nullptr) r.object.store(reinterpret_cast<uintptr_t>(placeholder) | 1, std::memory_order_release);
  return placeholder;
}

void Rs_InstanceMgr::UnloadTypes(u32 categoryMask, bool onlyUnloadable) {
  // Held for the whole walk, so DestroyObject runs with m_lock taken by this thread, unlike the
  // unload in Unlock.
  plat::CriticalSectionLock lock(&m_lock);
  const u32 count = GetRowCount();
  for (u32 row = 0; row < count; ++row) {
    const RsTypeDescriptor* descriptor = GetRowDescriptor(row);
    if (descriptor == nullptr || (descriptor->CategoryMask & categoryMask) == 0) continue;
    if (GetPinCount(row) != 0) continue;
    // References do not protect a row here; only the pin check above does.
    UnloadRow(row, descriptor, false, false, onlyUnloadable);
  }
}

void Rs_InstanceMgr::MarkShadowed(u32 row) {
  if (!IsRowIndex(row)) return;
  plat::CriticalSectionLock lock(&m_lock);
  const u32 state = RowAt(row).state.load(std::memory_order_relaxed);
  // The file index is kept, so the row still finds its file and name, but it no longer counts
  // under its old type and ForEachInstance passes over it.
  RowAt(row).state.store((state & ~u32(kRSROW_TypeMask)) | (u32(kRsNoType) << kRSROW_TypeShift) | kRSROW_Shadowed,
                          std::memory_order_release);
}

void Rs_InstanceMgr::MarkLoadPending(u32 row, u32 priority) {
  if (!IsRowIndex(row)) return;
  plat::CriticalSectionLock lock(&m_lock);
  u32 state = RowAt(row).state.load(std::memory_order_relaxed);
  // Each row is counted once: a second request while the first is pending changes neither the
  // counts nor the recorded priority.
  if (state & kRSROW_Pending) return;
  state |= kRSROW_Pending;
  ++m_pendingCount;
  if (priority <= kRsPriority_Low) {
    state |= kRSROW_LowPriority;
    ++m_lowPriorityPendingCount;
  }
  RowAt(row).state.store(state, std::memory_order_release);
}

void Rs_InstanceMgr::MarkReferenced(u32 row) {
  if (!IsRowIndex(row)) return;
  // Sets one bit atomically without m_lock and leaves the counts alone, so a later release still
  // depends on references taken elsewhere.
  RowAt(row).state.fetch_or(kRSROW_Referenced, std::memory_order_acq_rel);
}

u32 Rs_InstanceMgr::GetDeferredUnloadCount() {
  plat::CriticalSectionLock lock(&m_deferredLock);
  return m_deferredUnloads.Count();
}

u32 Rs_InstanceMgr::GetRetiredCount() {
  plat::CriticalSectionLock lock(&m_lock);
  return m_retired.Count();
}

RetiredObject Rs_InstanceMgr::GetRetired(u32 index) {
  plat::CriticalSectionLock lock(&m_lock);
  // The record is returned by value, so it stays usable when the list grows; an index past the end
  // gives an empty one with kNoRow.
  return index < m_retired.Count() ? m_retired[index] : RetiredObject{nullptr, nullptr, kNoRow, 0};
}

// --- Life cycle -------------------------------------------------------------

void Rs_InstanceMgr::Reset() {
  // The asset-file pool follows the current UsePackfiles setting (taken
  // before the table lock: the resolver lock comes first).
  RsAssetFile::ResetPool();
  plat::CriticalSectionLock lock(&m_lock);
  if (m_objects != nullptr) {
    for (u32 i = 0; i < kMaxRows; ++i) {
      RowAt(i).object.store(0, std::memory_order_relaxed);
      RowAt(i).state.store(0, std::memory_order_relaxed);
      RowAt(i).counts.store(0, std::memory_order_relaxed);
    }
  }
  m_files.SetCount(0);
  // Puts the null entry back at index 0, as the constructor did, so that the next file gets index
  // 1 and not the index that means no file.
  m_files.PushBack(nullptr);
}

void Rs_InstanceMgr::ReleasePinnedAndRetired() {
  // Pinned holders keep their pointers for the whole run, and replaced
  // objects of pinned rows stay alive for them; once the table shuts down
  // no handle can reach either, so both go back to their managers here
  // instead of being left allocated behind the table.
  plat::CriticalSectionLock lock(&m_lock);
  const u32 count = GetRowCount();
  for (u32 row = 0; row < count; ++row) {
    const RsTypeDescriptor* descriptor = GetRowDescriptor(row);
    // Retiring gets past the pin check in UnloadSteps and moves the object to m_retired, so the
    // loop below destroys these together with the ones retired earlier. The two loops must keep
    // this order.
    if (descriptor != nullptr && GetPinCount(row) != 0) UnloadSteps(row, descriptor, true, false);
  }
  for (const RetiredObject& retired : m_retired) {
    if (retired.descriptor != nullptr && retired.descriptor->Manager != nullptr && retired.object != nullptr)
      retired.descriptor->Manager->DestroyObject(retired.descriptor, retired.object);
  }
  m_retired.SetCount(0);
}

void Rs_InstanceMgr::Shutdown() {
  // Mounting takes the resolver lock before the table lock, and a file
  // unmounts its names when it is destroyed: the names are cleared and the
  // files destroyed outside the table lock, the names first since they
  // point at the files.
  Array<RsFile*> files(kMEMTAG_RsrcSystem);
  // The resource thread installs objects under the table lock: it is
  // joined before that lock is taken.
  StopResourceThread();
  {
    plat::CriticalSectionLock lock(&m_lock);
    // I/O stops and the requests are dropped before any row is emptied, so that no finished load
    // puts an object into a row already handled.
    if (m_ioMgr != nullptr) m_ioMgr->Stop();
    DropRequests();
    // Takes the unpinned rows, whether their types are unloadable or not; the pinned ones are left
    // for the next call.
    UnloadTypes(kRSC_All, false);
    ReleasePinnedAndRetired();
    // A file may own several entries of the list; each is destroyed once.
    for (u32 i = 1; i < m_files.Count(); ++i) {
      if (m_files[i] != nullptr && files.Find(m_files[i]) < 0) files.PushBack(m_files[i]);
    }
    m_files.SetCount(0);
    m_files.PushBack(nullptr);
  }
  ClearResourceNames();
  for (RsFile* file : files) delete file;
  plat::CriticalSectionLock lock(&m_lock);
  // The rows stay in range while the files are being deleted; from here on old handles name no row
  // and are ignored.
  m_rowCount.store(0, std::memory_order_release);
  if (m_cacheMgr != nullptr) {
    m_cacheMgr->~Rs_CacheMgr();
    MemFree(m_cacheMgr);
    // Set to null so that the destructor does not free the cache manager again.
    m_cacheMgr = nullptr;
  }
}

bool Rs_Init() {
  if (g_rsStarted) return true;
  g_rsStarted = true;
  ClearResourceNames();
  Rs_InstanceMgr* table = new Rs_InstanceMgr();
  if (table == nullptr) return false;
  // Reset clears every row and the file list, so it has to come before MountPacks or it would wipe
  // what was mounted.
  table->Reset();
  ComputeLayoutHashes();
  InstallPrototypeResourceHooks();
  return MountPacks();
}

void Rs_Exit() {
  if (!g_rsStarted) return;
  RemovePrototypeResourceHooks();
  if (Rs_InstanceMgr* table = Rs_InstanceMgr::Get()) {
    // Deleting the table alone would leave its objects and files allocated, so Shutdown goes
    // first, while the table can still be reached through Get.
    table->Shutdown();
    delete table;
  }
  FreeTypeExtensions();
  // Lazy clump members point at remembered names.
  ClumpDatabase::Clear();
  ClearRememberedNames();
  // Lets a later Rs_Init build a new table.
  g_rsStarted = false;
}
