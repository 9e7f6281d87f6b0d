// SessionManager: the one global session manager. It owns the network
// transport (from construction to destruction), the table of game
// sessions and the player's profile, runs once per frame (the transport
// first, then every session), and answers who the local player is.
//
// Every game is a session, even alone: CreateGame hosts a session of host
// type kHT_None (single machine) or kHT_LAN; other host types need online
// services this platform lacks and give result 5.
//
// Lifetime: the manager is created during the application's start-up and
// destroyed at its shutdown; Get() is null outside that span.
// Threads: main thread, except that the crash guard may reach the current
// session's CloseRecording from the crashing thread.
// Failures: CreateGame returns a non-zero result (5 unsupported host
// type, 6 no profile or no memory, else the network session's error) and
// keeps no session; queries return -1, false or null.
#pragma once

#include "core/types.h"
#include "game/session/game_profile_callbacks.h"
#include "game/session/game_session.h"
#include "game/session/game_setup_params.h"
#include "object/reflection/rtti_object.h"

class GameProfile;
class NetMessage;
class NetSessionInfo;
class SessionGatewayHooks;
class SessionLobby;
class SessionLockstepLink;
class SessionManagerCallbacks;
class SessionSimHooks;
class SessionTable;

// The search for games to join, which this platform does not have: the
// manager holds one only when something installs it.
class SessionFinder {
public:
  virtual ~SessionFinder() = default;
  virtual void Update(f32 dt) = 0;
  virtual void Advertise(const NetSessionInfo& info) = 0;
  virtual void Stop() = 0;
  virtual bool StartSearch(const NetSessionInfo& info, s32 parameter) = 0;
  virtual bool IsSearching() = 0;
  // The found games' ids in order, and the description of one by id (null
  // when not found).
  virtual u32 GetFoundCount() = 0;
  virtual s32 GetFoundId(u32 index) = 0;
  virtual const NetSessionInfo* FindFound(s32 id) = 0;
  virtual void DropFound(u32 index) = 0;
};

class SessionManager : public RTTIObject, public GameSessionCallbacks, public GameProfileCallbacks {
public:
  static constexpr const char* kTypeName = "SessionManager";
  static RTTIType* GetStaticType();

  // Results of the create, join and find operations besides 0 and the
  // network session's own errors.
  enum : u32 {
    kResultNoFinder = 2,
    kResultGameRunning = 2,
    kResultUnsupportedHostType = 5,
    kResultNoSession = 6,
    kResultNotFound = 10,
  };
  // The statistic "Outcome" of a player who left a running game.
  enum : s32 { kOutcomeReleased = 4, kOutcomeLeft = 5 };

  // How the end of each update waits `frameSleepMs`; tests install their
  // own. Null restores the real sleep.
  using FrameSleeper = void (*)(u32 milliseconds);
  static void SetFrameSleeper(FrameSleeper sleeper);

  SessionManager();
  ~SessionManager() override;
  SessionManager(const SessionManager&) = delete;
  SessionManager& operator=(const SessionManager&) = delete;

  // The global manager, or null.
  static SessionManager* Get();

  // Makes the global manager by class name: the parameters' game type
  // followed by "SessionManager", a registered class derived from
  // SessionManager (see RegisterSessionManagerTypes). The manager keeps a
  // copy of the parameters, takes its time-outs from them and makes the
  // profile with their flags; the callbacks stay the caller's. Null (and no manager) when the class is
  // unknown or unsuitable.
  static SessionManager* Create(const GameSetupParams& params, SessionManagerCallbacks* callbacks);
  // Keeps the callbacks and the parameters, sets the network time-out
  // from them and makes the profile (SetLocalController(0)).
  void Init(SessionManagerCallbacks* callbacks, const GameSetupParams& params);
  const GameSetupParams& GetSetupParams() const { return m_setupParams; }
  // Changes apply to the games started afterwards (StartGame hands the
  // record settings to the session).
  GameSetupParams& GetSetupParams() { return m_setupParams; }
  SessionManagerCallbacks* GetCallbacks() const { return m_callbacks; }

  // Once a frame: a lost connection, the profile and its state changes,
  // the transport, every game session, the best peer, the finder, the
  // frame sleep and the match period. Logs once per session when it
  // becomes the current one (its network session is ready).
  void Update(f32 dt);

  // The current game session: in mode 3 the party session, otherwise the
  // highest one whose network session is joined (state above 4); null
  // when none.
  GameSession* GetCurrentSession() const;
  // The session in the highest used slot; null when none.
  GameSession* GetNewestSession() const;
  // A game runs: the current session has rules.
  bool HasLocalPlayer() const;
  bool IsMultiplayerGame() const { return false; }
  // The current session's rules are made and kept; false without a
  // session or when none could be made.
  bool CreateRules();
  void DestroyCurrentRules();
  // Resets when no game runs; otherwise the current gateway lets go of
  // every pause and ends its match (the rules are not told).
  void QuitGame();
  // Makes the profile for `index` on first use and hands it to every
  // session; afterwards only the network profile's controller follows.
  void SetLocalController(s32 index);
  void SendPlayerInfoToAll();
  // Ends every session's match, first asking the profile to save its
  // options.
  void ResetAllSessions(u32 reason);
  // Leaves the sessions: a full reset empties the table, returns to mode 0
  // and makes a new transport; a hold state keeps the sessions.
  void Reset();
  // The network session of the highest session failed.
  void CheckConnectionLost();
  void CheckProfileState();
  void UpdateBestPeer();
  void UpdateSendRate() {}
  // Joining and finding need a finder, which this platform lacks.
  u32 JoinGame(s32 index);
  u32 JoinFirstFoundGame();
  bool FindGames(s32 hostType);
  // Drops newer sessions until the newest has `hostType`.
  void SetActiveSession(s32 hostType);
  // Changes a hosted party-match lobby's host type; false elsewhere.
  bool MutateType(s32 hostType, bool flag);
  bool IsGameCompatible(const NetSessionInfo&) const { return true; }
  SessionFinder* GetFinder() const { return m_finder; }
  SessionTable* GetSessionTable() const { return m_sessions; }
  // The lobby state and steps the lobby messages reach; installed as the
  // lobby hooks while the manager lives.
  SessionLobby* GetLobby() const { return m_lobby; }
  // A setup record sized by the session settings (players, teams).
  SetupData* CreateSetupData() override;
  // A new game session with this manager as its callbacks (null when it
  // cannot be allocated). The game's manager makes its own session class.
  virtual GameSession* CreateSession();
  bool IsCurrentSession(GameSession* session) override { return session == GetCurrentSession(); }
  GameProfile* GetSessionProfile() override { return m_profile; }

