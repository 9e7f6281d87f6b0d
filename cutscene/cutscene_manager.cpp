#include "cutscene/cutscene_manager.h"

#include "cutscene/cutscene.h"
#include "resource/handles/rs_handle.h"
#include "object/entity/entity.h"
#include "object/simulation/hooks/cutscene_hooks.h"
#include "object/simulation/simulation_hooks.h"

bool CutsceneRunning = false;

namespace {

CutsceneManager* g_cutsceneManager = nullptr;

constexpr s32 kStateCreated = 0;
constexpr s32 kStateReserved = 1;
constexpr s32 kStateWaiting = 2;
constexpr s32 kStatePlaying = 3;
constexpr s32 kStateStopping = 4;
constexpr s32 kStateStoppedEarly = 5;
constexpr s32 kStateEmpty = 6;

// The game world's step ticks the manager through this while it exists.
class ManagerTickHooks : public CutsceneHooks {
public:
  bool HasManager() override { return g_cutsceneManager != nullptr; }
  void Tick(f32 dt) override {
    if (g_cutsceneManager != nullptr) g_cutsceneManager->Tick(dt);
  }
};
ManagerTickHooks g_managerTickHooks;

}  // namespace

// ---- CutsceneHelpers ------------------------------------------------------------------------

CutsceneHelpers* CutsceneHelpers::Get() {
  return g_cutsceneManager != nullptr ? g_cutsceneManager->GetHelpers() : nullptr;
}

CutsceneHelpers::CurrentCutsceneScope::CurrentCutsceneScope(Cutscene* cutscene)
    : m_helpers(CutsceneHelpers::Get()), m_previous(nullptr) {
  if (m_helpers == nullptr) return;
  m_previous = m_helpers->GetCurrentCutscene();
  m_helpers->SetCurrentCutscene(cutscene);
}

CutsceneHelpers::CurrentCutsceneScope::~CurrentCutsceneScope() {
  if (m_helpers != nullptr) m_helpers->SetCurrentCutscene(m_previous);
}

// ---- CutsceneRef ---------------------------------------------------------------------------

RTTIType* CutsceneRef::GetStaticType() {
  return StaticTypeRecord<CutsceneRef>(&RTTIObject::GetStaticType, nullptr, nullptr, kMEMTAG_Cutscene);
}

CutsceneRef::CutsceneRef(RsRef<Cutscene> resource, const Cutscene& record)
    : m_resource(resource),
      m_name(record.Name),
      m_length(CutsceneManager::kPlaySeconds * f64(record.PlayCount())) {
  Type = GetStaticType();
}

CutsceneRef* CutsceneRef::Cast(RTTIObject* object) {
  if (object == nullptr) return nullptr;
  return IsA(object->GetType(), GetStaticType()) ? static_cast<CutsceneRef*>(object) : nullptr;
}

void CutsceneRef::AddNamedEntity(Entity* entity, const Name& actor) {
  m_namedEntities.Set(actor, EntityRef::FromEntity(entity));
}

void CutsceneRef::SetRotationDegrees(const Euler& degrees) { originRotation = quat::FromEulerDegrees(degrees); }

void CutsceneRef::SetOrigin(const vec3& position, const quat& rotation) {
  originPosition = position;
  originRotation = rotation;
}

// ---- CutsceneManager ------------------------------------------------------------------------

bool CutsceneManager::IsCutscenePlaying() {
  if (g_cutsceneManager == nullptr) return false;
  for (const Entry& entry : g_cutsceneManager->m_playList)
    if (entry.state == kStateWaiting || entry.state == kStatePlaying) return true;
  return false;
}

CutsceneManager::~CutsceneManager() {
  StopAllCutscenes(true);
  // Stopping entries (4 and 5) would wait for a tick that no longer comes.
  for (u32 i = 0; i < m_playList.Count(); ++i) StopEntry(i, false);
  delete m_helpers;
}

CutsceneManager* CutsceneManager::Get() { return g_cutsceneManager; }

void CutsceneManager::Create() {
  if (g_cutsceneManager != nullptr) return;
  g_cutsceneManager = new CutsceneManager;
  g_cutsceneManager->m_helpers = new CutsceneHelpers;
  SetCutsceneHooks(&g_managerTickHooks);
}

void CutsceneManager::Destroy() {
  CutsceneManager* manager = g_cutsceneManager;
  if (manager == nullptr) return;
  // Listeners told during the stop may still ask the manager.
  delete manager;
  g_cutsceneManager = nullptr;
  SetCutsceneHooks(nullptr);
  CutsceneRunning = false;
}

void CutsceneManager::StopAll() {
  if (g_cutsceneManager == nullptr) return;
  ++g_cutsceneManager->m_stopAllCount;
  g_cutsceneManager->StopAllCutscenes(true);
}

CutsceneRef* CutsceneManager::CreateCutscene(RsRef<Cutscene> resource, bool) {
  if (!resource.IsValid()) return nullptr;
  const Cutscene* record = resource.Get();
  if (record == nullptr) return nullptr;
  CutsceneRef* ref = new CutsceneRef(resource, *record);
  if (ref == nullptr) return nullptr;
  m_playList.PushBack(Entry{ref, kStateCreated});
  return ref;
}

