// InputGateway: the deterministic front door of the simulation. Each
// game-world tick consumes exactly one complete row of input commands, one
// entry per human player, and every command that changes the simulation
// (console lines, pauses, surrenders, player removals, checksums) travels
// in the same rows, so every machine runs it on the same tick.
//
// The local player's commands enter its own column directly (a no-wait
// column); other machines' commands arrive as NetMsgInput and enter the
// sender's column. The gateway sends nothing of the local input to other
// machines, so a row is complete as soon as the local heartbeat is in.
//
// What the gateway needs of the game session and the session manager (the
// setup record, the rules, the host test, the time-outs) it reaches through
// the LockstepSessionLink; without one it runs as a game alone would.
//
// Recordings (input_recording.cpp): a gateway may write every row it pops
// to a recording file ("Auto_<digit>.input" under the write root), or play
// a recording back instead of the local input. A recording is five u32
// words (magic 0x4D535043, version 6, the match's random seed, 0, 0), the
// setup record, then the executed rows, one entry per human column: a byte
// 0, or a byte 1 and the serialised command.
//
// Ownership: the game session owns the gateway (made at game start, deleted
// when matchState reaches 2); the gateway owns its two input buffers, its
// sync manager, its copy of the setup record and its recording and
// playback files. The callbacks object is borrowed and outlives it.
// Threads: main thread only.
// Failures: no setup or no human player means no rows and no pause; a
// command for a column past both buffers is dropped with a warning.
#pragma once

#include <cstddef>

#include "core/containers/array.h"
#include "core/text/string.h"
#include "core/types.h"
#include "net/lockstep/input_buffer.h"

class File;
class InputMessage;
class InputMessage_Heartbeat;
class SetupRecord;
class Stream;
class SyncManager;

// A match's input recording mode (the "record" settings' "mode").
enum RecordMode : s32 { RM_Disabled = 0, RM_Record = 1, RM_Playback = 2 };

// The recording file's first words.
constexpr u32 kRecordingMagic = 0x4D535043;
constexpr u32 kRecordingVersion = 6;
constexpr u32 kRecordingHeaderWords = 5;

// What the gateway tells its owning game session. The base does nothing.
class DeterministicGatewayCallbacks {
public:
  virtual ~DeterministicGatewayCallbacks() = default;
  // The match's rows begin.
  virtual void OnBegin(SetupRecord* /*setup*/) {}
  // The second game-world step after OnBegin: the match is under way.
  virtual void OnStarted() {}
  // The match ended after an exit.
  virtual void OnFinished() {}
  virtual void OnPaused() {}
  virtual void OnResumed() {}
};

struct GatewayChecksums {
  s32 frame = 0;
  Array<s32> perColumn{kMEMTAG_Container};
};

template <>
struct IsRelocatable<GatewayChecksums> : std::true_type {};

class InputGateway {
public:
  enum MatchState : s32 { kMatchRunning = 0, kMatchExitRequested = 1, kMatchFinished = 2 };
  static constexpr s32 kMaxInputDelay = 10;
  static constexpr s32 kDelayCheckInterval = 15;
  static constexpr u32 kDelayLowerVotes = 5;
  static constexpr u32 kChecksumInterval = 30;
  static constexpr s32 kChecksumFramesKept = 10;

  explicit InputGateway(DeterministicGatewayCallbacks* callbacks);
  ~InputGateway();
  InputGateway(const InputGateway&) = delete;
  InputGateway& operator=(const InputGateway&) = delete;

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  // Copies the setup record (through the session link) and marks the match
  // to begin on the next Update. Nothing when `setupSource` is null or the
  // gateway already has a setup.
  void Start(const SetupRecord* setupSource, bool hostOnly);
  // Once a frame, from the game session's update.
  void Update();

