/*
 * Runs one character's dialogue sets: chooses the next line of a set, counts down its plays, tells
 * listeners when it completes, and keeps the table of set states with the map from dialogue types
 * to set names. SetReactions only references a reaction resource and clears the initialised flag;
 * the first Find or GetSetForDialogType then reads it through InitReactions and AddReactions.
 * States point straight into the sets of loaded resources, so AddSetState pins a resource before
 * storing a state from it, and the library destructor deletes the states before unlocking the
 * rows. Line states are built on first use, so a set that is never spoken costs no such array.
 */
#include "game/mission/dialog/dialog_set_library.h"

#include <new>

#include "audio/wave_cache.h"
#include "object/values/sound_cue.h"
#include "core/memory/memory.h"
#include "core/random/random.h"
#include "game/mission/completion_listeners.h"
#include "platform/clock.h"
#include "resource/handles/rs_handle.h"
#include "resource/instances/rs_instance_mgr.h"
#include "ui/localisation/line_database.h"

namespace {

// The early request of a reaction line's wave: acquired with the line's
// voice cue, so that it is cached when the line plays.
void RequestWaveEarly(u8 cueSlot, LineCode line) {
  if (cueSlot != 0) AcquireCachedWave(LineCueTable::Get(cueSlot), line.Index);
}

// Locks a resource row (pin and reference) while a library holds its sets.
void LockDialogRow(s32 handle) {
  // The row number sits above the low four bits and bit 0 must be set: handle 0x31 gives row 3,
  // while 0x30 is ignored. UnlockDialogRow applies the same tests.
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  const u32 row = u32(handle) >> 4;
  if ((handle & 1) == 0 || table == nullptr || row >= table->GetRowCount()) return;
  table->Pin(row);
}

void UnlockDialogRow(s32 handle) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  const u32 row = u32(handle) >> 4;
  if ((handle & 1) == 0 || table == nullptr || row >= table->GetRowCount()) return;
  table->Unlock(row, RsHandle::GetDescriptor(handle));
}

// Also used for handles of DialogReactionSets; the DialogSets type here only serves to borrow the
// comparison of RsRef.
bool SameDialogResource(s32 a, s32 b) { return RsRef<DialogSets>(a) == RsRef<DialogSets>(b); }

void DeleteDialogSetState(DialogSetState* state) {
  if (state == nullptr) return;
  state->~DialogSetState();
  MemFree(state);
}

template <class K, class V>
void ReserveLibraryTable(HashTable<K, V>& table, u32 n) {
  // Leaves an eighth of the slots free: n = 70 needs 70 * 8 / 7 + 1 = 81. The product is taken in
  // 64 bits so that a large n cannot wrap.
  const u64 need = (u64(n) * 8) / 7 + 1;
  if (need > table.Capacity()) table.Reserve(u32(need));
}

}  // namespace

// ---- DialogSetState --------------------------------------------------------------

DialogSetState::DialogSetState(const DialogSet* set, const Name& name, s32 resource)
    : Set(set), SetName(name), Resource(resource) {}

DialogSetState::~DialogSetState() {
  if (LineStates != nullptr) MemFree(LineStates);
  if (Listeners != nullptr) {
    // The array was made by placement new in a MemNew block, so its destructor is run by hand
    // before the block is freed. The listeners themselves are not touched.
    Listeners->~Array();
    MemFree(Listeners);
  }
}

u32 DialogSetState::GetLineCount() const { return Set != nullptr ? Set->Lines.Count() : 0; }

DialogLineState* DialogSetState::GetLines() {
  const u32 count = GetLineCount();
  if (LineStates != nullptr || count == 0) return LineStates;
  void* block = MemNew(sizeof(DialogLineState) * count, kMEMTAG_Voice);
  if (block == nullptr) return nullptr;
  LineStates = static_cast<DialogLineState*>(block);
  for (u32 i = 0; i < count; ++i) {
    LineStates[i].Line = &Set->Lines[i];
    LineStates[i].RemainingPlays = Set->Lines[i].MaxPlays;  // sign-extended: -1 stays -1
  }
  return LineStates;
}

s32 DialogSetState::PickRandomLine(u32 r) {
  const u32 count = GetLineCount();
  DialogLineState* lines = GetLines();
  if (count == 0 || lines == nullptr) return -1;
  // A set of one line may say it again; otherwise never the last line.
  auto candidate = [&](u32 i) { return lines[i].RemainingPlays != 0 && (count == 1 || s32(i) != Last); };
  u64 total = 0;
  bool any = false;
  for (u32 i = 0; i < count; ++i) {
    if (!candidate(i)) continue;
    any = true;
    total += lines[i].Line->Weight;
  }
  if (!any || total == 0) return -1;
  s64 v = s64((u64(r) * total) >> 32);
  for (u32 i = 0; i < count; ++i) {
    if (!candidate(i)) continue;
    v -= lines[i].Line->Weight;
    if (v < 0) {
      Last = s8(i);
      return s32(i);
    }
  }
  return -1;
}

