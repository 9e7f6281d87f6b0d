/*
 * Turns a match's input into rows for the game world and runs the commands they carry. Start only
 * copies the setup and sets a pending flag; the next Update calls Begin, which builds the input
 * buffers. After that, commands enter a column through SendLocalInput or AddMessageAt, HasRow
 * tells whether the world may step, and TakeRow runs command rows until it reaches a heartbeat
 * row. Playback follows the same path with rows from a file and drops local input. Live pauses and
 * checksums travel as commands in those same rows.
 */
#include "net/lockstep/input_gateway.h"

#include <cstdio>
#include <new>

#include "core/log/log.h"
#include "core/random/random.h"
#include "core/memory/memory.h"
#include "net/lockstep/input_message.h"
#include "net/lockstep/lockstep_messages.h"
#include "net/lockstep/lockstep_session_link.h"
#include "net/lockstep/recording_file_stream.h"
#include "net/lockstep/sync_manager.h"
#include "net/transport/net_manager.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "object/stream/byte_stream.h"
#include "resource/files/file.h"

namespace {

// An all-empty row counts as no heartbeat, so TakeRow passes over it.
bool IsGatewayHeartbeatRow(const InputRow& row) {
  for (const InputMessage* entry : row)
    if (entry != nullptr) return entry->type == kINPUTMSG_Heartbeat;
  return false;
}

// The game world's tick count; 0 without a simulation manager or world.
u32 GatewayWorldTick() {
  SimulationManager* manager = SimulationManager::Get();
  SimWorld* world = manager != nullptr ? manager->GetWorld(WORLD_Game) : nullptr;
  return world != nullptr ? world->GetStepCount() : 0;
}

void SetGatewayTransportTimeout(u32 milliseconds) {
  if (NetManager* transport = NetManager::Get()) transport->SetTimeout(milliseconds);
}

// Held per process rather than per gateway, so the observer stays set from one match to the next.
InputGateway::ChecksumTickObserver g_checksumTickObserver = nullptr;
void* g_checksumTickContext = nullptr;

}  // namespace

// Because this is noexcept, a null from MemNew makes the new expression yield null without running
// the constructor.
void* InputGateway::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_TitleMisc); }
void InputGateway::operator delete(void* block) noexcept { MemDelete(block); }

InputGateway::InputGateway(DeterministicGatewayCallbacks* callbacks) : m_callbacks(callbacks) {
  m_syncManager = new SyncManager;
}

InputGateway::~InputGateway() {
  ClosePlayback();
  delete m_syncManager;
  delete m_humanInput;
  delete m_otherInput;
  if (m_setup != nullptr) {
    // The copy came from the link's CopySetup, so it is released through the link as well.
    if (LockstepSessionLink* link = GetLockstepSessionLink()) link->DeleteSetup(m_setup);
  }
  CloseRecording();
}

void InputGateway::SetChecksumTickObserver(ChecksumTickObserver observer, void* context) {
  g_checksumTickObserver = observer;
  g_checksumTickContext = context;
}

void InputGateway::Start(const SetupRecord* setupSource, bool hostOnly) {
  if (setupSource == nullptr || m_setup != nullptr) return;
  LockstepSessionLink* link = GetLockstepSessionLink();
  if (link == nullptr) return;
  m_setup = link->CopySetup(setupSource);
  if (m_setup == nullptr) return;
  const s32 peer = link->GetLocalPeerIndex();
  // Without a peer index the local player takes column 0.
  m_setupLocalPlayer = peer >= 0 ? peer : 0;
  // Set only once the copy exists, so a failed Start leaves nothing pending and can be tried
  // again.
  m_pendingStart = 1;
  m_hostOnlyDelay = hostOnly ? 1 : 0;
}

void InputGateway::Update() {
  LockstepSessionLink* link = GetLockstepSessionLink();
  if (m_pendingStart) {
    const bool table = link != nullptr && link->HasSessionTable();
    if (table) {
      // The transport time-out is 0 while the match is set up; the load time-out replaces it after
      // Begin, and UpdateInputDelay later switches to the game time-out. The link gives seconds,
      // the transport takes milliseconds: 60 becomes 60000.
      SetGatewayTransportTimeout(0);
      link->SetSessionTimeoutsEnabled(false);
    }
    // Must come before Begin, which counts the players and reports the match from m_setup.
    if (m_playbackFile != nullptr) ReadPlaybackSetup();
    Begin();
    // UpdateInputDelay counts this from 1 to 0 to -1, so the match is reported as started on the
    // second world step.
    m_startCountdown = 1;
    if (table) SetGatewayTransportTimeout(link->GetLoadTimeout() * 1000);
    if (link != nullptr && link->IsHost()) link->RequestMissingPlayerSync();
    return;
  }
  if (m_humanCount <= 0) return;
  CheckPauseChange();
  // An exit waits until every local pause request is released. The finished state then keeps
  // OnFinished from being called again.
  if (m_matchState == kMatchExitRequested && m_pauseCount == 0) {
    if (m_callbacks != nullptr) {
      // The buffer can still be paused with no local request open, so the owner hears the resume
      // before the end.
      if (IsPaused()) m_callbacks->OnResumed();
      m_callbacks->OnFinished();
    }
    m_matchState = kMatchFinished;
  }
}

