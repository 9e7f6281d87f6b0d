/*
 * Owns the running cutscenes and drives them from the game world's step. A CutsceneRef holds one
 * play: a private copy of the resource, plus the pins and preloads it needs. The manager keeps the
 * refs in a play list whose entries move through numbered states, and each tick handles skip
 * requests, waits for fades, updates, loops or ends the plays, and then compacts the list and
 * reads the pad. Ending a play tells its listeners, starts a chained cutscene and deletes the ref.
 * Callbacks can change the list in the middle of a pass, so the loops work by index and leave
 * empty slots until the compaction.
 */
#include "cutscene/cutscene_manager.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/log/log.h"
#include "core/math/quat_from_rows.h"
#include "core/text/text_input_data_stream.h"
#include "cutscene/cutscene.h"
#include "cutscene/cutscene_command.h"
#include "cutscene/cutscene_timeline.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/simulation/hooks/cutscene_hooks.h"
#include "object/simulation/simulation_hooks.h"
#include "resource/clumps/clump.h"
#include "resource/handles/rs_handle.h"
#include "resource/instances/rs_instance_mgr.h"

bool CutsceneRunning = false;

namespace {

// The single instance. It stays set while the manager is being destroyed, because refs deleted at
// that point still hand their sound groups to it.
CutsceneManager* g_cutsceneManager = nullptr;

// The numeric order matters: code tests "at most playing" for a live entry and "at least stopping"
// for one that is ending or empty. A usual path is created, perhaps waiting, playing, stopping,
// empty. A new state has to be placed so that these comparisons still hold.
constexpr s32 kStateCreated = 0;
constexpr s32 kStateReserved = 1;
constexpr s32 kStateWaiting = 2;
constexpr s32 kStatePlaying = 3;
constexpr s32 kStateStopping = 4;
constexpr s32 kStateStoppedEarly = 5;
constexpr s32 kStateEmpty = 6;

// Skipping and previewing advance a play in steps of this size, so one second of timeline takes
// about 30 updates.
constexpr f32 kSkipStep = 1.0f / 30.0f;
constexpr f32 kPreviewLastStep = 1.0f / 60.0f;
// A play whose first Screen Fade starts before this brings its own fade.
constexpr f32 kOwnFadeSeconds = 5.0f;
// Passes 0, 1 and 2 of a stop-all loop tell listeners and later ones are silent. Without the
// limit, a listener that answers each notice by starting another cutscene could keep the loop
// going forever.
constexpr u32 kQuietPasses = 3;

// The game world's step ticks the manager through this while it exists.
class ManagerTickHooks : public CutsceneHooks {
public:
  bool HasManager() override { return g_cutsceneManager != nullptr; }
  void Tick(f32 dt) override {
    if (g_cutsceneManager != nullptr) g_cutsceneManager->Tick(dt);
  }
};
ManagerTickHooks g_managerTickHooks;

// Registered as a domain hook in Create, so that plays do not keep a pointer to a domain that is
// being forgotten.
void ForgetDomainHook(Domain* domain) {
  if (g_cutsceneManager != nullptr) g_cutsceneManager->ForgetDomain(domain);
}

CutsceneManager::LineHook g_lineHook = nullptr;

// Lines that exceed the buffer are cut by snprintf. An installed hook replaces the log output
// rather than adding to it.
void SayPlay(const Name& name, const char* what) {
  char line[256];
  std::snprintf(line, sizeof line, "cutscene: %s %s", name.Text(), what);
  if (g_lineHook != nullptr)
    g_lineHook(line);
  else
    Log::Print(kLOGCHAN_Game, kLOG_Info, "%s", line);
}

// Drops the low four bits of the handle to get the table row: 0x123 gives row 0x12. The conversion
// to unsigned comes first so that a handle with the top bit set is not sign-extended by the shift.
u32 RowOf(s32 handle) { return u32(handle) >> 4; }


}  // namespace

// ---- CutsceneRef ---------------------------------------------------------------------------

RTTIType* CutsceneRef::GetStaticType() {
  return StaticTypeRecord<CutsceneRef>(&RTTIObject::GetStaticType, nullptr, nullptr, kMEMTAG_Cutscene);
}

