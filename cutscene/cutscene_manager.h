// CutsceneManager: the one player of cutscenes. A caller makes a
// CutsceneRef for a "Cutscene" resource (CreateCutscene), starts it,
// asks whether it plays, stops it, and may register listeners that are
// told once when it is over. The manager owns every ref in its play list
// and deletes it when the cutscene is removed.
//
// This manager plays no commands: a play lasts 0.5 s for each time the
// cutscene plays (LoopCount + 1), counted by the game world's steps
// (Tick), or until it is stopped. While any play runs the process-wide
// CutsceneRunning flag (below; the voices read it) is set. Skipping ends
// every playing cutscene that may be skipped.
//
// Play-list states: 0 created, 1 reserved (treated as 0), 2 started and
// waiting for the screen, 3 playing, 4 stopping (removed by the next
// tick), 5 stopped before it started (4 at the end of the tick), 6 an
// empty slot (dropped when the tick compacts the list).
//
// Listeners: when a cutscene is removed, every listener watching it is
// taken out of the list (in list order, the others keeping their order),
// told (OnCutsceneDone, unless the removal is silent) and its watched
// cutscene cleared. A listener removes itself when it goes first.
//
// Lifetime: Get() is null outside Create .. Destroy; creating twice keeps
// the first manager; Destroy stops every cutscene, telling the listeners.
// While the manager exists it is ticked first in every game-world step.
// Threads: main thread. Failures: an invalid or unloadable resource makes
// no ref (null); starting, stopping or querying a ref that is not in the
// play list does nothing and answers false.
#pragma once

#include "core/containers/array.h"
#include "core/containers/rs_ref.h"
#include "core/math/quat.h"
#include "core/math/vector.h"
#include "core/memory/memory.h"
#include "core/text/name.h"
#include "core/types.h"
#include "object/entity/entity_name_table.h"
#include "object/entity/entity_ref.h"
#include "object/reflection/rtti_object.h"

// Process-wide: set while a cutscene plays; this manager keeps it.
extern bool CutsceneRunning;

struct Cutscene;
class Domain;
class Entity;

// What the cutscene commands reach besides the manager. The manager owns
// the one service (Get: null without a manager). It holds the current
// cutscene: whoever runs a cutscene's code sets it first and restores the
// previous value after (CurrentCutsceneScope), so that commands find their
// cutscene through it.
class CutsceneHelpers {
public:
  static CutsceneHelpers* Get();

  Cutscene* GetCurrentCutscene() const { return m_currentCutscene; }
  void SetCurrentCutscene(Cutscene* cutscene) { m_currentCutscene = cutscene; }

  // Sets the current cutscene for its scope and restores the previous one;
  // does nothing without a service.
  class CurrentCutsceneScope {
  public:
    explicit CurrentCutsceneScope(Cutscene* cutscene);
    ~CurrentCutsceneScope();
    CurrentCutsceneScope(const CurrentCutsceneScope&) = delete;
    CurrentCutsceneScope& operator=(const CurrentCutsceneScope&) = delete;

  private:
    CutsceneHelpers* m_helpers;
    Cutscene* m_previous;
  };

private:
  Cutscene* m_currentCutscene = nullptr;
};

// One play of a cutscene, owned by the manager's play list.
class CutsceneRef : public RTTIObject {
public:
  static constexpr const char* kTypeName = "CutsceneRef";
  // "CutsceneRef": parent RTTIObject, no factory, tag Cutscene.
  static RTTIType* GetStaticType();
  RTTIType* GetType() const override { return GetStaticType(); }

  static void* operator new(size_t size) noexcept { return MemNew(size, kMEMTAG_Cutscene); }
  static void operator delete(void* block) { MemDelete(block); }

  CutsceneRef(RsRef<Cutscene> resource, const Cutscene& record);
  ~CutsceneRef() override = default;

  // The object when its type is CutsceneRef or derives from it; null for
  // null or any other object.
  static CutsceneRef* Cast(RTTIObject* object);

  // Binds the actor name to the entity for this play (null: to none).
  void AddNamedEntity(Entity* entity, const Name& actor);
  NamedEntityTable& GetNamedEntities() { return m_namedEntities; }
  // The origin keeps its position and turns to the Euler angles.
  void SetRotationDegrees(const Euler& degrees);
  void SetOrigin(const vec3& position, const quat& rotation);

