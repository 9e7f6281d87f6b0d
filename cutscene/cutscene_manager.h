// CutsceneManager: the one player of cutscenes. A caller makes a
// CutsceneRef for a "Cutscene" resource (CreateCutscene), may set up its
// play copy (origin, actors, flags), starts it, asks whether it plays,
// stops it, and may register listeners that are told once when it is over.
// The manager owns every ref in its play list and deletes it when the
// cutscene is removed.
//
// Tick, once per game-world step: serves a skip request, moves waiting
// plays on once the screen clears, advances every playing copy by the step
// (restarting a looping one in place, keeping cutscene mode), removes the
// finished and stopped ones (telling their listeners, then starting their
// chained cutscene), compacts the list, releases sound groups whose last
// sound ended, and reads the skip and pause buttons.
//
// Play-list states: 0 created, 1 reserved (treated as 0), 2 started and
// waiting for the screen to clear, 3 playing, 4 stopping (removed by the
// next tick), 5 stopped before it started (4 at the end of the tick), 6 an
// empty slot (dropped when the tick compacts the list).
//
// The process-wide CutsceneRunning flag (the voices read it) is set while
// some play holds cutscene mode.
//
// Lifetime: Get() is null outside Create .. Destroy; creating twice keeps
// the first manager; Destroy stops every cutscene, telling the listeners.
// While the manager exists it is ticked first in every game-world step.
// Threads: main thread. Failures: an invalid or unloadable resource makes
// no ref (null); starting, stopping or querying a ref that is not in the
// play list does nothing and answers false; a skipped play that does not
// end within 9,000 steps is stopped with a warning.
#pragma once

#include "core/containers/array.h"
#include "core/containers/handle_pool.h"
#include "core/containers/rs_ref.h"
#include "core/math/quat.h"
#include "core/math/vector.h"
#include "core/memory/memory.h"
#include "core/text/name.h"
#include "core/types.h"
#include "object/entity/entity_name_table.h"
#include "object/entity/entity_ref.h"
#include "cutscene/cutscene_helpers.h"
#include "cutscene/cutscene_object.h"
#include "object/reflection/rtti_object.h"

// Process-wide: set while some play holds cutscene mode.
extern bool CutsceneRunning;

struct Cutscene;
class Clump;
class Domain;
class Entity;

// One play of a cutscene, owned by the manager's play list. It owns the
// play copy, keeps the resource pinned and its clump loaded, counts the
// loops left and may name a cutscene to start when it ends.
class CutsceneRef : public RTTIObject {
public:
  static constexpr const char* kTypeName = "CutsceneRef";
  // "CutsceneRef": parent RTTIObject, no factory, tag Cutscene.
  static RTTIType* GetStaticType();
  RTTIType* GetType() const override { return GetStaticType(); }

  static void* operator new(size_t size) noexcept { return MemNew(size, kMEMTAG_Cutscene); }
  static void operator delete(void* block) { MemDelete(block); }

  // The resource must be valid and loaded (the manager checks).
  CutsceneRef(RsRef<Cutscene> resource, bool preloadEverything);
  ~CutsceneRef() override;
  CutsceneRef(const CutsceneRef&) = delete;
  CutsceneRef& operator=(const CutsceneRef&) = delete;

  // The object when its type is CutsceneRef or derives from it; null for
  // null or any other object.
  static CutsceneRef* Cast(RTTIObject* object);

  // Binds the actor name to the entity for this play (null: to none).
  void AddNamedEntity(Entity* entity, const Name& actor);
  // The bound entity passed through MapActor, or null.
  Entity* GetEntityByName(const Name& actor);
  // The origin keeps its position and turns to the Euler angles.
  void SetOriginOrientation(const Euler& degrees);
  // The origin becomes the matrix; its rotation the matrix's, normalised.
  void SetOriginTransform(const mat4& transform);
  // No more restarts; an unfinished play is marked finished.
  void StopLooping();
  // The last command's start time.
  f32 GetDuration() const;

  Cutscene* GetPlayCopy() const { return m_playCopy; }
  RsRef<Cutscene> GetResource() const { return m_resource; }
  const Name& GetName() const;
  s32 GetLoopsLeft() const { return m_loopsLeft; }
  void DecrementLoops() { --m_loopsLeft; }
  Clump* GetClump() const { return m_clump; }
  // What the game keeps resident for this play (the detail levels and
  // texture lists of what the viewer saw when it started); released, the
  // last added first, when the play goes. Null is ignored.
  void AddResident(CutsceneObject* resident);
  u32 GetResidentCount() const { return m_resident.Count(); }

  // Started when this one is removed (not owned; script ChainCutscene).
  CutsceneRef* chained = nullptr;

private:
  Cutscene* m_playCopy = nullptr;
  s32 m_loopsLeft = 0;
  RsRef<Cutscene> m_resource;
  Clump* m_clump = nullptr;
  bool m_pinned = false;
  Array<CutsceneObject*> m_resident{kMEMTAG_Container};
};

class CutsceneManager {
public:
  // Waits for one cutscene (m_cutscene, null for none) to end.
  class CutsceneListener {
  public:
    virtual ~CutsceneListener() = default;
    virtual void OnCutsceneDone() {}

    CutsceneRef* m_cutscene = nullptr;
  };

  // A skipped play runs at most this many 1/30 s steps per call.
  static constexpr u32 kMaxSkipSteps = 9000;
  // Ticks the skip and pause buttons rest after a skippable play appears.
  static constexpr s32 kInputCooldownTicks = 22;

  // True while some entry in state 2 or 3 plays in cutscene mode (its copy's
  // CutsceneMode); false without a manager.
  static bool IsCutscenePlaying();

