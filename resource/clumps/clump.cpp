/*
 * Builds runtime groups of resource handles and passes requests, waits, pins and references from a
 * group on to the instance table. A clump's members are those of a shared database definition
 * followed by its own handle list, and the operations walk both parts, turning each handle into a
 * table row through the helpers at the top. Storage comes either from Make or from the caller
 * through InitNamed, which decides what Delete frees. AdjustReference touches the members only
 * when the clump's count leaves 0 or returns to it, and AddResource gives a late member the
 * reference the others already hold.
 */
#include "resource/clumps/clump.h"

#include <cstring>
#include <new>

#include "core/memory/memory.h"
#include "core/text/string.h"
#include "core/text/text_input_data_stream.h"
#include "resource/clumps/clump_database.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/instances/rs_loading.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/rs_descriptor_registry.h"

namespace {

// Bit 0 marks a usable handle and the bits from 4 up are its row: 0x1231 is valid with row 0x123.
// An unresolved member, -16 or 0xFFFFFFF0, has bit 0 clear but would still yield a huge row, so
// test validity before using the row.
bool IsValidClumpMember(s32 handle) { return (u32(handle) & 1u) != 0; }
u32 ClumpMemberRow(s32 handle) { return u32(handle) >> 4; }

// The descriptor of a valid member's row, or null (invalid handle, no
// table, unregistered type).
const RsTypeDescriptor* ClumpMemberType(Rs_InstanceMgr* table, s32 handle) {
  if (table == nullptr || !IsValidClumpMember(handle)) return nullptr;
  return table->GetRowDescriptor(ClumpMemberRow(handle));
}

void RequestClumpMember(Rs_InstanceMgr* table, s32 handle, u32 level, bool filtered) {
  const RsTypeDescriptor* descriptor = ClumpMemberType(table, handle);
  if (descriptor == nullptr) return;
  if (filtered && descriptor->HasFlag(kRSF_Streamed) && descriptor->HasFlag(kRSF_Unloadable)) return;
  const u32 row = ClumpMemberRow(handle);
  const u32 state = table->GetState(row);
  // Low levels skip a member that is already loaded and referenced: levels 0 and 1 normally, only
  // level 0 when the row is marked low priority. Levels 2 and 3 go on to the request even for a
  // loaded row.
  const u32 highestSkipped = (state & kRSROW_LowPriority) != 0 ? 0 : 1;
  if ((state & kRSROW_Referenced) != 0 && table->GetLoadedObject(row) != nullptr && level <= highestSkipped) return;
  // The level indexes a table of four priorities, so it must be 0 to 3 here; RequestMembers clamps
  // it first.
  GetResourceInstance(table, row, descriptor, Clump::kLevelPriority[level], false, false, false);
}

// Requests at 1000 (waiting when asked) a member whose row holds nothing.
void LoadClumpMember(Rs_InstanceMgr* table, s32 handle, bool wait, bool onlyWhenEmpty) {
  const RsTypeDescriptor* descriptor = ClumpMemberType(table, handle);
  if (descriptor == nullptr) return;
  if (onlyWhenEmpty && table->GetLoadedObject(ClumpMemberRow(handle)) != nullptr) return;
  GetResourceInstance(table, ClumpMemberRow(handle), descriptor, kRsPriority_Blocking, false, wait, false);
}

bool ClumpMemberIsLoaded(Rs_InstanceMgr* table, s32 handle) {
  const RsTypeDescriptor* descriptor = ClumpMemberType(table, handle);
  // A member without a usable type, or of a streamed type, counts as loaded. Otherwise a single
  // unresolved handle would keep IsLoaded false for good.
  if (descriptor == nullptr || descriptor->HasFlag(kRSF_Streamed)) return true;
  const u32 row = ClumpMemberRow(handle);
  return table->GetLoadedObject(row) != nullptr && (table->GetState(row) & kRSROW_Referenced) != 0;
}

}  // namespace

Clump::Clump() : m_sourceHandle(kRsNullHandle), m_own(kMEMTAG_RsrcClump) {}

Clump::~Clump() { MemDelete(m_name); }

Clump* Clump::Make(const char* name, s32 source, ClumpDefinition* definition) {
  void* memory = MemNew(sizeof(Clump), kMEMTAG_RsrcClump);
  if (memory == nullptr) return nullptr;
  Clump* clump = new (memory) Clump();
  // Tells Delete that the block came from MemNew and must be freed with the clump.
  clump->m_ownsStorage = true;
  clump->m_name = name != nullptr ? MemStrDup(name, kMEMTAG_RsrcClump) : nullptr;
  clump->m_sourceHandle = source;
  clump->m_definition = definition;
  // The total starts at the definition's count and grows with the own list, so it stays the sum of
  // both parts that GetMember indexes.
  clump->m_memberCount = definition != nullptr ? definition->memberCount : 0;
  return clump;
}