s32 DialogSetState::PickRandomLine(Random& generator) { return PickRandomLine(generator.Next()); }

// Needed after a random pick only; NextSequentialLine already spends the play of the line it
// returns. An endless line stays at -1.
void DialogSetState::SpendPlay(s32 line) {
  DialogLineState* lines = GetLines();
  if (lines == nullptr || line < 0 || u32(line) >= GetLineCount()) return;
  if (lines[line].RemainingPlays > 0) --lines[line].RemainingPlays;
}

s32 DialogSetState::HighestPlayableIndex() {
  DialogLineState* lines = GetLines();
  if (lines == nullptr) return -1;
  for (s32 i = s32(GetLineCount()) - 1; i >= 0; --i)
    if (lines[i].RemainingPlays != 0) return i;
  return -1;
}

DialogLineState* DialogSetState::NextSequentialLine() {
  DialogLineState* lines = GetLines();
  const s32 count = s32(GetLineCount());
  if (lines == nullptr || count == 0) {
    Index = -1;
    Last = -1;
    return nullptr;
  }
  // A say-all sequence stops after its last playable line until Reset.
  if (IsSequential() && IsSayAll() && Index == HighestPlayableIndex()) return nullptr;
  for (s32 i = s32(Index) + 1; i < count; ++i) {
    if (lines[i].RemainingPlays == 0) continue;
    Last = s8(i);
    Index = s8(i);
    if (lines[i].RemainingPlays > 0) --lines[i].RemainingPlays;
    if (i == count - 1) {
      Done = true;
      Index = -1;
    }
    return &lines[i];
  }
  Index = -1;
  Last = -1;
  return nullptr;
}

void DialogSetState::Reset() {
  Done = false;
  if (!IsSequential()) return;
  // Set needs no null test here, since IsSequential is false without a set.
  if (Set->HasFlag(kDSF_PreserveIndex) && GetLineCount() >= 2) return;
  Index = -1;
}

void DialogSetState::AddCompletedListener(DialogSetCompletedListener* listener) {
  if (Listeners == nullptr) {
    void* block = MemNew(sizeof(Array<DialogSetCompletedListener*>), kMEMTAG_Voice);
    if (block == nullptr) return;
    Listeners = ::new (block) Array<DialogSetCompletedListener*>(kMEMTAG_Voice);
  }
  Listeners->PushBack(listener);
}

void DialogSetState::RemoveCompletedListener(DialogSetCompletedListener* listener) {
  if (Listeners == nullptr) return;
  for (u32 i = 0; i < Listeners->Count(); ++i) {
    if ((*Listeners)[i] == listener) {
      Listeners->RemoveAt(i);
      return;
    }
  }
}

void DialogSetState::NotifyCompleted() {
  if (Listeners == nullptr || Listeners->Count() == 0) return;
  // Listeners often unregister themselves (or others) when told: call the
  // ones registered now, in order, each only while it is still registered.
  const Name name = SetName;
  // The copy is walked because removing an entry shifts the live array. A listener added during
  // the round is not in the copy and waits for the next completion.
  Array<DialogSetCompletedListener*> told(kMEMTAG_Voice);
  told.Append(Listeners->Data(), Listeners->Count(), true);
  for (DialogSetCompletedListener* listener : told) {
    bool registered = false;
    for (u32 i = 0; Listeners != nullptr && i < Listeners->Count() && !registered; ++i)
      registered = (*Listeners)[i] == listener;
    if (registered && listener != nullptr) listener->OnDialogSetCompleted(name);
  }
}

u32 DialogSetState::GetListenerCount() const { return Listeners != nullptr ? Listeners->Count() : 0; }

// ---- DialogSetLibrary ------------------------------------------------------------

DialogSetLibrary::DialogSetLibrary() : m_states(kMEMTAG_Voice), m_types(kMEMTAG_Voice), m_pinned(kMEMTAG_Voice) {}

DialogSetLibrary::~DialogSetLibrary() {
  for (u32 i = 0; i < m_states.Capacity(); ++i)
    if (m_states.IsUsed(i)) DeleteDialogSetState(m_states.ValueAt(i));
  m_states.Clear();
  for (s32 handle : m_pinned) UnlockDialogRow(handle);
  m_pinned.SetCount(0);
  if (m_reactions.IsValid()) m_reactions.Release();
}

