// NetSession: one game's membership in a group of machines (its peers).
//
// It hosts or joins a session described by a NetSessionInfo, keeps the
// peer table indexed by player slot, sends and receives framed messages
// through the transport (NetManager), and tells its owner (the game
// session) what happens through NetSessionCallbacks. A game of one is a
// session of one: hosting registers a channel set with the transport, the
// local machine becomes peer and host, and every message sent to all
// comes back to it through the transport's loopback queue.
//
// The mesh upkeep lives here too: introductions and registration, relay
// through the host for peers that cannot reach each other, removal with
// notice, host migration, launch arbitration and policing of bad links.
//
// States: 0 idle, 1 hosting requested, 2 joining requested, 3 connected,
// 4 failed (`error` says why), 5 ready (the local peer is registered),
// 6 arbitrating the launch, 7 in a match, 8 match ended.
//
// Ownership: the session owns its peer table and registration (with its
// copy of the description); the owner and the profile are borrowed. The
// channel set is unregistered by EndMatch, by the session manager, or at
// the latest by the destructor. Sending never takes a message's ownership;
// received messages are deleted after they run or handed to the owner's
// Deliver, which deletes them.
// Threads: main thread only. Failures: state 4 with `error`; refusals of
// other machines are transport disconnects with a reason.
#pragma once

#include <cstddef>

#include "core/containers/array.h"
#include "core/types.h"
#include "net/transport/net_manager.h"

class NetMessage;
class NetPeerTable;
class NetProfile;
class NetSessionInfo;
struct NetAddress;
struct NetChannelRegistration;

// Error codes and disconnect reasons.
enum NetSessionCode : u32 {
  kNSC_UnsupportedHostType = 2,
  kNSC_NotRegistered = 3,
  kNSC_HostRequestFailed = 7,
  kNSC_NoDescription = 8,
  kNSC_SingleMachineSession = 9,
  kNSC_RelayNotAllowed = 11,
  kNSC_TooManyLocalPlayers = 12,
  kNSC_Policed = 13,
  kNSC_AlreadyLaunching = 14,
  kNSC_SessionFull = 15,
  kNSC_TableFull = 16,
  kNSC_ArbitrationTimeout = 18,
  kNSC_Kicked = 20,
  kNSC_ChannelsUnregistered = 22,
  kNSC_Unreachable = 23,
  kNSC_CannotReachSender = 24,
};

// What the session tells and asks its owner. The base answers as a
// session without an owner would.
class NetSessionCallbacks {
public:
  virtual ~NetSessionCallbacks() = default;
  // 1 when hosting or joining has completed.
  virtual void OnSessionStarted(s32 /*value*/) {}
  // The local machine's preferred slot (asked with 5); -1 for none.
  virtual s32 GetLocalSlot(s32 /*hostType*/) { return -1; }
  virtual u64 GetPartyId(s32 /*hostType*/) { return 0; }
  // May refuse a joining peer or choose its slot (`slot` comes in as -1).
  virtual bool AcceptPeer(u32 /*a*/, u32 /*b*/, s32 /*c*/, s32& /*slot*/) { return true; }
  // 0 admits a connection; anything else is the disconnect reason.
  virtual s32 GetJoinDenial() { return 0; }
  virtual void OnPeerRegistered(s32 /*slot*/) {}
  virtual void OnPeerRemoved(s32 /*slot*/, u32 /*reason*/, bool /*locallyInitiated*/) {}
  virtual void OnArbitrationDone() {}
  virtual void OnJoinTypeChanged(u32 /*value*/) {}
  virtual void OnHostChanged(s32 /*slot*/) {}
  virtual void OnSessionLost(u32 /*code*/) {}
  // Runs the message and deletes it.
  virtual void Deliver(NetMessage* message);
  virtual s32 QueryJoinType() { return 0; }
};

// What a host or join request reports back. The base does nothing.
class NetRegistrationCallbacks {
public:
  virtual ~NetRegistrationCallbacks() = default;
  virtual s32 QueryJoinType() { return 0; }
  virtual void OnHostComplete(bool /*success*/) {}
  virtual void BecomeHost() {}
  virtual void OnJoinComplete(bool /*success*/, s32 /*unused*/) {}
};

