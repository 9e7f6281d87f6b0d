/*
 * Runs a cutscene's sorted command list against a clock. The preload cursor moves commands up to 6
 * s ahead into a queue, where each is asked again until it is ready, started or past due. The
 * start cursor starts those whose time has come and keeps the unfinished ones in the active list.
 * Shots are index ranges of the same list, moved on by the start cursor. The cursors rely on play
 * order, so the list has to be sorted before BeginPreload and Update.
 */
#include "cutscene/cutscene_timeline.h"

#include <algorithm>
#include <cmath>

#include "core/text/data_stream.h"
#include "cutscene/cutscene.h"
#include "cutscene/cutscene_command.h"
#include "cutscene/cutscene_manager.h"
#include "object/reflection/container_kinds.h"
#include "object/reflection/object_kinds.h"
#include "object/reflection/typed_attribute.h"
#include "platform/thread.h"
#include "resource/clumps/clump.h"
#include "resource/instances/rs_instance_mgr.h"

// The command list's own value kind: elements that are no command, and
// null elements, would later have their slots called, so reading and
// applying drop them (reported on the stream when read).
template <>
struct ValueKind<Array<CutsceneCommand*>> : ArrayValueKind<CutsceneCommand*> {
  // Closes the gaps in place and keeps the order: [A, null, B] becomes [A, B], with index 1
  // reported. The index is the position before anything moves.
  static void DropNulls(Array<CutsceneCommand*>& value, InputDataStream* stream) {
    u32 kept = 0;
    for (u32 i = 0; i < value.Count(); ++i) {
      if (value[i] != nullptr)
        value[kept++] = value[i];
      else if (stream != nullptr)
        ReportAttributeError(*stream, "cutscene command %u dropped: no command", i);
    }
    value.SetCount(kept);
  }
  static void Read(InputDataStream& stream, Array<CutsceneCommand*>& value) {
    // Commands already held would be lost to the reread: they go first.
    for (u32 i = value.Count(); i-- > 0;) delete value[i];
    value.SetCount(0);
    ArrayValueKind<CutsceneCommand*>::Read(stream, value);
    DropNulls(value, &stream);
  }
  static bool Apply(Array<CutsceneCommand*>& value, CompiledReader& reader) {
    for (u32 i = value.Count(); i-- > 0;) delete value[i];
    value.SetCount(0);
    const bool applied = ArrayValueKind<CutsceneCommand*>::Apply(value, reader);
    DropNulls(value, nullptr);
    return applied;
  }
};

namespace {

void DefaultService() {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if (table == nullptr) return;
  table->ServiceConstructionQueue(nullptr, 10, 100, false, -1);
  table->FinishLoads(false, 16, -1);
}

CutsceneTimeline::SleepFunction g_sleep = &plat::SleepMs;
CutsceneTimeline::ServiceFunction g_service = &DefaultService;
CutsceneTimeline::EntityClumpFunction g_entityClump = nullptr;

void TimelineTable(Array<Attribute*>& list) {
  using C = CutsceneTimeline;
  AddReferenceAttribute<Array<CutsceneCommand*>>(list, KW_ATTRIBUTE_OFFSET(C, m_commands), "Commands");
}

const Name& ClassName(const char* text) { return *new Name(Name::Intern(text, kNAME_Static)); }

bool HasClass(const CutsceneCommand* command, const Name& name) {
  return command != nullptr && TypeHasName(command->GetType(), name);
}

// The commands created in one step, kept on the stack up to 24.
class CreatedList {
public:
  void Add(CutsceneCommand* command) {
    if (m_count < kInline)
      m_inline[m_count] = command;
    else
      m_spill.PushBack(command);
    ++m_count;
  }
  u32 Count() const { return m_count; }
  CutsceneCommand* At(u32 i) const { return i < kInline ? m_inline[i] : m_spill[i - kInline]; }
  void Clear() {
    m_count = 0;
    m_spill.SetCount(0);
  }

private:
  static constexpr u32 kInline = 24;
  CutsceneCommand* m_inline[kInline] = {};
  u32 m_count = 0;
  Array<CutsceneCommand*> m_spill{kMEMTAG_Container};
};

}  // namespace

RTTIType* CutsceneTimeline::GetStaticType() {
  return StaticTypeRecord<CutsceneTimeline>(&RTTIObject::GetStaticType, &ClassFactory<CutsceneTimeline>,
                                            &CutsceneTimeline::GetAttributes, kMEMTAG_Cutscene);
}

Array<Attribute*>* CutsceneTimeline::GetAttributes() {
  return ClassAttributeList<CutsceneTimeline, RTTIObject>(&TimelineTable);
}