Clump* Clump::CreateByName(const char* name) {
  ClumpDefinition* definition = ClumpDatabase::FindByName(name);
  return definition != nullptr ? Make(name, kRsNullHandle, definition) : nullptr;
}

Clump* Clump::CreateFromRef(s32 handle) {
  ClumpDefinition* definition = ClumpDatabase::FindByHandle(handle);
  return definition != nullptr ? Make(nullptr, handle, definition) : nullptr;
}

Clump* Clump::CreateImmediate(const char* text) {
  if (text == nullptr || text[0] == '\0') return nullptr;
  TextInputDataStream stream(text);
  Array<String> paths(kMEMTAG_RsrcClump);
  Array<RsNamedType> entries(kMEMTAG_RsrcClump);
  if (stream.IsListStart()) {
    stream.BeginList();
    while (!stream.IsListEnd() && !stream.HasErrors() && !stream.AtEnd()) {
      const size_t before = stream.GetPosition();
      String value;
      stream.ReadString(value);
      // A read that consumes nothing would repeat forever on malformed text, so a position that
      // did not move ends the loop.
      if (stream.GetPosition() == before) break;
      const char* entry = value.CStr();
      if (entry[0] == '*') continue;
      const char* colon = std::strchr(entry, ':');
      if (colon == nullptr) continue;
      const RsTypeDescriptor* descriptor = Rs_DescriptorRegistry::FindByName(colon + 1);
      if (descriptor == nullptr) continue;
      String path;
      // The first colon splits the entry: "a/b:T" gives the path "a/b" and looks up the type "T".
      path.SetText(entry, s32(colon - entry));
      paths.PushBack(path);
      entries.PushBack(RsNamedType{nullptr, descriptor});
    }
    stream.EndList();
  }
  // The name pointers are taken only once the list of paths has stopped growing, because a growing
  // array may move its strings. Entry i and path i were pushed together, so the indices match.
  for (u32 i = 0; i < entries.Count(); ++i) entries[i].name = paths[i].CStr();
  Clump* clump = Make("cutscene", kRsNullHandle, nullptr);
  if (clump == nullptr) return nullptr;
  clump->m_own.SetCount(entries.Count(), true);
  if (!entries.IsEmpty()) ResolveResourceIds(clump->m_own.Data(), entries.Count(), entries.Data());
  clump->m_memberCount = entries.Count();
  return clump;
}

void Clump::InitNamed(const char* name, Clump* storage) {
  // Constructs over the storage without destroying what was there, so it must not hold a live
  // clump. The ownership flag stays false, which makes Delete leave the block to the caller.
  new (storage) Clump();
  storage->m_name = name != nullptr ? MemStrDup(name, kMEMTAG_RsrcClump) : nullptr;
}

Clump* Clump::CreateNamed(const char* name) { return Make(name, kRsNullHandle, nullptr); }

s32 Clump::GetMember(u32 index) const {
  const u32 defined = m_definition != nullptr ? m_definition->memberCount : 0;
  if (index < defined) return ClumpDefinition::GetMember(m_definition, index);
  // With 3 defined and 2 own members, index 4 becomes own index 1, while index 5 becomes 2 and
  // gives the null handle.
  index -= defined;
  return index < m_own.Count() ? m_own[index] : kRsNullHandle;
}

bool Clump::AddResource(s32 handle, Clump* clump) {
  if (!IsValidClumpMember(handle)) return false;
  if (ClumpDefinition::Contains(clump->m_definition, handle)) return true;
  // The first own member whose row is greater.
  const u32 row = ClumpMemberRow(handle);
  // Binary search over the rows, which relies on the own list being sorted. With rows 3, 5, 9 and
  // a new row 5, low ends at 2, so an equal row can only sit just before it.
  u32 low = 0, high = clump->m_own.Count();
  while (low < high) {
    const u32 middle = (low + high) / 2;
    if (ClumpMemberRow(clump->m_own[middle]) <= row) low = middle + 1;
    else high = middle;
  }
  if (low > 0 && ClumpMemberRow(clump->m_own[low - 1]) == row && IsValidClumpMember(clump->m_own[low - 1])) return true;
  // The push only makes room; the shift then opens the slot at low. Adding row 6 to 3, 5, 9 goes
  // through 3, 5, 9, 6 and 3, 5, 9, 9 to 3, 5, 6, 9.
  clump->m_own.PushBack(handle);
  for (u32 i = clump->m_own.Count() - 1; i > low; --i) clump->m_own[i] = clump->m_own[i - 1];
  clump->m_own[low] = handle;
  ++clump->m_memberCount;
  // A referenced clump already holds one reference on its members, so the newcomer needs one too.
  // Without it, the release at count 0 would take away a reference this clump never added.
  if (clump->GetRefCount() != 0) {
    if (Rs_InstanceMgr* table = Rs_InstanceMgr::Get()) {
      plat::CriticalSectionLock lock(table->GetLock());
      table->AdjustRefCount(handle, 1);
    }
  }
  return false;
}