  RsRef<Cutscene> GetResource() const { return m_resource; }
  const Name& GetName() const { return m_name; }
  // The play's whole length in seconds and the time played so far.
  f64 GetLength() const { return m_length; }
  f64 GetElapsed() const { return m_elapsed; }
  void Advance(f32 dt) { m_elapsed += f64(dt); }
  // A play-forever play never finishes on its own.
  bool IsFinished() const { return !playForever && m_elapsed >= m_length; }

  // The settings callers give a play before starting it.
  vec3 originPosition{0.0f, 0.0f, 0.0f};
  quat originRotation = quat::Identity();
  bool neverSkippable = false;
  bool forceCutsceneMode = false;  // "ForceCutsceneMode"
  bool shutPlayerUp = false;       // "ShutPlayerUp"
  bool cameraStart = true;
  s32 battleSetting = 0;
  Array<Name> actorNames{kMEMTAG_Cutscene};
  // Entity types hidden as non-actors during the play (emptied with
  // SimWorld::ClearNonActorTypes).
  Array<Name> nonActorTypes{kMEMTAG_Cutscene};
  s32 worldIndex = 0;
  // The domain of the entity that started the play (not owned), or null.
  Domain* domain = nullptr;
  // Plays until stopped; `ended` is cleared when it is set.
  bool playForever = false;
  bool ended = false;

private:
  RsRef<Cutscene> m_resource;
  Name m_name;
  f64 m_length = 0.0;
  f64 m_elapsed = 0.0;
  NamedEntityTable m_namedEntities;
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

  // The length of one play of a cutscene.
  static constexpr f64 kPlaySeconds = 0.5;

  // True while some cutscene is started or playing (states 2 and 3);
  // false without a manager.
  static bool IsCutscenePlaying();

  static CutsceneManager* Get();
  static void Create();
  static void Destroy();
  // Stops every cutscene at once, telling the listeners (nothing without a
  // manager); counted, so callers can be checked.
  static void StopAll();

  // A new ref in state 0 for a loadable resource; null otherwise.
  CutsceneRef* CreateCutscene(RsRef<Cutscene> resource, bool preloadEverything = false);
  // State 0 or 1 only: moved to the end of the play list, then playing.
  void StartCutscene(CutsceneRef* ref);
  // Immediate: removed now, telling the listeners. Otherwise state 5 from
  // 0 and 4 from every other state.
  void StopCutscene(CutsceneRef* ref, bool immediate);
  // Removes every cutscene in a state below 4, telling the listeners.
  void StopAllCutscenes(bool notify);
  bool IsPlaying(const CutsceneRef* ref) const;
  bool IsPending(const CutsceneRef* ref) const;
  // The ref in the play list at that address (compared, never read), or
  // null: scripts hand pointers back that may name nothing.
  CutsceneRef* FindRef(const void* pointer) const;
  // The ref's play-list state, -1 when it is not in the list.
  s32 GetState(const CutsceneRef* ref) const;
  u32 GetPlayListCount() const { return m_playList.Count(); }
  // The play-list entry's ref (null past the end).
  CutsceneRef* GetPlayListRef(u32 index) const;

  // Appends (no duplicate check; added twice, told twice).
  void AddListener(CutsceneListener* listener);
  // Takes the first equal entry out, keeping the order of the rest.
  void RemoveListener(CutsceneListener* listener);
  u32 GetListenerCount() const { return m_listeners.Count(); }

  // One game-world step: serves a skip request, advances the playing
  // cutscenes and removes the ended and stopped ones, counts the tick
  // counter down.
  void Tick(f32 dt);

  CutsceneHelpers* GetHelpers() const { return m_helpers; }
  u32 GetStopAllCount() const { return m_stopAllCount; }

  // Ends the playing cutscenes that may be skipped at the next tick.
  bool skipRequested = false;
  // Keeps a served skip request for the following cutscenes.
  bool stickySkip = false;
  // Counted down once per tick while above 0.
  s32 tickCounter = 0;

  // Called when a playing cutscene is paused (null: nothing happens).
  using PauseHook = void (*)();
  PauseHook pauseHook = nullptr;

private:
  struct Entry {
    CutsceneRef* ref;
    s32 state;
  };

  CutsceneManager() = default;
  ~CutsceneManager();

  s32 FindEntry(const CutsceneRef* ref) const;
  void StopEntry(u32 index, bool notify);
  void UpdateRunningFlag() const;

  Array<CutsceneListener*> m_listeners{kMEMTAG_Cutscene};
  Array<Entry> m_playList{kMEMTAG_Cutscene};
  CutsceneHelpers* m_helpers = nullptr;
  u32 m_stopAllCount = 0;
};