// Reports changes only, by comparing the buffer's state with the last one seen. The new state is
// stored even without callbacks.
void InputGateway::CheckPauseChange() {
  const u8 paused = m_humanInput != nullptr && m_humanInput->IsPaused() ? 1 : 0;
  if (paused == m_lastPaused) return;
  m_lastPaused = paused;
  if (m_callbacks == nullptr) return;
  if (paused)
    m_callbacks->OnPaused();
  else
    m_callbacks->OnResumed();
}

void InputGateway::Begin() {
  m_inputDelay = 0;
  if (m_recordFile != nullptr) {
    RecordingFileStream writer(m_recordFile, true);
    // The setup goes in ahead of the rows; a recording without it could not be played back, so a
    // failure ends the recording.
    if (!SerializeSetup(writer)) {
      Log::Print(kLOGCHAN_Net, kLOG_Warning, "InputGateway: the setup cannot be recorded; recording stopped");
      CloseRecording();
    }
  }
  m_localColumn = m_setupLocalPlayer;
  if (m_callbacks != nullptr) m_callbacks->OnBegin(m_setup);
  // The process-wide generator: a playback draws what its match drew, and
  // a recording keeps the seed its match started with (a game that seeds
  // it later asks ChooseMatchSeed itself). A game that seeded it through
  // ChooseMatchSeed before this begin keeps what it drew since (a level
  // spawned in between): the recorded match drew the same before its own
  // begin, so restarting only the playback's generator would leave the
  // two apart by those draws.
  if (!m_matchSeedChosen) {
    if (m_playbackFile != nullptr)
      GlobalRandom(0).Init(m_playbackSeed);
    else if (m_recordFile != nullptr)
      ChooseMatchSeed(GlobalRandom(0).GetStartValue());
  }
  m_pendingStart = 0;
  m_delayCheckCountdown = kDelayCheckInterval;
  m_delayLowerCount = 0;
  if (SimulationManager* manager = SimulationManager::Get()) manager->SetRunning(1);

  LockstepSessionLink* link = GetLockstepSessionLink();
  // Without a link there are no human columns, and HasRow then stays false.
  const s32 n = link != nullptr ? link->CountHumanPlayers(m_setup) : 0;
  m_humanCount = n > 0 ? n : 0;
  // Human columns come first and the others follow, so the local column falls in one buffer and is
  // -1 in the other. With 2 humans, column 1 gives 1 and -1, and column 3 gives -1 and 1.
  const s32 humanLocal = m_localColumn < m_humanCount ? m_localColumn : -1;
  const s32 otherLocal = m_localColumn - m_humanCount >= 0 ? m_localColumn - m_humanCount : -1;

  delete m_humanInput;
  delete m_otherInput;
  if (m_playbackFile != nullptr) {
    // The recorded rows replace every column's input; the departure
    // bookkeeping stays as it was.
    BeginPlaybackReport();
    m_humanInput = new InputBuffer(m_humanCount, 0, humanLocal);
    m_otherInput = new InputBuffer(0, 0, otherLocal);
    return;
  }
  m_humanInput = new InputBuffer(m_humanCount, 0, humanLocal);
  // Every tick retires a heartbeat per column; NewHeartbeat reuses them.
  if (m_humanInput != nullptr) m_humanInput->SetKeepRetiredHeartbeats(true);
  if (m_humanInput != nullptr && m_humanCount > 0) m_humanInput->StartColumn(m_localColumn, 0);
  m_otherInput = new InputBuffer(0, 0, otherLocal);

  m_lastFrames.SetCount(0);
  // One row per player and one cell per responder. The -1 filled in below means not answered yet,
  // which GetDepartureFrame depends on.
  m_lastFrames.SetCount(u32(m_humanCount));
  // The count is checked because growing the array can fail.
  if (m_lastFrames.Count() == u32(m_humanCount)) {
    for (Array<s32>& row : m_lastFrames) {
      row.SetCount(u32(m_humanCount));
      for (s32& frame : row) frame = -1;
    }
  }
  m_departedPlayers.SetCount(0);
}

