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
// when the network session cannot be allocated.
#pragma once

#include "core/containers/array.h"
#include "core/text/string.h"
#include "core/types.h"
#include "net/lockstep/input_gateway.h"
#include "net/session/net_session.h"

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
};

class GameSession : public DeterministicGatewayCallbacks, public NetSessionCallbacks {
public:
  explicit GameSession(GameSessionCallbacks* callbacks = nullptr) : m_callbacks(callbacks) {}
  ~GameSession() override;
  GameSession(const GameSession&) = delete;
  GameSession& operator=(const GameSession&) = delete;

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  // Creates the network session with this session as its owner, hands it
  // the profile's network profile and `flags` (the session settings'
  // network flags), and makes the setup record sized by `info` (may be
  // null: one slot, one team). False when allocation failed.
  bool OpenNetSession(const NetSessionInfo* info, u32 flags, NetProfile* profile = nullptr);
  NetSession* GetNetSession() const { return m_net; }

  // Clocks, the network session, then the gateway, which is deleted once
  // its match has finished.
  void Update(f32 dt);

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
  // The rules stand-in: one slot per setup player. Replaces earlier rules.
  GameRules* CreateRules();
  GameRules* GetRules() const { return m_rules; }
  // Set when the gateway's start countdown ran out.
  u8 matchRunning = 0;

  // The local player's slot in the network session; -1 without one.
  s32 GetLocalSlot() const;
  // The local machine is one of the network session's two hosts.
  bool IsLocalHost() const;
  // The host type of the network session's description; 0 without one.
  s32 GetHostType() const;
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

private:
  GameSessionCallbacks* m_callbacks;
  NetSession* m_net = nullptr;
  SetupData* m_setup = nullptr;
  InputGateway* m_gateway = nullptr;
  GameRules* m_rules = nullptr;
  u32 m_joinedSlots = 0;
  f32 m_sessionTime = 0.0f;
};