// Takes hold of the clump and the record before making the play copy. Any early return leaves the
// play copy null, which is how CreateCutscene recognises a failed construction.
CutsceneRef::CutsceneRef(RsRef<Cutscene> resource, bool preloadEverything) : m_resource(resource) {
  Type = GetStaticType();
  m_clump = Clump::CreateFromRef(resource.Handle());
  if (m_clump != nullptr) {
    Clump::AdjustReference(+1, m_clump);
    if (preloadEverything)
      Clump::Preload(m_clump, 1);
    else
      Clump::PreloadFiltered(m_clump, 1);
  }
  const Cutscene* record = nullptr;
  if (Rs_InstanceMgr* table = Rs_InstanceMgr::Get(); table != nullptr && resource.IsValid()) {
    record = static_cast<const Cutscene*>(table->Lock(RowOf(resource.Handle()), RsTypeOf<Cutscene>::Descriptor()));
    // Remembers that Lock was called, so that the destructor makes the matching Unlock call with
    // the same row.
    m_pinned = true;
  }
  if (record == nullptr) record = resource.Get();
  if (record == nullptr) return;
  // Counts the repeats after the first run: LoopCount 2 plays three times and 0 plays once. A
  // negative count becomes the largest s32, which is endless in practice.
  m_loopsLeft = record->LoopCount < 0 ? 0x7FFFFFFF : record->LoopCount;
  m_playCopy = record->CreatePlayCopy();
  if (m_playCopy == nullptr) return;
  CutsceneHelpers* helpers = CutsceneHelpers::Get();
  if (!m_playCopy->SoundGroup.IsEmpty() && helpers != nullptr) helpers->LoadSoundGroup(m_playCopy->SoundGroup);
  m_playCopy->SetDefaultHiddenTypes();
  // The preload runs with this copy as the current cutscene, so helper lookups made on its behalf
  // resolve to it.
  CutsceneHelpers::CurrentCutsceneScope current(m_playCopy);
  m_playCopy->BeginShotPreload();
}

// Tears down in dependency order: the record is unpinned, the sounds are handed over, the copy is
// destroyed, and then the clump and the residents go.
CutsceneRef::~CutsceneRef() {
  if (m_pinned) {
    if (Rs_InstanceMgr* table = Rs_InstanceMgr::Get())
      table->Unlock(RowOf(m_resource.Handle()), RsTypeOf<Cutscene>::Descriptor());
  }
  if (m_playCopy != nullptr) {
    // Sounds may outlive the play, so the group is passed to the manager with the handles instead
    // of being released here. This has to come before the copy is destroyed, because the handles
    // are read from it.
    if (!m_playCopy->SoundGroup.IsEmpty() && g_cutsceneManager != nullptr)
      g_cutsceneManager->AddPendingSoundGroup(m_playCopy->SoundGroup, m_playCopy->sounds);
    CutsceneHelpers::CurrentCutsceneScope current(m_playCopy);
    // The copy is destroyed by an explicit destructor call followed by MemDelete, the same pairing
    // used for text-created records. The scope above keeps it current while its own destructor
    // runs.
    m_playCopy->~Cutscene();
    MemDelete(m_playCopy);
    m_playCopy = nullptr;
  }
  if (m_clump != nullptr) Clump::Delete(m_clump);
  m_clump = nullptr;
  for (u32 i = m_resident.Count(); i-- > 0;) delete m_resident[i];
  m_resident.SetCount(0);
}

// Takes ownership: the destructor deletes the residents, last added first. Null is ignored.
void CutsceneRef::AddResident(CutsceneObject* resident) {
  if (resident != nullptr) m_resident.PushBack(resident);
}

CutsceneRef* CutsceneRef::Cast(RTTIObject* object) {
  if (object == nullptr) return nullptr;
  return IsA(object->GetType(), GetStaticType()) ? static_cast<CutsceneRef*>(object) : nullptr;
}

// Returns a reference, so a ref without a play copy needs a static empty name to refer to.
const Name& CutsceneRef::GetName() const {
  static const Name none;
  return m_playCopy != nullptr ? m_playCopy->Name : none;
}

void CutsceneRef::AddNamedEntity(Entity* entity, const Name& actor) {
  if (m_playCopy != nullptr) m_playCopy->AddNamedEntity(entity, actor);
}