InputMessage_Heartbeat* InputGateway::NewHeartbeat() {
  return m_humanInput != nullptr ? m_humanInput->NewHeartbeat() : new InputMessage_Heartbeat;
}

void InputGateway::SendLocalInput(InputMessage* command) {
  if (command == nullptr) return;
  // A playback's rows are the recorded ones: local input is dropped unread.
  if (m_humanInput == nullptr || m_playbackFile != nullptr) {
    delete command;
    return;
  }
  m_humanInput->AddMessage(m_localColumn, command);
}

// Maps a column over both buffers to a buffer and an index in it: with 2 humans, column 3 is index
// 1 of the second buffer. `local` may be set even when the result is null, so callers test the
// pointer first.
InputBuffer* InputGateway::BufferOfColumn(s32 column, s32& local) const {
  if (column < 0) return nullptr;
  if (column < m_humanCount) {
    local = column;
    return m_humanInput;
  }
  local = column - m_humanCount;
  if (m_otherInput != nullptr && local < m_otherInput->GetColumns()) return m_otherInput;
  return nullptr;
}

void InputGateway::AddMessageAt(s32 column, InputMessage* command) {
  if (command == nullptr) return;
  s32 local = 0;
  InputBuffer* buffer = BufferOfColumn(column, local);
  if (buffer == nullptr) {
    Log::Print(kLOGCHAN_Net, kLOG_Warning, "InputGateway: command of type %d for column %d dropped",
               int(command->type), column);
    delete command;
    return;
  }
  buffer->AddMessage(local, command);
}

void InputGateway::SetColumnDelay(s32 column, s32 delay) {
  s32 local = 0;
  if (InputBuffer* buffer = BufferOfColumn(column, local)) buffer->StartColumn(local, delay);
}

bool InputGateway::HasRow() {
  if (m_pendingStart || m_setup == nullptr || m_humanCount <= 0 || m_humanInput == nullptr) return false;
  if (m_humanInput->IsPaused()) return false;
  if (m_playbackFile != nullptr) {
    // Rows come from the file, whatever the number of players; once it is
    // used up and no heartbeat row is left the world stops.
    FeedRecordedRows();
    // A command row alone is not enough, since TakeRow needs a heartbeat row to end on.
    return HasQueuedHeartbeatRow();
  }
  return m_humanInput->IsFrontRowComplete();
}

// All rows leave the queue through here, command rows as well as heartbeat rows, so the recording
// holds them in the order they ran.
void InputGateway::PopRow(InputRow& out) {
  m_humanInput->PopFront(out);
  if (m_recordFile == nullptr) return;
  RecordingFileStream writer(m_recordFile, true);
  if (!WriteRow(writer, out)) {
    Log::Print(kLOGCHAN_Net, kLOG_Warning, "InputGateway: a row cannot be recorded; recording stopped");
    // A recording with a row missing would play back differently, so it ends at the first failed
    // write.
    CloseRecording();
  }
}

void InputGateway::TakeRow(InputRow& out) {
  out.SetCount(0);
  if (m_humanInput == nullptr) return;
  if (m_playbackFile != nullptr) {
    PlaybackStep();
    if (GatewayWorldTick() % kChecksumInterval == 0) {
      char line[64];
      std::snprintf(line, sizeof line, "Playback progress: %f", double(m_playbackProgress));
      if (LockstepSessionLink* link = GetLockstepSessionLink()) link->ShowConsoleLine(line, 1.0f);
    }
  }
  // The stream hands in the local heartbeat just before, so a heartbeat
  // row is queued; an empty queue ends the walk instead of popping nothing.
  while (m_humanInput->GetRowCount() > 0) {
    // With two command rows ahead of a heartbeat row, both are executed in this one tick and the
    // third is returned.
    PopRow(out);
    if (IsGatewayHeartbeatRow(out)) return;
    for (u32 c = 0; c < out.Count(); ++c)
      if (out[c] != nullptr) ExecuteCommand(out[c], s32(c));
  }
  // The queue ran out without a heartbeat row; clearing keeps the last command row from being
  // returned as one.
  out.SetCount(0);
}