// The bridge between a session and its host or join request: the
// session's own copy of the description and the event to report at the
// next update.
class NetSessionRegistration {
public:
  enum Event : u32 { kNone = 0, kHostSucceeded = 3, kHostFailed = 4, kJoinSucceeded = 7, kJoinFailed = 8 };

  explicit NetSessionRegistration(NetRegistrationCallbacks* callbacks) : callbacks(callbacks) {}
  ~NetSessionRegistration();
  NetSessionRegistration(const NetSessionRegistration&) = delete;
  NetSessionRegistration& operator=(const NetSessionRegistration&) = delete;

  // Keeps a copy of `info`; 2 (and a failed host event) for a host type
  // that needs a service this platform lacks, else 0.
  u32 Start(const NetSessionInfo& info, bool asHost);
  // Takes `info` over (as the new host with `takeHost`: with an address
  // record and the local user's name); 2 when the current copy's host type
  // cannot be served.
  u32 Adopt(const NetSessionInfo& info, bool takeHost);
  // Reports the pending event and clears it.
  void Dispatch();

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  NetRegistrationCallbacks* callbacks;
  NetSessionInfo* info = nullptr;
  u32 pendingEvent = kNone;
  bool isHost = false;
};

class NetSession : public NetRegistrationCallbacks, public NetChannelCallbacks {
public:
  enum State : s32 {
    kIdle = 0,
    kHosting = 1,
    kJoining = 2,
    kConnected = 3,
    kFailed = 4,
    kReady = 5,
    kArbitrating = 6,
    kInMatch = 7,
    kMatchEnded = 8,
  };
  // flags bits.
  static constexpr u32 kFlagLimitLocalPlayers = 1u << 0;
  static constexpr u32 kFlagPolicing = 1u << 1;
  static constexpr u32 kFlagRelay = 1u << 2;
  static constexpr u32 kFlagRelayNewPeers = 1u << 3;
  static constexpr f32 kArbitrationSeconds = 5.0f;
  static constexpr f32 kReportSeconds = 1.0f;
  static constexpr f32 kPoliceSeconds = 3.0f;
  static constexpr u32 kMinimumSlots = 8;

  explicit NetSession(NetSessionCallbacks* owner);
  ~NetSession() override;
  NetSession(const NetSession&) = delete;
  NetSession& operator=(const NetSession&) = delete;

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  u32 Host(NetSessionInfo& info);
  u32 Join(const NetSessionInfo& info);
  void Update(f32 dt);
  bool UpdateSessionInfo(const NetSessionInfo& info);
  void EndMatch();

  bool SendToAll(NetMessage& message);
  bool SendToPeer(NetMessage& message, s32 slot);
  bool SendToConnection(NetMessage& message, s32 connection);

  bool IsHost() const;
  s32 GetLocalSlot() const;
  s32 GetPeerRoundTrip(s32 slot) const;
  bool GetAverageLatency(f32& mean, f32& deviation) const;
  void SendJoinType(u32 value);
  s32 FindLaggingPeer() const;
  void DisconnectPeer(s32 slot, u32 reason);

  // The channel set registered with the transport; 0 before.
  u32 GetChannelSet() const;
  bool HasChannels() const { return m_channels != nullptr; }
  NetPeerTable& GetPeers() { return *m_peers; }
  const NetPeerTable& GetPeers() const { return *m_peers; }
  // The registration's description; null before hosting or joining.
  const NetSessionInfo* GetInfo() const;
  NetSessionRegistration& GetRegistration() { return *m_registration; }

  // NetRegistrationCallbacks.
  s32 QueryJoinType() override;
  void OnHostComplete(bool success) override;
  void BecomeHost() override;
  void OnJoinComplete(bool success, s32 unused) override;

