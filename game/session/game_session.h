// GameSession: one game as the session manager sees it. It owns the
// game's network session (also for a game played alone) and answers that
// session's reports (NetSessionCallbacks), passing each on to the session
// manager through GameSessionCallbacks.
//
// A session holds its network session, the slots whose players joined,
// its setup record, and while a game runs the lockstep input gateway
// (whose callbacks it answers, DeterministicGatewayCallbacks) and the rules.
//
// Ownership: the session manager's session table owns its sessions; a
// session owns its network session and deletes it with itself. The
// callbacks object is borrowed and outlives the session.
// Threads: main thread, except CloseRecording, which the crash guard may
// call from the crashing thread. Failures: OpenNetSession returns false
// when the network session cannot be allocated; lobby operations with a
// slot or team out of range, without a setup record or network session,
// or in a network state where they do not apply do nothing, and queries
// answer -1, 0 or false.
//
// Operations that change the setup send a lobby message to every peer
// while the network session is joined (state above 4), whose handler
// applies the change; otherwise they change the setup record directly.
#pragma once

#include "core/containers/array.h"
#include "core/text/string.h"
#include "core/types.h"
#include "net/lockstep/input_gateway.h"
#include "net/session/net_session.h"

class GameProfile;
class GameRules;
class GameSession;
class InputMessage;
class NetProfile;
class NetSessionInfo;
class SetupData;

// What a game session passes on to the session manager. The base answers
// as a session without a manager would.
class GameSessionCallbacks {
public:
  virtual ~GameSessionCallbacks() = default;
  // The network session opened (hosting or joining completed).
  virtual void OnSessionOpened(GameSession* /*session*/, bool /*success*/) {}
  // The local player's slot in a session of `hostType`; -1 for any.
  virtual s32 GetLocalSlot(GameSession* /*session*/, s32 /*hostType*/) { return -1; }
  virtual u64 GetPartyId(GameSession* /*session*/, s32 /*hostType*/) { return 0; }
  virtual bool AcceptPeer(GameSession* /*session*/, u32 /*a*/, u32 /*b*/, s32 /*c*/, s32& /*slot*/) { return true; }
  // 0 accepts, 14 a match is in progress, 15 the session is full.
  virtual s32 GetJoinDenial(GameSession* /*session*/) { return 0; }
  virtual void OnPeerLeft(GameSession* /*session*/, s32 /*slot*/, u32 /*reason*/, bool /*locallyInitiated*/) {}
  virtual void OnJoinTypeChanged(GameSession* /*session*/, u32 /*value*/) {}
  virtual void OnHostChanged(GameSession* /*session*/, s32 /*slot*/) {}
  virtual void OnSessionLost(GameSession* /*session*/, u32 /*code*/) {}
  virtual s32 QueryJoinType(GameSession* /*session*/) { return 0; }
  // The session's gateway: its rows began, the match is under way, the
  // match finished, the game paused and resumed.
  virtual void OnGatewayBegin(GameSession* /*session*/) {}
  virtual void OnGatewayStarted(GameSession* /*session*/) {}
  virtual void OnGatewayFinished(GameSession* /*session*/) {}
  virtual void OnGamePaused(GameSession* /*session*/) {}
  virtual void OnGameResumed(GameSession* /*session*/) {}
  // The player of `slot` joined the game.
  virtual void OnPlayerJoined(GameSession* /*session*/, s32 /*slot*/) {}
  // A new setup record of the game's class (null when allocation fails).
  virtual SetupData* CreateSetupData();
  // Whether a session may send match traffic now (sync requests, a
  // surrender): the manager answers for its current session.
  virtual bool IsCurrentSession(GameSession* /*session*/) { return true; }
  // The profile whose save queue the session flushes before the rules go.
  virtual GameProfile* GetSessionProfile() { return nullptr; }
};

class GameSession : public DeterministicGatewayCallbacks, public NetSessionCallbacks {
public:
  // Seconds after the match starts until network time-outs are back on.
  static constexpr f32 kTimeoutCountdownSeconds = 10.0f;
  // Reasons a match ends with; 4 sends no result.
  enum : u32 { kEndNoResult = 4 };