// Runs a command at the point where its row is taken. The command is not deleted here, because the
// buffer's history still owns it.
void InputGateway::ExecuteCommand(InputMessage* command, s32 column) {
  if (command == nullptr) return;
  LockstepSessionLink* link = GetLockstepSessionLink();
  switch (command->type) {
    case kINPUTMSG_DebugCommand:
      if (link != nullptr)
        link->RunConsoleCommand(static_cast<InputMessage_DebugCommand*>(command)->command.CStr(), column);
      break;
    case kINPUTMSG_Checksum: {
      const InputMessage_Checksum* checksum = static_cast<InputMessage_Checksum*>(command);
      RecordChecksum(column, s32(checksum->frame), s32(checksum->checksum));
      break;
    }
    case kINPUTMSG_RemovePlayer:
      if (link != nullptr) link->RemovePlayer(static_cast<InputMessage_RemovePlayer*>(command)->player);
      break;
    case kINPUTMSG_Surrender:
      // The command counts teams from 0 and the link from 1, so team 0 is passed as 1.
      if (link != nullptr) link->SurrenderTeam(static_cast<InputMessage_Surrender*>(command)->team + 1);
      break;
    // Pause and input delay commands have no case here, so executing them does nothing at this
    // point.
    default:
      break;
  }
}

// Keeps one entry per frame with a value per column, and drops entries more than 10 frames older
// than the new one. A checksum for frame 300 removes those below 290, so the one for 270 goes.
void InputGateway::RecordChecksum(s32 column, s32 frame, s32 checksum) {
  if (column < 0) return;
  u32 drop = 0;
  while (drop < m_checksums.Count() && m_checksums[drop].frame < frame - kChecksumFramesKept) ++drop;
  if (drop > 0) m_checksums.RemoveRange(0, drop);
  GatewayChecksums* entry = nullptr;
  // Searched from the end, where the newest frames are added.
  for (u32 i = m_checksums.Count(); i-- > 0;) {
    if (m_checksums[i].frame == frame) {
      entry = &m_checksums[i];
      break;
    }
  }
  if (entry == nullptr) {
    entry = m_checksums.PushBackSlot();
    if (entry == nullptr) return;
    new (entry) GatewayChecksums;
    entry->frame = frame;
  }
  const u32 old = entry->perColumn.Count();
  // Columns that have not reported yet are filled with 0: a first checksum from column 2 gives 0,
  // 0, value.
  if (old < u32(column) + 1) {
    entry->perColumn.SetCount(u32(column) + 1);
    if (entry->perColumn.Count() != u32(column) + 1) return;
    for (u32 i = old; i < entry->perColumn.Count(); ++i) entry->perColumn[i] = 0;
  }
  entry->perColumn[u32(column)] = checksum;
}

void InputGateway::ChecksumTick() {
  const u32 tick = GatewayWorldTick();
  // Passes on ticks 0, 30, 60 and so on. Without a world the tick reads as 0, which passes too.
  if (tick % kChecksumInterval != 0) return;
  const u32 checksum = m_syncManager != nullptr ? m_syncManager->ComputeChecksum() : 0;
  // Called before the playback test, so a played-back match reports its checksums as a live one
  // does.
  if (g_checksumTickObserver != nullptr) g_checksumTickObserver(tick, checksum, g_checksumTickContext);
  // A playback's checksums are in its rows already.
  if (m_playbackFile != nullptr) return;
  InputMessage_Checksum* command = new InputMessage_Checksum;
  if (command == nullptr) return;
  command->frame = tick;
  command->checksum = checksum;
  SendLocalInput(command);
}

void InputGateway::UpdateInputDelay() {
  LockstepSessionLink* link = GetLockstepSessionLink();
  // Runs out once per match; at -1 this block is skipped.
  if (m_startCountdown >= 0) {
    --m_startCountdown;
    if (m_startCountdown < 0) {
      if (link != nullptr && link->HasSessionTable()) SetGatewayTransportTimeout(link->GetGameTimeout() * 1000);
      if (link != nullptr) link->OnMatchStarted();
      if (m_callbacks != nullptr) m_callbacks->OnStarted();
    }
  }
  // The rest runs on every 15th call only.
  if (--m_delayCheckCountdown != 0) return;
  m_delayCheckCountdown = kDelayCheckInterval;
  const bool host = link != nullptr && link->IsHost();
  // In host-only mode the host alone decides the delay and the other machines leave theirs
  // unchanged.
  if (!host && m_hostOnlyDelay) return;
  s32 target = link != nullptr ? link->GetWantedInputDelay(m_hostOnlyDelay != 0) : 0;
  if (target > kMaxInputDelay) target = kMaxInputDelay;
  if (target == m_inputDelay) {
    m_delayLowerCount = 0;
  } else if (target > m_inputDelay) {
    // The delay rises by one at each check but falls only after five lower checks in a row. Going
    // from 2 to 4 takes 30 steps, while each step down takes 75, so a short improvement does not
    // make it swing.
    ++m_inputDelay;
    m_delayLowerCount = 0;
    if (m_hostOnlyDelay) {
      // In host-only mode the change is sent as a command, so it travels in the rows like other
      // input.
      InputMessage_InputDelay* change = new InputMessage_InputDelay;
      if (change != nullptr) change->change = InputMessage_InputDelay::kOneMore;
      SendLocalInput(change);
    }
  } else if (++m_delayLowerCount >= kDelayLowerVotes) {
    --m_inputDelay;
    m_delayLowerCount = 0;
    if (m_hostOnlyDelay) {
      InputMessage_InputDelay* change = new InputMessage_InputDelay;
      if (change != nullptr) change->change = InputMessage_InputDelay::kOneLess;
      SendLocalInput(change);
    }
  }
  // The transport opens no ENet host here, so there is nothing to service.
}