void CutsceneTimeline::SetSleepFunction(SleepFunction sleep) { g_sleep = sleep != nullptr ? sleep : &plat::SleepMs; }
void CutsceneTimeline::SetServiceFunction(ServiceFunction service) {
  g_service = service != nullptr ? service : &DefaultService;
}
void CutsceneTimeline::SetEntityClumpFunction(EntityClumpFunction function) { g_entityClump = function; }

bool CutsceneTimeline::IsStartShot(const CutsceneCommand* command) {
  return command != nullptr && IsA(command->GetType(), CcStartShot::GetStaticType());
}

// Without a current cutscene every command counts as enabled. The answer is worked out anew on
// each call, so preload, update and teardown need the same current cutscene to agree on which
// commands run.
bool CutsceneTimeline::IsEnabled(const CutsceneCommand* command) {
  static const Name& lightingGroup = ClassName("CcCreateLightingGroup");
  if (command->GroupID == 0 || HasClass(command, lightingGroup)) return true;
  CutsceneHelpers* helpers = CutsceneHelpers::Get();
  const Cutscene* running = helpers != nullptr ? helpers->GetCurrentCutscene() : nullptr;
  if (running == nullptr) return true;
  for (u32 group : running->disabledLightingGroups)
    if (group == command->GroupID) return false;
  return true;
}

CutsceneTimeline* CutsceneTimeline::Instantiate(const CutsceneTimeline& source) {
  CutsceneTimeline* timeline = new CutsceneTimeline;
  if (timeline == nullptr) return nullptr;
  timeline->Type = GetStaticType();
  timeline->m_commands.Reserve(source.m_commands.Count());
  // The clones are not sorted again, so the source has to be in play order already.
  for (const CutsceneCommand* command : source.m_commands) {
    CutsceneCommand* clone = command->Clone();
    if (clone == nullptr) continue;
    clone->StartTime = command->StartTime;
    clone->GroupID = command->GroupID;
    timeline->m_commands.PushBack(clone);
  }
  return timeline;
}

void CutsceneTimeline::Sort() {
  std::stable_sort(m_commands.begin(), m_commands.end(), &CutsceneCommandBefore);
}

// Reads the last element, so the list has to be sorted. Time after that start is not counted:
// commands at 0, 2.5 and 7 give 7.
f32 CutsceneTimeline::GetDuration() const {
  return m_commands.Count() != 0 ? m_commands[m_commands.Count() - 1]->StartTime : 0.0f;
}

u32 CutsceneTimeline::CountShots() const {
  // Command 0 opens the first shot whatever its type, so CcStartShot at indices 0, 4 and 9 gives
  // 3, and so does 4 and 9 alone.
  u32 shots = 1;
  for (u32 i = 1; i < m_commands.Count(); ++i)
    if (IsStartShot(m_commands[i])) ++shots;
  return shots;
}

// Leaves the preload cursor and queue alone, so PreloadUpcoming asks the same commands again with
// their real times. The 1e9 s means a start far off, beyond a lead time such as the 3 s of a
// cutscene sound.
void CutsceneTimeline::BeginPreload() {
  m_primed = true;
  for (CutsceneCommand* command : m_commands) {
    if (!(command->StartTime <= kPreloadWindow)) break;
    if (IsEnabled(command)) command->Preload(1e9f, false);
  }
}

void CutsceneTimeline::PreloadUpcoming(bool blocking) {
  if (m_stopped) return;
  const f32 horizon = m_currentTime + kPreloadWindow;
  while (m_preloadCursor < m_commands.Count() && m_commands[m_preloadCursor]->StartTime <= horizon) {
    CutsceneCommand* command = m_commands[m_preloadCursor];
    if (IsEnabled(command)) m_preloadQueue.PushBack(command);
    ++m_preloadCursor;
  }
  const u32 passes = blocking ? kBlockingPasses : 1;
  for (u32 pass = 0; pass < passes; ++pass) {
    if (m_preloadQueue.Count() == 0) break;
    if (blocking) {
      // The pause comes only between passes: a queue settled in the first pass costs no sleep,
      // while a full wait sleeps 4999 times 2 ms, about 10 s, before it gives up.
      if (pass != 0) g_sleep(kBlockingSleepMs);
      g_service();
    }
    u32 kept = 0;
    for (u32 i = 0; i < m_preloadQueue.Count(); ++i) {
      CutsceneCommand* command = m_preloadQueue[i];
      if (command->started) continue;
      const f32 untilStart = command->StartTime - m_currentTime;
      // A command past its time leaves the queue even when it is not ready: at 10 s, one due at
      // 9.9 s gets -0.1 and is dropped. One due exactly now gets 0 and stays, so a blocking wait
      // goes on for it.
      if (command->Preload(untilStart, blocking) || untilStart < -1e-5f) continue;
      m_preloadQueue[kept++] = command;
    }
    m_preloadQueue.SetCount(kept);
  }
}