  // NetChannelCallbacks.
  void Fail(u32 code) override;
  void OnConnected(s32 connection, const u8* payload, u32 length) override;
  void OnConnectFailed(s32 value) override;
  void OnDisconnected(s32 connection, u32 reason, bool locallyInitiated) override;
  void OnDisconnectRequested(s32 connection, u32 reason) override;
  void OnReceive(s32 connection, const u8* data, u32 length) override;

  // Host: admits the peer on `connection` (welcome, introduction); its
  // slot, or -1 when it was refused.
  s32 AcceptPeer(s32 connection, u32 a, u32 b, s32 c);
  s32 AddLocalPeer(s32 slot);

  // Mesh upkeep; the session messages' handlers call these.
  void SendIntroduction(s32 connection);
  void IntroduceTo(s32 slot);
  void SendRegister();
  // A direct introduction: the peer of `slot` on `connection`; the slot or -1.
  s32 AddRemotePeer(s32 connection, s32 slot);
  // The host tells the newcomer of `slot` about every other peer with an address.
  void SendPeerInfos(s32 newcomer);
  void OnIntroduced(s32 slot);
  // Connects to the peer of `slot` at `address` (the peer-info message's
  // record), or asks the host to relay when new peers go through it.
  void RequestConnection(s32 slot, const NetAddress* address);
  void OnPeerRegistered(s32 slot);
  bool RequestRelay(s32 slot);
  void OnRelayRequest(s32 sender, s32 slot);
  void OnRelay(s32 a, s32 b);
  bool SendViaRelay(s32 slot, NetMessage& message);
  void RemovePeerWithNotice(s32 slot, u32 reason, bool locallyInitiated);
  void OnRemoveRelayedPlayer(s32 slot, u32 reason, bool locallyInitiated);
  void DropUnreachablePeers();
  void FindNewHost();
  void OnMigrateHost(s32 sender, const NetSessionInfo& info);
  void OnWelcome(s32 connection, s32 assignedSlot, s32 hostSlot, const Array<u32>& occupiedSlots, u32 playerCount, s32 latencyLimit);
  void OnPartyIdRequest(s32 connection);
  void OnJoinType(s32 sender, u32 value);
  void StartArbitration();
  void OnArbitrationRequest();
  void OnArbitrationResponse(s32 sender);
  void FinishArbitration(bool force);
  void SetPolicing(bool on);
  void SendPoliceReport();
  void StorePoliceReport(s32 sender, const Array<u32>& linkState, const Array<u32>& roundTrip,
                         const Array<u32>& roundTripDeviation, const Array<f32>& packetLoss,
                         const Array<f32>& lossAllowance);
  void EvaluatePolice();

  u32 flags = 0;
  NetProfile* profile = nullptr;
  s32 hostPeer = -1;
  s32 altHostPeer = -1;
  Array<u32> expectedPeers{kMEMTAG_Container};
  s32 state = kIdle;
  u32 error = 0;
  f32 arbitrationDeadline = 0.0f;
  f32 clock = 0.0f;
  bool policing = false;
  f32 reportTimer = 0.0f;
  f32 policeTimer = kPoliceSeconds;
  s32 latencyLimit = 500;
  Array<u32> policeBaselines{kMEMTAG_Container};

private:
  void BecomeInitialHost();
  bool AllExpectedPeersPresent() const;
  bool IsConnectionRegistered(s32 connection) const;
  f32 ConnectionAllowance(s32 connection) const;
  void FillLocalHeader(NetMessage& message) const;
  void BuildPoliceReport(Array<u32>& linkState, Array<u32>& roundTrip, Array<u32>& roundTripDeviation,
                         Array<f32>& packetLoss, Array<f32>& lossAllowance) const;
  NetChannelRegistration* Register(const NetSessionInfo& info);

  NetPeerTable* m_peers = nullptr;
  NetChannelRegistration* m_channels = nullptr;
  // The id of m_channels, kept apart: the registration may be freed by
  // another session of the same kind.
  u32 m_channelId = 0;
  NetSessionRegistration* m_registration = nullptr;
  NetSessionCallbacks* m_owner = nullptr;
};