// Requests are counted and only the first one pauses. Playback drops local input, so there the
// buffer is paused directly instead of by a command.
void InputGateway::RequestPause() {
  if (m_pauseCount == 0) {
    if (m_playbackFile != nullptr) {
      if (m_humanInput != nullptr) m_humanInput->SetForcedPause(true);
    } else {
      SendLocalInput(new InputMessage_Pause);
    }
  }
  ++m_pauseCount;
}

void InputGateway::ReleasePause(bool all) {
  // Without this test a release with nothing open would wrap the unsigned count.
  if (m_pauseCount == 0) return;
  // After three requests a single release leaves 2 and the match stays paused; `all` goes straight
  // to 0.
  m_pauseCount = all ? 0 : m_pauseCount - 1;
  if (m_pauseCount != 0) return;
  if (m_playbackFile != nullptr) {
    if (m_humanInput != nullptr) m_humanInput->SetForcedPause(false);
  } else {
    // The same command serves for pausing and resuming, so it must be sent only when the count
    // leaves or reaches 0.
    SendLocalInput(new InputMessage_Pause);
  }
}

bool InputGateway::IsPaused() const {
  if (m_pendingStart || m_humanCount <= 0 || m_humanInput == nullptr) return false;
  return m_humanInput->IsPaused();
}

// Only asks for the end: Update reports it once no pause request is open.
void InputGateway::ExitMatch(bool tellRules) {
  if (!m_pendingStart && m_humanCount <= 0) return;
  LockstepSessionLink* link = GetLockstepSessionLink();
  if (tellRules && link != nullptr) link->ExitRules();
  m_matchState = kMatchExitRequested;
  if (link != nullptr) link->StopSoundsAndRumble();
}

bool InputGateway::IsLockstepActive() const { return !m_pendingStart && m_setup != nullptr && m_humanCount > 0; }

void InputGateway::CyclePlayer() {
  // Only playback moves the local column; nothing sets the override yet.
  if (!IsLockstepActive() || (m_playbackFile == nullptr && !m_cyclePlayerAllowed)) return;
  // Wraps from the last human column to the first. The test above also ensures that the count is
  // not 0.
  m_localColumn = (m_localColumn + 1) % m_humanCount;
}

// Returns -1 both for indices outside the table and for a responder that has not answered.
s32 InputGateway::GetLastFrame(s32 player, s32 responder) const {
  if (player < 0 || u32(player) >= m_lastFrames.Count()) return -1;
  const Array<s32>& row = m_lastFrames[u32(player)];
  return responder >= 0 && u32(responder) < row.Count() ? row[u32(responder)] : -1;
}

void NetMsgInput::Execute() {
  LockstepSessionLink* link = GetLockstepSessionLink();
  if (link == nullptr || senderIndex < 0 || !link->HasLocalPlayer() || !link->IsCurrentSessionMessage(*this)) return;
  InputGateway* gateway = link->CurrentGateway();
  if (gateway == nullptr) return;
  MemReader reader(command.Data(), s32(command.Count()));
  InputMessage* entry = CreateInputMessage(reader);
  // The column is the sender's slot, so a machine can add commands only to its own column. Bytes
  // that do not make a command are dropped.
  if (entry != nullptr) gateway->AddMessageAt(senderIndex, entry);
}

void NetMsgInputDelay::Execute() {
  LockstepSessionLink* link = GetLockstepSessionLink();
  if (link == nullptr || !link->IsCurrentSessionMessage(*this)) return;
  // A sender index that fits no column is ignored by SetColumnDelay.
  if (InputGateway* gateway = link->CurrentGateway()) gateway->SetColumnDelay(senderIndex, delay);
}