  static CutsceneManager* Get();
  static void Create();
  static void Destroy();
  // Stops every cutscene at once, telling the listeners (nothing without a
  // manager); counted, so callers can be checked.
  static void StopAll();

  // A new ref in state 0 for a loadable resource; null otherwise.
  CutsceneRef* CreateCutscene(RsRef<Cutscene> resource, bool preloadEverything = false);
  // A ref of a record read from the text; null when the text holds none.
  CutsceneRef* CreateCutsceneFromText(const char* text);
  // State 0 or 1 only: moved to the end of the play list, then playing (or
  // waiting while the screen is faded out).
  void StartCutscene(CutsceneRef* ref);
  // Immediate: removed now, telling the listeners. Otherwise state 5 from
  // 0 and 4 from every other state.
  void StopCutscene(CutsceneRef* ref, bool immediate);
  // Removes every cutscene in a state below 4; notifies during the first
  // three passes only.
  void StopAllCutscenes(bool notify);
  void StopAllCutscenesInDomain(Domain* domain);
  // Runs every skippable playing cutscene to its end within the call.
  void SkipAllCutscenes();
  bool IsAnySkippableCutscenePlaying() const;
  bool IsPlaying(const CutsceneRef* ref) const;
  bool IsCreated(const CutsceneRef* ref) const;
  bool HasBeenViewed(RsRef<Cutscene> resource) const;
  // The ref in the play list or the preview at that address (compared,
  // never read), or null: scripts hand pointers back that may name nothing,
  // or a ref the manager has deleted since.
  CutsceneRef* FindRef(const void* pointer) const;
  // The ref's play-list state, -1 when it is not in the list.
  s32 GetState(const CutsceneRef* ref) const;
  u32 GetPlayListCount() const { return m_playList.Count(); }
  // The play-list entry's ref (null past the end).
  CutsceneRef* GetPlayListRef(u32 index) const;
  s32 GetPlayListState(u32 index) const { return index < m_playList.Count() ? m_playList[index].state : -1; }

  // Appends (no duplicate check; added twice, told twice).
  void AddListener(CutsceneListener* listener);
  // Takes the first equal entry out, keeping the order of the rest.
  void RemoveListener(CutsceneListener* listener);
  u32 GetListenerCount() const { return m_listeners.Count(); }

  void Tick(f32 dt);
  // Advances the preview cutscene to the time (1/30 s steps, then 1/60).
  void AdvancePreview(f32 seconds);
  void SetPreview(CutsceneRef* ref) { m_preview = ref; }
  CutsceneRef* GetPreview() const { return m_preview; }
  // The preview when it is in the play list as created or playing, else
  // null.
  CutsceneRef* GetLivePreview() const;

  // A destroyed sound group waits until its sounds end.
  void AddPendingSoundGroup(const Name& group, const Array<PoolHandle>& sounds);
  u32 GetPendingSoundGroupCount() const { return m_pendingSoundGroups.Count(); }

  // The domain is going: forgotten as the override and by every play copy.
  void ForgetDomain(Domain* domain);

  CutsceneHelpers* GetHelpers() const { return m_helpers; }
  u32 GetStopAllCount() const { return m_stopAllCount; }
  s32 GetInputCooldown() const { return m_inputCooldown; }
  const Array<Name>& GetViewedCutscenes() const { return m_viewed; }

  // Copied into the play copy of every cutscene created afterwards.
  Domain* domainOverride = nullptr;
  // Served at the start of the next tick.
  bool skipRequested = false;
  // Keeps a served skip request for the following ticks.
  bool stickySkip = false;
  bool debugControl = false;
  // The entity a developer steers while debugControl is set.
  EntityRef debugControlEntity;
  // Debug control of a preview's entity: while it is on, the pad steers the
  // entity (CutsceneHelpers::ControlDebugEntity, once a tick) instead of
  // skipping and pausing. Begin takes the pad's input capture when control
  // was off, End gives it back when control was on
  // (CutsceneHelpers::AdjustDebugInputCapture).
  void BeginDebugControl(Entity* entity);
  void EndDebugControl();

  // Where the lines "cutscene: <name> started" and "cutscene: <name> done"
  // go (null: the log's Game channel, informational).
  using LineHook = void (*)(const char* line);
  static void SetLineHook(LineHook hook);

  // Called when a playing cutscene is paused (null: nothing happens).
  using PauseHook = void (*)();
  PauseHook pauseHook = nullptr;

  // Raises the input cooldown to at least the ticks.
  void HoldInput(s32 ticks) {
    if (m_inputCooldown < ticks) m_inputCooldown = ticks;
  }

private:
  struct Entry {
    CutsceneRef* ref;
    s32 state;
  };

  CutsceneManager() = default;
  ~CutsceneManager();

  s32 FindEntry(const CutsceneRef* ref) const;
  void StopEntry(u32 index, bool notify);
  void HandlePad(f32 dt);
  bool AnyPlayingInMode(bool excludeForever) const;
  void ReleaseSoundGroups();

  Array<CutsceneListener*> m_listeners{kMEMTAG_Cutscene};
  Array<Entry> m_playList{kMEMTAG_Cutscene};
  Array<Name> m_viewed{kMEMTAG_Container};
  Array<Name> m_pendingSoundGroups{kMEMTAG_Container};
  Array<Array<PoolHandle>*> m_pendingSoundHandles{kMEMTAG_Container};
  CutsceneHelpers* m_helpers = nullptr;
  CutsceneRef* m_preview = nullptr;
  s32 m_inputCooldown = 0;
  u32 m_lastPadCounter = 0xFFFFFFFFu;
  bool m_skipHeld = false;
  u32 m_stopAllCount = 0;
};