  explicit GameSession(GameSessionCallbacks* callbacks = nullptr) : m_callbacks(callbacks) {}
  ~GameSession() override;
  GameSession(const GameSession&) = delete;
  GameSession& operator=(const GameSession&) = delete;

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  // Makes the setup record through the callbacks (the description, when
  // given, sets its slot, team and expected-human counts; `copy`, when
  // given, is copied in), then the network session with this session as
  // its owner, the profile's network profile and `flags` (the session
  // settings' network flags). False when allocation failed.
  bool OpenNetSession(const NetSessionInfo* info, u32 flags, const SetupData* copy = nullptr,
                      NetProfile* profile = nullptr);
  NetSession* GetNetSession() const { return m_net; }

  // Clocks, the network session, then the gateway, which is deleted once
  // its match has finished. The match clock stands still while the gateway
  // reports the game paused (asked only of a gateway that is not playing a
  // recording back and whose lobby setup has a human slot); the time-out
  // countdown switches the network session's time-outs on when it runs out.
  void Update(f32 dt);
  // The match is under way: the match clock runs and the time-out
  // countdown starts.
  void BeginMatchClock();

  // The description (the network session must accept it), then the setup
  // copied in; as host, teams dealt in slot order (0, 1, 0, 1 ..., all 0
  // for a single team) through NetMsgAssignTeam. False when refused.
  bool ApplySetup(const NetSessionInfo* info, const SetupData* setup);

  // Maps and missions by level-list id. SetMap takes the first valid map
  // from the id's entry on (backward when asked) when the id is not
  // valid for every human; an id the list does not know is ignored (0 is
  // always known). SetMission ignores ids the list does not know.
  void SetMap(u32 map, bool backward);
  void SetMapFile(const char* levelFile);
  void SetMission(u32 mission);
  void SetMissionFile(const char* missionFile);
  // Every human slot owns the map; true without human slots.
  bool IsMapValid(u32 map) const;
  // The first valid map id from level-list entry `index` on, stepping
  // forward or backward without wrapping; 0 when none.
  u32 FindValidMap(s32 index, bool backward) const;

  // As host, with every human slot ready: the launch message (the
  // network flags, start tick 0) to every peer, whose handler starts the
  // match everywhere. False without a network session, after a match, in
  // a match (except a party match), when not hosting or not all ready.
  bool StartGame();
  void Launch();

  // Ends the match: the match time statistic, then (reason not 0) the
  // result hooks; a network session in a match leaves it. Nothing without
  // a network session.
  void EndMatch(u32 reason);
  // Clocks to 0, a finished network session back to the lobby, and every
  // player slot reset except connected humans. Nothing without a network
  // session.
  void ResetForLobby();
  // "MatchTime" (not for kHT_Party), then the match-ended hook.
  void RecordMatchTime(u32 reason);

  // Slots of `type` swapped forward from `start` on; `start` ends at the
  // first slot with no further slot of the type after it.
  void GatherSlotsOfType(s32& start, s32 type);
  void SwapSlots(s32 a, s32 b);
  // A free slot (never slot 0) reserved for an AI of `team`; -1 when none.
  s32 AddAI(s32 team, bool active);
  void RequestTeam(s32 team, s32 slot);
  void AssignTeam(s32 team, s32 slot);
  void Kick(s32 slot);
  void SetAIDifficulty(u32 difficulty);
  void SetSlotType(s32 slot, s32 slotType);
  void SendSyncRequest(s32 slot);
  bool IsSingleTeam() const;
  u32 GetNumSlots() const;
  u32 GetNumConnectedPeers() const;
  bool IsPeerConnected(s32 slot) const;
  u32 CountConnectedTeamMates(s32 slot) const;
  s32 GetStartTick() const { return 0; }
  // The network session exists and has joined (state above 4).
  bool IsJoined() const;

  // Logs the setup: each slot's type and team, the map and mission ids.
  void LogSetup() const;

  f32 GetMatchTime() const { return m_matchTime; }
  f32 GetTimeoutCountdown() const { return m_timeoutCountdown; }

  // Makes the gateway with this session as its callbacks and starts it
  // with the setup record (it begins on the next Update). Record mode 1
  // has the gateway record the match, mode 2 has it play the recording
  // back (a recording that cannot be opened leaves the match live).
  // Nothing while a gateway exists or without a setup record.
  void StartGateway();
  // Each heartbeat of a taken row onto the player slot's simulation
  // gamepad of the game world; the row's commands stay the gateway's.
  void UnpackInputRow(const Array<InputMessage*>& row);
  // The local player's team gives up, through the gateway.
  void Surrender();
  // Creates the rules by class name ("GameRules", abstract, so none here;
  // WispSession names "WispRules") with one player slot per setup player,
  // and keeps them (earlier rules are destroyed first). Null for an
  // unknown, unrelated or abstract class.
  virtual GameRules* CreateRules();
  // Flushes the profile's save queue, ends the game and deletes the rules.
  void DestroyRules();
  GameRules* GetRules() const { return m_rules; }
  // Set when the gateway's start countdown ran out.
  u8 matchRunning = 0;