void Clump::AddClump(const Clump* source, Clump* destination) {
  for (u32 i = 0; i < source->GetMemberCount(); ++i) AddResource(source->GetMember(i), destination);
}

void Clump::RequestMembers(u32 level, bool filtered) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if (table == nullptr) return;
  if (level > 3) level = 3;
  const u32 defined = m_definition != nullptr ? m_definition->memberCount : 0;
  for (u32 i = 0; i < defined; ++i) RequestClumpMember(table, ClumpDefinition::GetMember(m_definition, i), level, filtered);
  // Own members are walked from last to first; testing before the decrement keeps the unsigned
  // index from wrapping on an empty list.
  for (u32 i = m_own.Count(); i-- > 0;) RequestClumpMember(table, m_own[i], level, filtered);
}

void Clump::Preload(Clump* clump, u32 level) { clump->RequestMembers(level, false); }

void Clump::PreloadFiltered(Clump* clump, u32 level) { clump->RequestMembers(level, true); }

void Clump::LoadBlocking(Clump* clump) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if (table == nullptr) return;
  // Every read is queued before the first wait.
  Preload(clump, 3);
  const ClumpDefinition* definition = clump->m_definition;
  const u32 defined = definition != nullptr ? definition->memberCount : 0;
  for (u32 i = 0; i < defined; ++i) LoadClumpMember(table, ClumpDefinition::GetMember(definition, i), false, false);
  // The second pass waits only for rows that are still empty, so members whose object has arrived
  // meanwhile cost no further request.
  for (u32 i = 0; i < defined; ++i) LoadClumpMember(table, ClumpDefinition::GetMember(definition, i), true, true);
  for (u32 i = clump->m_own.Count(); i-- > 0;) LoadClumpMember(table, clump->m_own[i], true, true);
}

bool Clump::IsLoaded(const Clump* clump) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  // Without an instance table nothing can be loaded, so only a clump with no members counts as
  // ready.
  if (table == nullptr) return clump->GetMemberCount() == 0;
  for (u32 i = 0; i < clump->GetMemberCount(); ++i)
    if (!ClumpMemberIsLoaded(table, clump->GetMember(i))) return false;
  return true;
}

void Clump::PinAll(Clump* clump) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if (table == nullptr) return;
  const u32 defined = clump->m_definition != nullptr ? clump->m_definition->memberCount : 0;
  for (u32 i = 0; i < defined; ++i) {
    const s32 handle = ClumpDefinition::GetMember(clump->m_definition, i);
    // The type check also rejects invalid handles, whose row bits must not reach Pin.
    if (ClumpMemberType(table, handle) != nullptr) table->Pin(ClumpMemberRow(handle));
  }
  for (u32 i = clump->m_own.Count(); i-- > 0;) {
    if (ClumpMemberType(table, clump->m_own[i]) != nullptr) table->Pin(ClumpMemberRow(clump->m_own[i]));
  }
}

u32 Clump::AdjustReference(s32 delta, Clump* clump) {
  // The old value returned by the atomic add shows which caller made the transition. Going 0 to 1
  // adds one reference per member, 2 to 1 does nothing, and 1 to 0 releases. A step from 0 to 3
  // still adds just one per member.
  const s32 old = clump->m_refCount.fetch_add(delta, std::memory_order_acq_rel);
  s32 memberDelta = 0;
  if (old == 0) memberDelta = 1;
  else if (old + delta == 0) memberDelta = -1;
  if (memberDelta == 0) return 0;
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if (table == nullptr) return 0;
  // One lock spans both parts, so the definition's members and the own members change as a single
  // step for other users of that lock.
  plat::CriticalSectionLock lock(table->GetLock());
  u32 released = 0;
  if (const ClumpDefinition* definition = clump->m_definition) {
    released += table->AdjustRefCountRuns(definition->runs.Data(), definition->runs.Count(),
                                          ClumpDatabase::GetMemberHandles(), memberDelta);
  }
  if (!clump->m_own.IsEmpty())
    released += table->AdjustRefCounts(clump->m_own.Data(), clump->m_own.Count(), memberDelta);
  return memberDelta < 0 ? released : 0;
}

void Clump::Delete(Clump* clump) {
  if (clump == nullptr) return;
  const s32 count = clump->GetRefCount();
  // Gives back everything outstanding in one step: a count of 3 is adjusted by -3, reaches 0 and
  // releases each member once. This must come before the own list and the definition are dropped,
  // since they name the members to release.
  if (count != 0) AdjustReference(-count, clump);
  if (clump->m_ownsStorage) {
    clump->~Clump();
    MemDelete(clump);
    return;
  }
  // The caller's storage stays a valid empty clump.
  MemDelete(clump->m_name);
  clump->m_name = nullptr;
  clump->m_own.Free();
  clump->m_definition = nullptr;
  clump->m_memberCount = 0;
}