  // Fills a description for hosting: host type, the local user's name,
  // size from the session settings (a party: one team of players ÷
  // teams), the players this machine brings and join type 3.
  void FillSessionInfo(s32 hostType, bool party, NetSessionInfo& info);
  // Hosts a new game session; 0 on success.
  u32 CreateGame(s32 hostType, bool party);

  // The local player's slot in the current session; -1 without one.
  s32 GetLocalSlot() const;
  bool IsLocalPlayerHost() const;
  // To every peer of the current session; false without one.
  bool SendToCurrentSession(NetMessage& message);
  // Drops the peer of `slot` from the current session (reason 23).
  void KickPeer(s32 slot);

  // The transport's peer time-out from the game time-out setting.
  void ApplySettings();
  // Time-outs off while input is played back; back on (the load time-out)
  // afterwards, with policing of every session.
  void SetTimeoutsEnabled(bool on);

  // Starts the current session's lockstep gateway (it begins on the next
  // Update) with the rules stand-in, and installs the per-world input: a
  // gateway stream for the game world, a real-time one for world 1.
  void StartGame();
  // Pause requests of the current session's gateway.
  void PauseGame();
  void ResumeGame();
  // The current gateway has begun, has human players and is paused.
  bool IsGamePaused() const;
  // The input delay every session wants: none.
  s32 GetWantedInputDelay() const { return 0; }
  // The match's start countdown ran out.
  void OnMatchStarted();
  // A session's gateway began its rows: the game started (the callbacks
  // hear of it).
  void OnGatewayBegin(GameSession* session) override;
  // A peer left: while a game runs in that session, its slot's "Outcome".
  void OnPeerLeft(GameSession* session, s32 slot, u32 reason, bool locallyInitiated) override;
  // 14 a party match outside party mode, 15 the session is full.
  s32 GetJoinDenial(GameSession* session) override;
  // The profile's answers.
  void OnProfileStateChanged(bool ignored, s32 a, s32 b) override;
  void OnControllerLost() override;
  void OnProfileDataChanged() override { SendPlayerInfoToAll(); }
  // As host of a session that is not a party: a NetMsgSyncRequest for
  // every rules player slot with an entity but no connected peer.
  void RequestMissingPlayerSync();

  // The local player's profile, made by SetLocalController (its Init
  // reads "options.sav" from the user folder and applies it) and kept
  // until the manager goes. Its current options are the input mapping's
  // remaps while the manager exists. Null before.
  GameProfile* GetProfile() const { return m_profile; }
  // Init flags of the profile made by SetLocalController (0x800: no storage).
  u32 profileFlags = 0;

  // Session settings (seconds; "net" settings "gameTimeout" and
  // "loadTimeout"), the players and teams of a new game and the network
  // flags handed to every new network session.
  u32 gameTimeout = 1;
  u32 loadTimeout = 30;
  u32 maxPlayers = 4;
  u32 teamCount = 2;
  u32 netFlags = 0;
  // The result of the last CreateGame.
  u32 lastResult = 0;
  // 0 idle, 1 in a session, 2 and 4 a party match's lobby states, 3 party
  // mode.
  s32 mode = 0;
  // 2 back to the party after a party match, 3 held by a profile change;
  // any other than 0 keeps the sessions through Reset.
  s32 holdState = 0;
  // Slept at the end of every update; 0 none.
  u32 frameSleepMs = 0;
  s32 joinIndex = -1;
  u8 stopFindSent = 0;
  u8 autoJoin = 0;
  u8 hardReset = 0;
  u8 resetOnProfileChange = 0;
  // A session reports itself full at this many players; 0 no limit.
  u32 wantedMaxPlayers = 0;
  // The best-connected peer of the current session, -1 none; looked up
  // every second.
  s32 bestPeer = -1;
  f32 bestPeerTimer = 1.0f;
  // Counts down while a networked match with setup flag 0x2000 runs.
  f32 matchPeriodTimer = 1000000000.0f;
  // Seconds since 1970 when such a match started.
  u64 matchStartTime = 0;

private:
  // The newest session's host or join answered `result`: a failed one
  // leaves the table; a successful one is mapped by its network handle and
  // the manager is then in a game. Stores and answers the result.
  u32 AdoptOpenedSession(GameSession* session, u32 result);

  s32 m_boxTicket = 0;
  SessionFinder* m_finder = nullptr;
  GameSetupParams m_setupParams;
  SessionManagerCallbacks* m_callbacks = nullptr;
  SessionTable* m_sessions = nullptr;
  SessionLobby* m_lobby = nullptr;
  GameProfile* m_profile = nullptr;
  SessionLockstepLink* m_lockstepLink = nullptr;
  SessionSimHooks* m_simHooks = nullptr;
  SessionGatewayHooks* m_gatewayHooks = nullptr;
  const GameSession* m_reportedSession = nullptr;
};