// The name is resolved in the play's own actor table first, and the result is then passed through
// the helpers' mapping, so the entity returned can differ from the one registered.
Entity* CutsceneRef::GetEntityByName(const Name& actor) {
  if (m_playCopy == nullptr) return nullptr;
  Entity* entity = m_playCopy->namedActors.Find(actor);
  CutsceneHelpers* helpers = CutsceneHelpers::Get();
  return entity != nullptr && helpers != nullptr ? helpers->MapActor(entity) : entity;
}

void CutsceneRef::SetOriginOrientation(const Euler& degrees) {
  if (m_playCopy != nullptr) m_playCopy->SetOriginRotation(quat::FromEulerDegrees(degrees));
}

// The matrix and the quaternion describe the same orientation and are stored separately, so both
// must be updated together. Rows 0 to 2 supply the rotation.
void CutsceneRef::SetOriginTransform(const mat4& transform) {
  if (m_playCopy == nullptr) return;
  m_playCopy->origin = transform;
  m_playCopy->originRotation = QuatFromRows(transform.Row3(0), transform.Row3(1), transform.Row3(2));
}

// Besides clearing the remaining loops, this marks the play finished if its timeline is still
// running or it would play forever. If the timeline has already ended, the flag is left as it is.
void CutsceneRef::StopLooping() {
  m_loopsLeft = 0;
  if (m_playCopy == nullptr || m_playCopy->finished) return;
  const bool timelineFinished = m_playCopy->Timeline == nullptr || m_playCopy->Timeline->IsFinished();
  if (!timelineFinished || m_playCopy->playForever) m_playCopy->finished = true;
}

f32 CutsceneRef::GetDuration() const {
  return m_playCopy != nullptr && m_playCopy->Timeline != nullptr ? m_playCopy->Timeline->GetDuration() : 0.0f;
}

// ---- CutsceneManager ------------------------------------------------------------------------

bool CutsceneManager::IsCutscenePlaying() {
  // Tests the play's CutsceneMode setting, not whether the mode has been entered yet, so a play
  // still waiting for a fade counts as well.
  if (g_cutsceneManager == nullptr) return false;
  for (const Entry& entry : g_cutsceneManager->m_playList)
    if ((entry.state == kStateWaiting || entry.state == kStatePlaying) && entry.ref->GetPlayCopy() != nullptr &&
        entry.ref->GetPlayCopy()->CutsceneMode)
      return true;
  return false;
}

// Order matters here: plays are ended first, since deleting their refs adds pending sound groups;
// those are released next, and the helpers go last because both steps use them.
CutsceneManager::~CutsceneManager() {
  StopAllCutscenes(true);
  // Entries already stopping (4 and 5) would wait for a tick that no longer
  // comes and keep their play (clock paused, count held): they end now,
  // told as a tick would tell them.
  for (u32 i = 0; i < m_playList.Count(); ++i) StopEntry(i, true);
  // No later tick will poll these sounds, so the groups are released without waiting for the
  // sounds to end.
  for (Array<PoolHandle>* handles : m_pendingSoundHandles) delete handles;
  for (const Name& group : m_pendingSoundGroups)
    if (!group.IsEmpty() && m_helpers != nullptr) m_helpers->ReleaseSoundGroup(group);
  delete m_helpers;
}

void CutsceneManager::SetLineHook(LineHook hook) { g_lineHook = hook; }

CutsceneManager* CutsceneManager::Get() { return g_cutsceneManager; }

// A second call does nothing. The helpers are made before the tick hook is installed, because Tick
// uses them without a null check.
void CutsceneManager::Create() {
  if (g_cutsceneManager != nullptr) return;
  g_cutsceneManager = new CutsceneManager;
  g_cutsceneManager->m_helpers = CutsceneHelpers::Make();
  SetCutsceneHooks(&g_managerTickHooks);
  SetCutsceneDomainHook(&ForgetDomainHook);
}

void CutsceneManager::Destroy() {
  CutsceneManager* manager = g_cutsceneManager;
  if (manager == nullptr) return;
  // Listeners told during the stop may still ask the manager.
  delete manager;
  g_cutsceneManager = nullptr;
  SetCutsceneHooks(nullptr);
  SetCutsceneDomainHook(nullptr);
  CutsceneRunning = false;
}

void CutsceneManager::StopAll() {
  if (g_cutsceneManager == nullptr) return;
  ++g_cutsceneManager->m_stopAllCount;
  g_cutsceneManager->StopAllCutscenes(true);
}