// Null can mean no set, a state already held from this resource, or a failed allocation, so
// callers that need to know whether the name exists must look in m_states, as MapDialogType does.
DialogSetState* DialogSetLibrary::AddSetState(s32 resource, const DialogSet* set, const Name& name) {
  if (set == nullptr) return nullptr;
  if (DialogSetState** old = m_states.Find(name)) {
    if (*old != nullptr && SameDialogResource((*old)->Resource, resource)) return nullptr;
    DeleteDialogSetState(*old);  // its listeners go untold
    // Removed before the new allocation, so that a failure below leaves no entry pointing at the
    // deleted state.
    m_states.Remove(name);
  }
  bool pinned = false;
  for (s32 handle : m_pinned)
    if (SameDialogResource(handle, resource)) pinned = true;
  // One lock per resource, however many of its sets come in, matches the single unlock per entry
  // in the destructor.
  if (!pinned) {
    LockDialogRow(resource);
    m_pinned.PushBack(resource);
  }
  void* block = MemNew(sizeof(DialogSetState), kMEMTAG_Voice);
  if (block == nullptr) return nullptr;
  DialogSetState* state = ::new (block) DialogSetState(set, name, resource);
  m_states.Set(name, state);
  return state;
}

void DialogSetLibrary::SetReactions(RsRef<DialogReactionSets> reactions) {
  if (!reactions.IsValid()) {
    m_initialised = true;
    return;
  }
  if (reactions == m_reactions) return;
  // The new resource is referenced before the old one is released. States read from the old one
  // stay usable, because their rows remain pinned through m_pinned.
  reactions.AddRef();
  if (!reactions.IsLoaded()) reactions.RequestLoad();
  if (m_reactions.IsValid()) m_reactions.Release();
  m_reactions = reactions;
  m_initialised = false;
}

void DialogSetLibrary::InitReactions() {
  // Set before the load, so a resource that fails to load is not tried again on every lookup.
  m_initialised = true;
  if (!m_reactions.IsValid()) return;
  DialogReactionSets* reactions = m_reactions.GetIfLoaded();
  if (reactions == nullptr) reactions = m_reactions.Get();  // blocking, priority 1000
  if (reactions == nullptr) return;
  AddReactions(m_reactions.Handle(), *reactions);
}

// Walks the type map, not the sets, so a set that no type names gets no state. When two types
// share a set, the second AddSetState answers null, yet the type is still mapped because the state
// exists.
void DialogSetLibrary::AddReactions(s32 resource, const DialogReactionSets& reactions) {
  ReserveLibraryTable(m_states, m_states.Count() + reactions.Sets.Count() + 5);
  ReserveLibraryTable(m_types, m_types.Count() + reactions.DialogSetTypesByName.Count() + 5);
  for (u32 i = 0; i < reactions.DialogSetTypesByName.Capacity(); ++i) {
    if (!reactions.DialogSetTypesByName.IsUsed(i)) continue;
    const Name& type = reactions.DialogSetTypesByName.KeyAt(i);
    const Name& setName = reactions.DialogSetTypesByName.ValueAt(i);
    if (const DialogSet* set = reactions.Sets.Find(setName)) AddSetState(resource, set, setName);
    MapDialogType(setName, type);
  }
  LineDatabase* database = LineDatabase::Get();
  for (LineCode code : reactions.PreloadToLRUCache) {
    LineCodeData* entry = database != nullptr ? database->FindLine(code) : nullptr;
    if (entry == nullptr) continue;
    entry->LoadIntoMemory = true;
    RequestWaveEarly(entry->SoundCue, code);
  }
}

void DialogSetLibrary::MapDialogType(const Name& setName, const Name& typeName) {
  if (setName.IsEmpty()) {
    m_types.Remove(typeName);
    return;
  }
  // An unknown set name leaves the type's earlier mapping in place. The table is searched
  // directly, not through Find, so mapping never triggers a load.
  if (m_states.Find(setName) != nullptr) m_types.Set(typeName, setName);
}

void DialogSetLibrary::Lookup() {
  if (!m_initialised) InitReactions();
}

Name DialogSetLibrary::GetSetForDialogType(const Name& typeName) {
  Lookup();
  const Name* set = m_types.Find(typeName);
  return set != nullptr ? *set : Name();
}

DialogSetState* DialogSetLibrary::Find(const Name& name) {
  Lookup();
  DialogSetState** state = m_states.Find(name);
  return state != nullptr ? *state : nullptr;
}

// Does not read a pending reaction resource; states added later start with NextTime 0 anyway.
void DialogSetLibrary::ResetNextTimes() {
  for (u32 i = 0; i < m_states.Capacity(); ++i)
    if (m_states.IsUsed(i)) m_states.ValueAt(i)->NextTime = 0.0f;
}