  // The local player's slot in the network session; -1 without one.
  s32 GetLocalSlot() const;
  // The local machine is one of the network session's two hosts.
  bool IsLocalHost() const;
  // The host type of the network session's description; 0 without one.
  s32 GetHostType() const;
  // Hooks a game's session may fill: the match ended (RecordMatchTime),
  // its result (EndMatch, reason other than 4), the match was abandoned,
  // a player left a running party match, back to the lobby.
  virtual void OnMatchEnded(u32 /*reason*/) {}
  virtual void OnMatchResult(u32 /*reason*/) {}
  virtual void OnMatchAbandoned(u32 /*reason*/) {}
  virtual void OnPlayerLeftMatch(s32 /*slot*/, u32 /*reason*/) {}
  virtual void OnResetForLobby() {}
  // Called by Launch before the launch message goes out.
  virtual void OnLaunch() {}

  // The player of `slot` has registered with the session.
  bool IsSlotJoined(s32 slot) const;
  f32 GetSessionTime() const { return m_sessionTime; }

  // The game's setup record, made with the network session; null before.
  SetupData* GetSetup() const { return m_setup; }
  // The player of `slot` joined: the listener hears of it, and once the
  // local player is present (in a party match: every expected human) the
  // machine tells everyone it is ready.
  void OnPlayerJoined(s32 slot);

  // The session's lockstep gateway; none until the game starts.
  InputGateway* GetInputGateway() const { return m_gateway; }
  // Flushes, closes and deletes the gateway's recording file, if any.
  void CloseRecording();

  // DeterministicGatewayCallbacks.
  void OnBegin(SetupRecord* setup) override;
  void OnStarted() override;
  void OnFinished() override;
  void OnPaused() override;
  void OnResumed() override;

  // NetSessionCallbacks.
  void OnSessionStarted(s32 value) override;
  s32 GetLocalSlot(s32 hostType) override;
  u64 GetPartyId(s32 hostType) override;
  bool AcceptPeer(u32 a, u32 b, s32 c, s32& slot) override;
  s32 GetJoinDenial() override;
  void OnPeerRegistered(s32 slot) override;
  void OnPeerRemoved(s32 slot, u32 reason, bool locallyInitiated) override;
  void OnArbitrationDone() override;
  void OnJoinTypeChanged(u32 value) override;
  void OnHostChanged(s32 slot) override;
  void OnSessionLost(u32 code) override;
  s32 QueryJoinType() override;

  // Launch settings the lobby sets; the gateway takes them when it starts.
  bool backgroundChecksum = false;
  bool hostOnlyDelay = false;
  // The input recording of the match (RM_Disabled 0, RM_Record 1,
  // RM_Playback 2), the folder under the write root that recordings go to
  // and are found in ("" or ending in '/'), and the recording to play back
  // (empty: the newest automatic one).
  s32 recordMode = 0;
  String recordDirectory;
  String playbackFilename;

protected:
  // The rules of class `className` when it derives from GameRules.
  GameRules* CreateRulesNamed(const char* className);

private:
  // As host: team `team` for `slot` through NetMsgAssignTeam.
  void SendAssignTeam(s32 slot, s32 team);
  // The level list's index of `map`, -1 when absent.
  static s32 FindMapIndex(u32 map);

  GameSessionCallbacks* m_callbacks;
  NetSession* m_net = nullptr;
  SetupData* m_setup = nullptr;
  InputGateway* m_gateway = nullptr;
  GameRules* m_rules = nullptr;
  u32 m_joinedSlots = 0;
  f32 m_sessionTime = 0.0f;
  f32 m_matchTime = 0.0f;
  f32 m_timeoutCountdown = 0.0f;
};

// The game's session: the same as the engine's, with the game's rules.
class WispSession : public GameSession {
public:
  explicit WispSession(GameSessionCallbacks* callbacks = nullptr) : GameSession(callbacks) {}
  GameRules* CreateRules() override;
};