// The returned ref belongs to the manager, which deletes it when the play ends; callers must not
// delete it. It sits in the list as created and does not advance until StartCutscene. Null means
// the resource is invalid or no play copy could be made.
CutsceneRef* CutsceneManager::CreateCutscene(RsRef<Cutscene> resource, bool preloadEverything) {
  if (!resource.IsValid()) return nullptr;
  if (resource.Get() == nullptr) return nullptr;
  CutsceneRef* ref = new CutsceneRef(resource, preloadEverything);
  if (ref == nullptr) return nullptr;
  if (ref->GetPlayCopy() == nullptr) {
    delete ref;
    return nullptr;
  }
  // The override in force at creation decides which domain can later stop this play.
  ref->GetPlayCopy()->domain = domainOverride;
  m_playList.PushBack(Entry{ref, kStateCreated});
  return ref;
}

// Parses a record from text, registers it as an external instance to get a row, and then follows
// the normal creation path. Null or blank text gives null.
CutsceneRef* CutsceneManager::CreateCutsceneFromText(const char* text) {
  if (text == nullptr) return nullptr;
  const char* at = text;
  while (*at == ' ' || *at == '\t' || *at == '\r' || *at == '\n') ++at;
  if (*at == '\0') return nullptr;
  TextInputDataStream stream(text, std::strlen(text));
  void* object = nullptr;
  ReadCutsceneText(&object, stream);
  Cutscene* record = static_cast<Cutscene*>(object);
  if (record == nullptr) return nullptr;
  Cutscene::PrepareLoaded(record);
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  const u32 row = table != nullptr ? table->AddExternalInstance(RsTypeOf<Cutscene>::Descriptor(), record)
                                   : Rs_InstanceMgr::kNoRow;
  // Without a row, nobody else has taken the record, so it is destroyed here.
  if (row == Rs_InstanceMgr::kNoRow) {
    record->~Cutscene();
    MemDelete(record);
    return nullptr;
  }
  return CreateCutscene(RsRef<Cutscene>::FromRow(row), false);
}

s32 CutsceneManager::FindEntry(const CutsceneRef* ref) const {
  // Emptied slots hold a null ref, so a search for null would otherwise match one of them.
  if (ref == nullptr) return -1;
  for (u32 i = 0; i < m_playList.Count(); ++i)
    if (m_playList[i].ref == ref) return s32(i);
  return -1;
}

// Compares addresses without dereferencing the argument, so it can test a pointer that may already
// be stale.
CutsceneRef* CutsceneManager::FindRef(const void* pointer) const {
  if (pointer == nullptr) return nullptr;
  if (static_cast<const void*>(m_preview) == pointer) return m_preview;
  for (const Entry& entry : m_playList)
    if (static_cast<const void*>(entry.ref) == pointer) return entry.ref;
  return nullptr;
}

s32 CutsceneManager::GetState(const CutsceneRef* ref) const {
  const s32 index = FindEntry(ref);
  return index < 0 ? -1 : m_playList[u32(index)].state;
}

// Null can mean an index past the end or a slot that was emptied and not yet compacted.
CutsceneRef* CutsceneManager::GetPlayListRef(u32 index) const {
  return index < m_playList.Count() ? m_playList[index].ref : nullptr;
}

