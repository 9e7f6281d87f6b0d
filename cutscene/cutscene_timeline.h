// CutsceneTimeline: the commands of one cutscene in play order (start time,
// then key; ties keep their stored order) and the player of them.
//
// A resource's timeline holds templates and is never run; each play runs
// its own timeline made by Instantiate. Running: BeginPreload primes (asks
// every enabled command due within the first 6 s to preload), then Update
// once per simulation step starts the due commands, updates the active
// ones, tells commands when their shot begins and ends (a shot runs from
// one CcStartShot to the next) and keeps asking the commands of the next
// 6 s to preload. On its first step a timeline waits (blocking preload, at
// most 5000 passes 2 ms apart) right after the first command that is not a
// set-up command (key 0x2500 or more, or a start time above 0), or at the
// end of the step.
//
// Enabled: a command is enabled when its GroupID is 0, when it is a
// CcCreateLightingGroup, or when its group is not among the disabled
// lighting groups of the current cutscene of CutsceneHelpers (which the
// caller sets). Disabled commands are skipped in every phase.
//
// Teardown (destructor): a primed timeline sets its stopped flag and the
// skipping flag of every enabled command not started or not done; when the
// start cursor moved, End goes to the active commands and then to every
// enabled command not reached; a primed timeline tells its current shot's
// enabled commands LeaveShot; then every command is deleted, the last
// first. A timeline never primed only deletes.
//
// Text: "CutsceneTimeline{Commands=[CcStartShot{StartTime=0;GroupID=0;},...]}".
// Reading reports and drops every element that is not a CutsceneCommand
// and every null element.
//
// Ownership: the timeline owns its commands (tag Cutscene for its lists).
// Threads: main thread. Failures: as above; a failed clone is left out.
#pragma once

#include "core/containers/array.h"
#include "core/memory/memory.h"
#include "core/types.h"
#include "object/reflection/rtti_object.h"

class Attribute;
class Clump;
class CutsceneCommand;

class CutsceneTimeline : public RTTIObject {
public:
  static constexpr const char* kTypeName = "CutsceneTimeline";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  // How far ahead commands are asked to preload, in seconds.
  static constexpr f32 kPreloadWindow = 6.0f;
  // The clock's start: the 32-bit float -1/60.
  static constexpr f32 kClockStart = -0.016666668f;
  // A command starts this close before its time.
  static constexpr f32 kStartTolerance = 0.001f;
  // Commands with a key at least this are not set-up commands.
  static constexpr u32 kFirstFrameKey = 0x2500;
  static constexpr u32 kBlockingPasses = 5000;
  static constexpr u32 kBlockingSleepMs = 2;

  // The blocking preload's pause between passes (the thread layer's sleep
  // unless a test installs another) and its service of the resource
  // loader between passes (the instance table's construction queue and
  // finished loads unless replaced).
  using SleepFunction = void (*)(u32 ms);
  using ServiceFunction = void (*)();
  static void SetSleepFunction(SleepFunction sleep);
  static void SetServiceFunction(ServiceFunction service);
  // How a started CcCreateEntity's entity clump is had, for the blocking
  // load of the first frame; that command installs it (none: nothing).
  using EntityClumpFunction = Clump* (*)(CutsceneCommand* command);
  static void SetEntityClumpFunction(EntityClumpFunction function);

  static void* operator new(size_t size) noexcept { return MemNew(size, kMEMTAG_Cutscene); }
  static void operator delete(void* block) { MemDelete(block); }

  CutsceneTimeline() = default;
  CutsceneTimeline(const CutsceneTimeline&) = delete;
  CutsceneTimeline& operator=(const CutsceneTimeline&) = delete;
  ~CutsceneTimeline() override;

  // A new timeline of clones of the source's commands, in the source's
  // order, each with the source's StartTime and GroupID.
  static CutsceneTimeline* Instantiate(const CutsceneTimeline& source);

  // Sorts the commands in play order (stable).
  void Sort();
  void BeginPreload();
  void PreloadUpcoming(bool blocking);
  void Update(f32 dt);
  void AdvanceShot();
  // Sets the stopped flag (a skip also flags the commands).
  void Stop() { m_stopped = true; }

  bool IsFinished() const { return m_active.Count() == 0 && m_startCursor >= m_commands.Count(); }
  // The last command's start time, 0 without commands.
  f32 GetDuration() const;
  // Shots: one, plus one for each CcStartShot that is not the first
  // command.
  u32 CountShots() const;

  // Whether the command runs, by the current cutscene's disabled groups.
  static bool IsEnabled(const CutsceneCommand* command);
  static bool IsStartShot(const CutsceneCommand* command);

  Array<CutsceneCommand*>& GetCommands() { return m_commands; }
  const Array<CutsceneCommand*>& GetCommands() const { return m_commands; }
  const Array<CutsceneCommand*>& GetActive() const { return m_active; }
  const Array<CutsceneCommand*>& GetPreloadQueue() const { return m_preloadQueue; }
  f32 GetClock() const { return m_clock; }
  f32 GetCurrentTime() const { return m_currentTime; }
  u32 GetStartCursor() const { return m_startCursor; }
  u32 GetShotStart() const { return m_shotStart; }
  u32 GetShotEnd() const { return m_shotEnd; }
  bool IsPrimed() const { return m_primed; }
  bool IsStopped() const { return m_stopped; }

  // The reflected list (attribute "Commands").
  Array<CutsceneCommand*> m_commands{kMEMTAG_Cutscene};

private:
  void LoadEntityClumps(Array<CutsceneCommand*>& created);

  Array<CutsceneCommand*> m_active{kMEMTAG_Cutscene};
  Array<CutsceneCommand*> m_preloadQueue{kMEMTAG_Cutscene};
  f32 m_clock = kClockStart;
  f32 m_currentTime = 0.0f;
  u32 m_startCursor = 0;
  u32 m_preloadCursor = 0;
  u32 m_shotStart = 0;
  u32 m_shotEnd = 0;
  bool m_primed = false;
  bool m_stopped = false;
};