  // May the game world step now. During playback it reads recorded rows
  // until a heartbeat row is queued, and answers false once the recording
  // is used up.
  bool HasRow();
  // The tick's heartbeat row; command rows before it are executed first.
  // The row's commands stay owned by the buffer's history.
  void TakeRow(InputRow& out);
  // The start countdown and the adaptive input delay, once per world step.
  void UpdateInputDelay();

  // A heartbeat as new, reusing one the human columns retired when there is
  // one; null when memory runs out. Hand it in with SendLocalInput or
  // AddMessageAt (or delete it).
  InputMessage_Heartbeat* NewHeartbeat();
  // Takes ownership.
  void SendLocalInput(InputMessage* command);
  // A command of any player, by column over both buffers; takes ownership.
  void AddMessageAt(s32 column, InputMessage* command);
  void SetColumnDelay(s32 column, s32 delay);
  // At the start of each game-world step: every 30th tick the sync
  // manager's checksum enters the local input (not during playback).
  void ChecksumTick();
  // Told the tick and the sync manager's checksum on every 30th tick, at
  // the start of the step, in live, recorded and played-back matches
  // alike. One observer for the process; null removes it.
  using ChecksumTickObserver = void (*)(u32 tick, u32 checksum, void* context);
  static void SetChecksumTickObserver(ChecksumTickObserver observer, void* context);

  void RequestPause();
  void ReleasePause(bool all);
  bool IsPaused() const;
  void ExitMatch(bool tellRules);
  bool IsLockstepActive() const;
  // Moves the local column to the next human player; only in playback.
  void CyclePlayer();

  // Recording and playback (input_recording.cpp).
  // Keeps a copy of the directory recordings are written to and found in
  // ("" or ending in '/'; under the write root).
  void SetRecordDirectory(const char* directory);
  const char* GetRecordDirectory() const { return m_recordDirectory.CStr(); }
  // Opens "Auto_<n>.input" in the record directory, n the digit after the
  // newest automatic recording's (0 when there is none, 9 wraps to 0), and
  // writes the header; every popped row is appended from then on. False
  // (no recording) when the file cannot be made.
  bool OpenRecording();
  // Opens `name` (the newest automatic recording when empty) in
  // `directory` under the write root; on success the match plays it back.
  // A missing file or a wrong magic or version leaves the match live.
  bool OpenPlayback(const char* name, const char* directory);
  // The name (without the directory) of the automatic recording in
  // `directory` with the latest last-write time; the first listed wins
  // ties. False when there is none.
  static bool FindNewestAutoRecording(String& out, const char* directory);
  // To a writer: the setup record. From a reader: replaces the setup with
  // one read from the stream, keeping the local player; false (setup kept)
  // when the record does not read whole.
  bool SerializeSetup(Stream& stream);
  // The start value of the process-wide random generator for this match:
  // the recorded one during playback; otherwise `fresh`, which a recording
  // keeps in its header. A game that asks before the match begins seeds
  // the generator itself, and the begin leaves it as it is (see Begin).
  u32 ChooseMatchSeed(u32 fresh);
  // Flushes and closes the recording file (the file stays on disk).
  void CloseRecording();
  bool IsRecording() const { return m_recordFile != nullptr; }
  bool IsPlayingBack() const { return m_playbackFile != nullptr; }
  f32 GetPlaybackProgress() const { return m_playbackProgress; }
  // One row as a recording holds it; false when the stream refused bytes.
  static bool WriteRow(Stream& stream, const InputRow& row);
  // A row of `columns` entries; entries past a cut-short end stay null.
  // The row owns what it holds. False when the row did not read whole.
  static bool ReadRow(Stream& stream, s32 columns, InputRow& out);

  // Departed players (see input_departures.cpp).
  void OnSyncRequest(s32 player);
  void OnSyncResponse(s32 responder, s32 player, s32 firstFrame, const Array<Array<u8>>& entries);
  void CheckDepartures();
  s32 GetDepartureFrame(s32 player) const;
  void RemovePlayerAt(s32 player, s32 rowNumber);