void CutsceneManager::StartCutscene(CutsceneRef* ref) {
  s32 index = FindEntry(ref);
  if (index < 0) return;
  const s32 state = m_playList[u32(index)].state;
  if (state != kStateCreated && state != kStateReserved) return;
  // Started cutscenes go last, so they are advanced after those started
  // before them; the old slot stays until the tick compacts the list.
  if (u32(index) + 1 != m_playList.Count()) {
    // With A, B, C in the list, starting A gives empty, B, C, A and index becomes 3. Nothing is
    // erased, so a tick in the middle of its loop keeps valid indices.
    m_playList[u32(index)] = Entry{nullptr, kStateEmpty};
    m_playList.PushBack(Entry{ref, state});
    index = s32(m_playList.Count() - 1);
  }
  Cutscene* copy = ref->GetPlayCopy();
  // A play enters cutscene mode at its first update: one that will (or a
  // restarted one that holds it) keeps what the viewer sees now.
  if (copy->CutsceneMode || copy->inCutsceneMode) m_helpers->KeepViewResident(*ref);
  if (state == kStateCreated) copy->HideNamedActors();
  s32 next = kStatePlaying;
  CutsceneScreenFade fade;
  // The screen is fully faded, so the play would start unseen. It waits for the fade to clear
  // unless its own first fade comes early: one at 2 seconds starts the play at once, one at 6
  // seconds leaves it waiting.
  if (state == kStateCreated && m_helpers->GetScreenFade(fade) && fade.level == 1.0f &&
      m_helpers->RulesAllowFadeWait()) {
    next = kStateWaiting;
    // Allocated once and deliberately kept, so no destructor runs for it at program exit.
    static const Name& fadeName = *new Name(Name::Intern("CcScreenFade", kNAME_Static));
    if (const RTTIType* fadeType = RTTIType::FindByName(fadeName)) {
      Array<CutsceneCommand*> fades{kMEMTAG_Container};
      CutsceneHelpers::CurrentCutsceneScope current(copy);
      m_helpers->FindCommandsOfType(fadeType, fades);
      if (fades.Count() != 0 && fades[0]->StartTime < kOwnFadeSeconds) next = kStatePlaying;
    }
  }
  m_playList[u32(index)].state = next;
  // Viewing is recorded at the start, not at the end, and once per name. Unnamed cutscenes leave
  // no record.
  if (!copy->Name.IsEmpty() && m_viewed.Find(copy->Name) < 0) m_viewed.PushBack(copy->Name);
  SayPlay(copy->Name, "started");
}

void CutsceneManager::StopCutscene(CutsceneRef* ref, bool immediate) {
  const s32 index = FindEntry(ref);
  if (index < 0) return;
  if (immediate) {
    StopEntry(u32(index), true);
    return;
  }
  Entry& entry = m_playList[u32(index)];
  // A created play stopped this way lasts longer: the next tick passes over it and turns it into
  // stopping, and the tick after that ends it. Other plays are ended when the tick next reaches
  // them.
  entry.state = entry.state == kStateCreated ? kStateStoppedEarly : kStateStopping;
}

void CutsceneManager::StopAllCutscenes(bool notify) {
  // Listeners may start new cutscenes while being told; those are stopped
  // in the following passes, silently from the fourth on.
  for (u32 pass = 0;; ++pass) {
    bool stopped = false;
    for (u32 i = 0; i < m_playList.Count(); ++i) {
      // Entries already stopping are left to the tick, or to the destructor.
      if (m_playList[i].ref == nullptr || m_playList[i].state >= kStateStopping) continue;
      StopEntry(i, notify && pass < kQuietPasses);
      stopped = true;
    }
    if (!stopped) break;
  }
  m_preview = nullptr;
  EndDebugControl();
}

// The input capture is adjusted only on the change from off to on, so repeated calls switch the
// entity without raising the count again.
void CutsceneManager::BeginDebugControl(Entity* entity) {
  if (!debugControl) m_helpers->AdjustDebugInputCapture(1);
  debugControl = true;
  debugControlEntity = EntityRef::FromEntity(entity);
}

void CutsceneManager::EndDebugControl() {
  if (debugControl) m_helpers->AdjustDebugInputCapture(-1);
  debugControl = false;
  debugControlEntity.Release();
}

CutsceneRef* CutsceneManager::GetLivePreview() const {
  const s32 index = FindEntry(m_preview);
  return index >= 0 && m_playList[u32(index)].state <= kStatePlaying ? m_preview : nullptr;
}

// Works in passes for the same reason as StopAllCutscenes. A null domain matches the plays that
// have none.
void CutsceneManager::StopAllCutscenesInDomain(Domain* domain) {
  for (u32 pass = 0;; ++pass) {
    bool stopped = false;
    for (u32 i = 0; i < m_playList.Count(); ++i) {
      const Entry& entry = m_playList[i];
      if (entry.ref == nullptr || entry.state >= kStateStopping || entry.ref->GetPlayCopy()->domain != domain)
        continue;
      StopEntry(i, pass < kQuietPasses);
      stopped = true;
    }
    if (!stopped) break;
  }
}

bool CutsceneManager::IsAnySkippableCutscenePlaying() const {
  for (const Entry& entry : m_playList)
    if ((entry.state == kStateWaiting || entry.state == kStatePlaying) && entry.ref->GetPlayCopy()->skippable)
      return true;
  return false;
}