s32 CutsceneManager::FindEntry(const CutsceneRef* ref) const {
  if (ref == nullptr) return -1;
  for (u32 i = 0; i < m_playList.Count(); ++i)
    if (m_playList[i].ref == ref) return s32(i);
  return -1;
}

CutsceneRef* CutsceneManager::FindRef(const void* pointer) const {
  if (pointer == nullptr) return nullptr;
  for (const Entry& entry : m_playList)
    if (static_cast<const void*>(entry.ref) == pointer) return entry.ref;
  return nullptr;
}

s32 CutsceneManager::GetState(const CutsceneRef* ref) const {
  const s32 index = FindEntry(ref);
  return index < 0 ? -1 : m_playList[u32(index)].state;
}

void CutsceneManager::StartCutscene(CutsceneRef* ref) {
  s32 index = FindEntry(ref);
  if (index < 0) return;
  const s32 state = m_playList[u32(index)].state;
  if (state != kStateCreated && state != kStateReserved) return;
  // Started cutscenes go last, so they are advanced after those started
  // before them; the old slot stays until the tick compacts the list.
  if (u32(index) + 1 != m_playList.Count()) {
    m_playList[u32(index)] = Entry{nullptr, kStateEmpty};
    m_playList.PushBack(Entry{ref, state});
    index = s32(m_playList.Count() - 1);
  }
  m_playList[u32(index)].state = kStatePlaying;
  UpdateRunningFlag();
}

void CutsceneManager::StopCutscene(CutsceneRef* ref, bool immediate) {
  const s32 index = FindEntry(ref);
  if (index < 0) return;
  if (immediate) {
    StopEntry(u32(index), true);
    UpdateRunningFlag();
    return;
  }
  Entry& entry = m_playList[u32(index)];
  entry.state = entry.state == kStateCreated ? kStateStoppedEarly : kStateStopping;
  UpdateRunningFlag();
}

void CutsceneManager::StopAllCutscenes(bool notify) {
  // Listeners may start new cutscenes while being told; those are stopped
  // in the following passes, silently from the fourth on.
  for (u32 pass = 0;; ++pass) {
    bool stopped = false;
    for (u32 i = 0; i < m_playList.Count(); ++i) {
      if (m_playList[i].ref == nullptr || m_playList[i].state >= kStateStopping) continue;
      StopEntry(i, notify && pass < 3);
      stopped = true;
    }
    if (!stopped) break;
  }
  UpdateRunningFlag();
}

bool CutsceneManager::IsPlaying(const CutsceneRef* ref) const {
  const s32 state = GetState(ref);
  return state == kStateWaiting || state == kStatePlaying;
}

bool CutsceneManager::IsPending(const CutsceneRef* ref) const {
  const s32 state = GetState(ref);
  return state == kStateCreated || state == kStateReserved;
}

void CutsceneManager::AddListener(CutsceneListener* listener) { m_listeners.PushBack(listener); }

void CutsceneManager::RemoveListener(CutsceneListener* listener) { m_listeners.RemoveValue(listener); }

void CutsceneManager::StopEntry(u32 index, bool notify) {
  CutsceneRef* ref = m_playList[index].ref;
  if (ref == nullptr) return;
  m_playList[index] = Entry{nullptr, kStateEmpty};
  // A listener added during a callback is seen by the same pass.
  for (u32 i = 0; i < m_listeners.Count();) {
    CutsceneListener* listener = m_listeners[i];
    if (listener->m_cutscene != ref) {
      ++i;
      continue;
    }
    m_listeners.RemoveAt(i);
    if (notify) listener->OnCutsceneDone();
    if (listener->m_cutscene == ref) listener->m_cutscene = nullptr;
  }
  delete ref;
}

void CutsceneManager::Tick(f32 dt) {
  if (skipRequested) {
    if (!stickySkip) skipRequested = false;
    for (Entry& entry : m_playList) {
      if (entry.ref == nullptr || entry.ref->neverSkippable) continue;
      if (entry.state == kStateWaiting || entry.state == kStatePlaying) entry.state = kStateStopping;
    }
  }
  // The count is read again each time: a listener may start a cutscene.
  for (u32 i = 0; i < m_playList.Count(); ++i) {
    Entry& entry = m_playList[i];
    if (entry.ref == nullptr) continue;
    if (entry.state == kStateWaiting) entry.state = kStatePlaying;
    if (entry.state == kStatePlaying) {
      entry.ref->Advance(dt);
      if (entry.ref->IsFinished()) StopEntry(i, true);
    } else if (entry.state == kStateStopping) {
      StopEntry(i, true);
    }
  }
  for (Entry& entry : m_playList)
    if (entry.state == kStateStoppedEarly) entry.state = kStateStopping;
  u32 kept = 0;
  for (u32 i = 0; i < m_playList.Count(); ++i)
    if (m_playList[i].state != kStateEmpty) m_playList[kept++] = m_playList[i];
  m_playList.SetCount(kept);
  if (tickCounter > 0) --tickCounter;
  UpdateRunningFlag();
}

void CutsceneManager::UpdateRunningFlag() const { CutsceneRunning = IsCutscenePlaying(); }

CutsceneRef* CutsceneManager::GetPlayListRef(u32 index) const {
  return index < m_playList.Count() ? m_playList[index].ref : nullptr;
}