  // The number of human columns; 0 before Begin.
  s32 GetHumanPlayerCount() const { return m_humanCount; }
  bool HasSetup() const { return m_setup != nullptr; }
  SetupRecord* GetSetup() const { return m_setup; }
  s32 GetLocalColumn() const { return m_localColumn; }
  s32 GetMatchState() const { return m_matchState; }
  bool IsPendingStart() const { return m_pendingStart != 0; }
  u32 GetPauseCount() const { return m_pauseCount; }
  s32 GetInputDelay() const { return m_inputDelay; }
  s32 GetStartCountdown() const { return m_startCountdown; }
  s32 GetDelayCheckCountdown() const { return m_delayCheckCountdown; }
  u32 GetDelayLowerCount() const { return m_delayLowerCount; }
  bool IsHostOnlyDelay() const { return m_hostOnlyDelay != 0; }
  void SetHostOnlyDelay(bool on) { m_hostOnlyDelay = on ? 1 : 0; }
  InputBuffer* GetHumanInput() const { return m_humanInput; }
  InputBuffer* GetOtherInput() const { return m_otherInput; }
  SyncManager* GetSyncManager() const { return m_syncManager; }
  const Array<GatewayChecksums>& GetChecksums() const { return m_checksums; }
  const Array<s32>& GetDepartedPlayers() const { return m_departedPlayers; }
  s32 GetLastFrame(s32 player, s32 responder) const;
  // The stream's pending heartbeat change: above 0 it hands in an extra
  // copy, below 0 none; it moves the value toward 0 itself.
  s32 heartbeatSkew = 0;
  // Set by the game world's step for its duration.
  u8 inSimulation = 0;
  // Set by the rules while they load a level, create the players or tear
  // a level down.
  u8 loading = 0;

private:
  void Begin();
  // Recorded rows into the human buffer until a heartbeat row is queued or
  // the file ends.
  void FeedRecordedRows();
  void PlaybackStep();
  bool HasQueuedHeartbeatRow() const;
  bool IsPlaybackAtEnd() const;
  void ReadPlaybackSetup();
  void BeginPlaybackReport();
  void ClosePlayback();
  void PopRow(InputRow& out);
  void ExecuteCommand(InputMessage* command, s32 column);
  void RecordChecksum(s32 column, s32 frame, s32 checksum);
  void CheckPauseChange();
  InputBuffer* BufferOfColumn(s32 column, s32& local) const;

  u32 m_pauseCount = 0;
  SetupRecord* m_setup = nullptr;
  s32 m_setupLocalPlayer = -1;
  s32 m_localColumn = -1;
  u8 m_cyclePlayerAllowed = 0;
  u8 m_pendingStart = 0;
  s32 m_matchState = kMatchRunning;
  s32 m_humanCount = 0;
  InputBuffer* m_humanInput = nullptr;
  InputBuffer* m_otherInput = nullptr;
  Array<s32> m_departedPlayers{kMEMTAG_Container};
  Array<Array<s32>> m_lastFrames{kMEMTAG_Container};
  Array<GatewayChecksums> m_checksums{kMEMTAG_Container};
  u8 m_hostOnlyDelay = 1;
  s32 m_inputDelay = 0;
  s32 m_startCountdown = -1;
  s32 m_delayCheckCountdown = 0;
  u32 m_delayLowerCount = 0;
  DeterministicGatewayCallbacks* m_callbacks;
  SyncManager* m_syncManager = nullptr;
  String m_recordDirectory{kMEMTAG_TitleMisc};
  File* m_recordFile = nullptr;
  File* m_playbackFile = nullptr;
  f32 m_playbackProgress = 0.0f;
  // Heartbeat rows (ticks) fed from the playback file so far.
  u32 m_playbackTicks = 0;
  u32 m_playbackSeed = 0;
  // ChooseMatchSeed was asked: the game seeded the generator itself.
  bool m_matchSeedChosen = false;
  u8 m_lastPaused = 0;
};