bool CutsceneManager::IsPlaying(const CutsceneRef* ref) const {
  const s32 state = GetState(ref);
  return state == kStateWaiting || state == kStatePlaying;
}

bool CutsceneManager::IsCreated(const CutsceneRef* ref) const {
  const s32 state = GetState(ref);
  return state == kStateCreated || state == kStateReserved;
}

// Goes by the record's name, so two resources that share a name count as the same cutscene.
bool CutsceneManager::HasBeenViewed(RsRef<Cutscene> resource) const {
  if (!resource.IsValid()) return false;
  const Cutscene* record = resource.Get();
  return record != nullptr && m_viewed.Find(record->Name) >= 0;
}

void CutsceneManager::AddListener(CutsceneListener* listener) { m_listeners.PushBack(listener); }

void CutsceneManager::RemoveListener(CutsceneListener* listener) { m_listeners.RemoveValue(listener); }

// Ends one play and deletes its ref. Callers must not use the ref afterwards.
void CutsceneManager::StopEntry(u32 index, bool notify) {
  CutsceneRef* ref = m_playList[index].ref;
  if (ref == nullptr) return;
  // The slot is emptied before any callback runs. A listener that tries to stop the same ref then
  // finds no entry, which prevents a second deletion.
  m_playList[index] = Entry{nullptr, kStateEmpty};
  Cutscene* copy = ref->GetPlayCopy();
  CutsceneHelpers::CurrentCutsceneScope current(copy);
  if (copy->HasRunOut()) ref->StopLooping();
  copy->EndPlay();
  // A listener added during a callback is seen by the same pass.
  for (u32 i = 0; i < m_listeners.Count();) {
    CutsceneListener* listener = m_listeners[i];
    if (listener->m_cutscene != ref) {
      ++i;
      continue;
    }
    // The listener is taken off the list before it is told, so it can register again from inside
    // the callback. The index stays put because the next listener has moved into this place.
    m_listeners.RemoveAt(i);
    if (notify) listener->OnCutsceneDone();
    if (listener->m_cutscene == ref) listener->m_cutscene = nullptr;
  }
  SayPlay(copy->Name, "done");
  // Has an effect only if the chained ref is in the play list and has not been started yet.
  if (ref->chained != nullptr) StartCutscene(ref->chained);
  if (ref == m_preview) {
    m_helpers->previewing = false;
    m_preview = nullptr;
  }
  delete ref;
}