// Both ends start at 0, so the first call enters the first shot. With 9 commands and CcStartShot
// at indices 0 and 4, the calls give [0, 4), then [4, 9).
void CutsceneTimeline::AdvanceShot() {
  for (u32 i = m_shotStart; i < m_shotEnd; ++i)
    if (IsEnabled(m_commands[i])) m_commands[i]->LeaveShot();
  m_shotStart = m_shotEnd;
  const u32 count = m_commands.Count();
  if (m_shotEnd < count) {
    // Steps over the command that opens the shot; otherwise the search would stop on it and the
    // range would stay empty.
    ++m_shotEnd;
    while (m_shotEnd < count && !IsStartShot(m_commands[m_shotEnd])) ++m_shotEnd;
  }
  for (u32 i = m_shotStart; i < m_shotEnd; ++i)
    if (IsEnabled(m_commands[i])) m_commands[i]->EnterShot();
}

void CutsceneTimeline::LoadEntityClumps(Array<CutsceneCommand*>& created) {
  for (CutsceneCommand* command : created) {
    Clump* clump = g_entityClump != nullptr ? g_entityClump(command) : nullptr;
    if (clump != nullptr) Clump::LoadBlocking(clump);
  }
  created.SetCount(0);
}

void CutsceneTimeline::Update(f32 dt) {
  static const Name& createEntity = ClassName("CcCreateEntity");
  // Has to be taken before the clock moves. The clock starts at -1/60, so a first step of 1/60 s
  // lands on about 0, and one of 1/30 s on 1/60; both are the first frame.
  bool firstFrame = m_startCursor == 0 && m_currentTime == 0.0f;
  m_clock += dt;
  m_currentTime = m_clock > 0.0f ? m_clock : 0.0f;
  PreloadUpcoming(false);

  u32 kept = 0;
  for (u32 i = 0; i < m_active.Count(); ++i) {
    CutsceneCommand* command = m_active[i];
    if (!command->IsDone()) {
      command->Update(dt);
      if (!command->IsDone()) {
        m_active[kept++] = command;
        continue;
      }
    }
    command->End();
  }
  m_active.SetCount(kept);

  CreatedList created;
  Array<CutsceneCommand*> toLoad{kMEMTAG_Container};
  auto waitForResources = [&] {
    PreloadUpcoming(true);
    for (u32 i = 0; i < created.Count(); ++i) toLoad.PushBack(created.At(i));
    created.Clear();
    LoadEntityClumps(toLoad);
    firstFrame = false;
  };
  while (m_startCursor < m_commands.Count()) {
    CutsceneCommand* command = m_commands[m_startCursor];
    // At 2.9995 s a command due at 3.0 s starts, since 3.0 is not above 3.0005. In a sorted list
    // the first command not yet due ends the loop.
    if (command->StartTime > m_currentTime + kStartTolerance) break;
    // Comes before the enabled test, so a disabled CcStartShot still changes the shot, and before
    // Start, so a shot's commands get EnterShot first.
    if (m_startCursor == m_shotEnd) AdvanceShot();
    if (IsEnabled(command)) {
      if (HasClass(command, createEntity)) created.Add(command);
      command->started = true;
      command->Start();
      if (command->IsDone())
        command->End();
      else
        m_active.PushBack(command);
    }
    // The wait clears firstFrame, so the call after the loop runs only when no command triggered
    // it here.
    if (firstFrame && (command->GetKey() >= kFirstFrameKey || command->StartTime > 0.0f)) waitForResources();
    ++m_startCursor;
  }
  if (firstFrame) waitForResources();
}

CutsceneTimeline::~CutsceneTimeline() {
  if (m_primed) {
    m_stopped = true;
    for (CutsceneCommand* command : m_commands) {
      if (!IsEnabled(command)) continue;
      // The flags are set before any End call, so End can tell a skip from a normal finish. A
      // started command that is done keeps its flag as it was.
      if (!command->started || !command->IsDone()) command->skipping = true;
    }
  }
  if (m_startCursor > 0) {
    for (CutsceneCommand* command : m_active) command->End();
    for (u32 i = m_startCursor; i < m_commands.Count(); ++i)
      if (IsEnabled(m_commands[i])) m_commands[i]->End();
  }
  if (m_primed) {
    for (u32 i = m_shotStart; i < m_shotEnd && i < m_commands.Count(); ++i)
      if (IsEnabled(m_commands[i])) m_commands[i]->LeaveShot();
  }
  for (u32 i = m_commands.Count(); i-- > 0;) delete m_commands[i];
  m_commands.SetCount(0);
  m_active.SetCount(0);
  m_preloadQueue.SetCount(0);
}