// The order is skip, fade check, plays, compaction, sounds, input. A skip request made by the pad
// at the end of one tick is carried out at the start of the next.
void CutsceneManager::Tick(f32 dt) {
  // Sampled before anything changes, so the test near the end can detect that a skippable play
  // began during this tick.
  const bool skippableBefore = IsAnySkippableCutscenePlaying();
  if (skipRequested) {
    if (!stickySkip) skipRequested = false;
    SkipAllCutscenes();
  }
  bool clearing = true;
  CutsceneScreenFade fade;
  if (m_helpers->GetScreenFade(fade)) {
    f32 level = fade.level;
    // Predicts the fade level after this tick. From level 1 with rate -2, no hold and dt 0.1 it
    // becomes 0.8, so waiting plays start now; with a hold of 0.5 it stays 1 and they keep
    // waiting.
    if (dt >= fade.holdTime) {
      level += fade.rate * dt;
      level = level < 0.0f ? 0.0f : (level > 1.0f ? 1.0f : level);
    }
    clearing = level != 1.0f;
  }
  // The count is read again each time: a listener may start a cutscene.
  for (u32 i = 0; i < m_playList.Count(); ++i) {
    if (m_playList[i].ref == nullptr) continue;
    if (m_playList[i].state == kStateWaiting && clearing) m_playList[i].state = kStatePlaying;
    const s32 state = m_playList[i].state;
    if (state == kStatePlaying) {
      CutsceneRef* ref = m_playList[i].ref;
      Cutscene* copy = ref->GetPlayCopy();
      CutsceneHelpers::CurrentCutsceneScope current(copy);
      // Tested before the update, so a play that ran out during the previous tick is restarted or
      // ended now.
      if (copy->HasRunOut()) {
        if (ref->GetLoopsLeft() > 0) {
          ref->DecrementLoops();
          m_helpers->restarting = true;
          copy->EndPlay();
          const Cutscene* resource = ref->GetResource().Get();
          // The old timeline has been played through, so a fresh one is instantiated from the
          // pinned resource. The restarting flag spans the whole exchange, from EndPlay to the
          // first update.
          copy->Timeline = resource != nullptr && resource->Timeline != nullptr
                               ? CutsceneTimeline::Instantiate(*resource->Timeline)
                               : nullptr;
          copy->finished = false;
          copy->BeginShotPreload();
          copy->Update(dt);
          m_helpers->restarting = false;
        } else {
          copy->Update(dt);
          StopEntry(i, true);
        }
      } else {
        copy->Update(dt);
        // The state is read again through the index, because the update may have requested a stop
        // or added entries that moved the list's storage.
        if (m_playList[i].state == kStateStopping) StopEntry(i, true);
      }
    } else if (state == kStateStopping) {
      StopEntry(i, true);
    }
  }
  // Done after the loop, so an entry stopped before it started gets its extra tick.
  for (Entry& entry : m_playList)
    if (entry.state == kStateStoppedEarly) entry.state = kStateStopping;
  // Closes the gaps while keeping the order, since order decides which play advances first.
  u32 kept = 0;
  for (u32 i = 0; i < m_playList.Count(); ++i)
    if (m_playList[i].state != kStateEmpty) m_playList[kept++] = m_playList[i];
  m_playList.SetCount(kept);
  m_playList.Shrink();
  ReleaseSoundGroups();
  if (!skippableBefore && IsAnySkippableCutscenePlaying()) HoldInput(kInputCooldownTicks);
  if (!m_helpers->pendingTutorialCard.IsEmpty()) {
    m_helpers->ShowTutorialCard(m_helpers->pendingTutorialCard);
    m_helpers->pendingTutorialCard = Name();
  }
  if (m_helpers->GetNetworkState() != 0) return;
  // With a cooldown of 2, two ticks pass without reading the pad and the third reads it. The
  // countdown stands still while the network state is non-zero.
  if (m_inputCooldown == 0) HandlePad(dt);
  if (m_inputCooldown > 0) --m_inputCooldown;
}

bool CutsceneManager::AnyPlayingInMode(bool excludeForever) const {
  for (const Entry& entry : m_playList) {
    if (entry.state != kStatePlaying) continue;
    const Cutscene* copy = entry.ref->GetPlayCopy();
    if (copy->inCutsceneMode && !(excludeForever && copy->playForever)) return true;
  }
  return false;
}

void CutsceneManager::HandlePad(f32 dt) {
  CutscenePad pad;
  if (!m_helpers->ReadPad(pad)) return;
  const bool skipHeld = pad.buttonB || pad.buttonEsc;
  // Reacts to the press, not the hold: a button kept down gives one skip until it is released.
  const bool skipPressed = skipHeld && !m_skipHeld;
  m_skipHeld = skipHeld;
  const bool pausePressed = (pad.buttonX && !pad.buttonSpace && pad.gamepadMode) || pad.spacePressed;
  if (debugControl) {
    m_helpers->ControlDebugEntity(debugControlEntity.Get(), dt);
    return;
  }
  // The update counter makes one pad sample count once. A sample that triggered a skip can't also
  // open the pause below.
  if (skipPressed && pad.updateCounter != m_lastPadCounter && AnyPlayingInMode(false)) {
    m_lastPadCounter = pad.updateCounter;
    skipRequested = true;
  }
  if (pausePressed && pad.updateCounter != m_lastPadCounter && AnyPlayingInMode(true)) {
    for (const Entry& entry : m_playList)
      if (entry.state == kStatePlaying && entry.ref->GetPlayCopy()->canNeverBeSkipped) return;
    m_lastPadCounter = pad.updateCounter;
    if (pauseHook != nullptr) pauseHook();
  }
}

void CutsceneManager::SkipAllCutscenes() {
  // Each pass advances every skipped play by one step; a play that does
  // not end within the bound is stopped.
  u32 steps = 0;
  for (bool progress = true; progress;) {
    progress = false;
    for (u32 i = 0; i < m_playList.Count(); ++i) {
      Entry& entry = m_playList[i];
      if (entry.ref == nullptr) continue;
      if (entry.state == kStateWaiting) entry.state = kStatePlaying;
      Cutscene* copy = entry.ref->GetPlayCopy();
      if (entry.state == kStatePlaying) {
        // A skip request overrides a play that is not skippable yet, except one that plays forever
        // or is barred from skipping.
        if (!copy->skippable) copy->skippable = !copy->playForever && !copy->canNeverBeSkipped;
        if (copy->skippable && !copy->skipped) {
          CutsceneHelpers::CurrentCutsceneScope current(copy);
          copy->Skip();
          m_helpers->OnSkipStarted();
        }
      }
      if (entry.state < kStateStopping && copy->skipped && !copy->finished) {
        const bool timelineFinished = copy->Timeline == nullptr || copy->Timeline->IsFinished();
        if (!timelineFinished || copy->playForever) {
          // Steps counts passes that advanced something, so the bound limits the simulated time:
          // 10 seconds of remaining timeline need about 300 passes.
          if (steps >= kMaxSkipSteps) {
            Log::Print(kLOGCHAN_Game, kLOG_Warning, "cutscene: %s does not end while skipped; stopped",
                       copy->Name.Text());
            m_playList[i].state = kStateStopping;
            continue;
          }
          CutsceneHelpers::CurrentCutsceneScope current(copy);
          copy->Update(kSkipStep);
          progress = true;
        }
        // A play that has run out is marked stopping here, so the tick's own loop ends it right
        // afterwards instead of restarting it for another loop.
        if (m_playList[i].state < kStateStopping && copy->HasRunOut()) m_playList[i].state = kStateStopping;
      }
    }
    if (progress) ++steps;
  }
}

// Runs the live preview forward in fixed steps and then adds one shorter step. For 0.05 seconds
// that is two steps of 1/30 and one of 1/60, about 0.083 in total.
void CutsceneManager::AdvancePreview(f32 seconds) {
  m_helpers->fastForwarding = true;
  const s32 index = FindEntry(m_preview);
  if (index >= 0 && m_playList[u32(index)].state <= kStatePlaying) {
    Cutscene* copy = m_preview->GetPlayCopy();
    CutsceneHelpers::CurrentCutsceneScope current(copy);
    for (f32 t = 0.0f; t < seconds; t += kSkipStep) copy->Update(kSkipStep);
    copy->Update(kPreviewLastStep);
  }
  m_helpers->fastForwarding = false;
}

// The handles are copied because the caller's array dies with its play. The two pending arrays are
// parallel: the same index must refer to the same group.
void CutsceneManager::AddPendingSoundGroup(const Name& group, const Array<PoolHandle>& sounds) {
  Array<PoolHandle>* handles = new Array<PoolHandle>(kMEMTAG_Container);
  if (handles == nullptr) return;
  for (const PoolHandle& sound : sounds) handles->PushBack(sound);
  m_pendingSoundGroups.PushBack(group);
  m_pendingSoundHandles.PushBack(handles);
}

// Drops handles whose sounds have ended and releases a group once none remain. Both arrays are
// swap-removed at the same index to stay parallel, and the index is not advanced, so the entry
// swapped in is examined too.
void CutsceneManager::ReleaseSoundGroups() {
  for (u32 i = 0; i < m_pendingSoundGroups.Count();) {
    Array<PoolHandle>& handles = *m_pendingSoundHandles[i];
    for (u32 h = 0; h < handles.Count();) {
      if (m_helpers->IsSoundAlive(handles[h]))
        ++h;
      else
        handles.RemoveAt(h);
    }
    if (handles.Count() != 0) {
      ++i;
      continue;
    }
    if (!m_pendingSoundGroups[i].IsEmpty()) m_helpers->ReleaseSoundGroup(m_pendingSoundGroups[i]);
    delete m_pendingSoundHandles[i];
    m_pendingSoundGroups.RemoveAtSwap(i);
    m_pendingSoundHandles.RemoveAtSwap(i);
  }
}

// Clears the pointers without stopping anything: the affected plays carry on with no domain.
void CutsceneManager::ForgetDomain(Domain* domain) {
  if (domain == nullptr) return;
  if (domainOverride == domain) domainOverride = nullptr;
  for (const Entry& entry : m_playList)
    if (entry.ref != nullptr && entry.ref->GetPlayCopy()->domain == domain) entry.ref->GetPlayCopy()->domain = nullptr;
}
