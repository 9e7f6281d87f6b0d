/*
 * Runs one network session: it registers with the transport, keeps the peer table, admits and
 * drops machines, and frames, routes and receives messages. Host and Join only record an outcome
 * in the registration; the next Update dispatches it to OnHostComplete, which builds the slots and
 * then either adds the local machine as host or connects to the remote one. New connections arrive
 * in OnConnected, where a host refuses them or gives them a slot. The timed work in Update runs
 * only while the session holds its channels, which EndMatch gives up.
 */
#include "net/session/net_session.h"

#include <new>

#include "core/memory/memory.h"
#include "core/text/string.h"
#include "net/messages/net_message.h"
#include "net/session/host_type.h"
#include "net/session/net_address.h"
#include "net/session/net_peer_table.h"
#include "net/session/net_session_info.h"
#include "net/session/police.h"
#include "net/session/session_messages.h"

namespace {

// Host types from 2 on need an online service this platform does not have.
bool NetSessionNeedsService(s32 hostType) { return hostType >= 2; }

}  // namespace

// Takes over the message: it is deleted after running, so the caller must not touch it again.
void NetSessionCallbacks::Deliver(NetMessage* message) {
  if (message == nullptr) return;
  message->Execute();
  delete message;
}

// --- NetSessionRegistration ---------------------------------------------

void* NetSessionRegistration::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_TitleMisc); }
void NetSessionRegistration::operator delete(void* block) noexcept { MemDelete(block); }

NetSessionRegistration::~NetSessionRegistration() { delete info; }

u32 NetSessionRegistration::Start(const NetSessionInfo& source, bool asHost) {
  isHost = asHost;
  // Copied before the old description is deleted, so `source` stays readable even if it refers to
  // that one.
  NetSessionInfo* copy = new NetSessionInfo(source);
  delete info;
  info = copy;
  if (NetSessionNeedsService(source.hostType)) {
    pendingEvent = kHostFailed;
    return kNSC_UnsupportedHostType;
  }
  // Joining records the same event as hosting. OnHostComplete therefore runs for both and tells
  // them apart by isHost; kJoinSucceeded comes only from Adopt.
  pendingEvent = kHostSucceeded;
  return 0;
}

u32 NetSessionRegistration::Adopt(const NetSessionInfo& source, bool takeHost) {
  if (info != nullptr && NetSessionNeedsService(info->hostType)) {
    pendingEvent = kJoinFailed;
    return kNSC_UnsupportedHostType;
  }
  // `source` may be our own copy: copy before replacing it.
  NetSessionInfo* copy = new NetSessionInfo(source);
  // The old description and the pending event are still as they were at this point.
  if (copy == nullptr) return kNSC_UnsupportedHostType;
  // From here on `source` may be gone, so only `info` is used.
  delete info;
  info = copy;
  if (takeHost) {
    info->CreateAddress();
    GetLocalUserName(info->name);
  }
  pendingEvent = kJoinSucceeded;
  return 0;
}

void NetSessionRegistration::Dispatch() {
  u32 event = pendingEvent;
  // Cleared before the callbacks run, so that a request started inside one keeps its own event
  // instead of having it erased here.
  pendingEvent = kNone;
  if (callbacks == nullptr) return;
  if (event == kHostSucceeded || event == kHostFailed) callbacks->OnHostComplete(event == kHostSucceeded);
  if (event == kJoinSucceeded || event == kJoinFailed) callbacks->OnJoinComplete(event == kJoinSucceeded, 0);
}

// --- NetSession: life cycle -----------------------------------------------

void* NetSession::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_TitleMisc); }
void NetSession::operator delete(void* block) noexcept { MemDelete(block); }

NetSession::NetSession(NetSessionCallbacks* owner) : m_owner(owner) {
  m_peers = new NetPeerTable;
  m_registration = new NetSessionRegistration(this);
}

NetSession::~NetSession() {
  // A transport that still calls back into a deleted session would crash;
  // normally EndMatch or the session manager has unregistered already.
  NetManager* transport = NetManager::Get();
  // The pointer may be stale, so it is compared with what the transport holds under the id and
  // dereferenced only after a match. The callbacks test leaves alone a registration that now
  // reports to another session.
  if (m_channels != nullptr && transport != nullptr && transport->FindRegistration(m_channelId) == m_channels &&
      m_channels->callbacks == this) {
    transport->UnregisterChannels(m_channelId);
  }
  m_channels = nullptr;
  delete m_registration;
  delete m_peers;
}

NetChannelRegistration* NetSession::Register(const NetSessionInfo& info) {
  NetManager* transport = NetManager::Get();
  if (transport == nullptr) return nullptr;
  NetChannelRegistration* channels = transport->RegisterChannels(info.hostType == kHT_PartyMatch, this);
  if (channels != nullptr) transport->ClaimLocalIndex();
  return channels;
}

u32 NetSession::Host(NetSessionInfo& info) {
  m_channels = Register(info);
  // The id is kept beside the pointer so that later checks can look up the registration without
  // dereferencing it.
  m_channelId = m_channels != nullptr ? m_channels->id : 0;
  if (m_channels == nullptr) {
    state = kFailed;
    error = kNSC_NotRegistered;
    return error;
  }
  // The transport has no local address record to give on this platform.
  info.DeleteAddress();
  u32 result = m_registration->Start(info, true);
  state = result != 0 ? kFailed : kHosting;
  error = result;
  return result;
}

u32 NetSession::Join(const NetSessionInfo& info) {
  NetManager* transport = NetManager::Get();
  u32 localPlayers = transport != nullptr ? transport->GetLocalPlayerCount() : 0;
  // With three local players and two in `info` the sum is 5, over the limit of 4. Adding in 64
  // bits keeps a huge count from wrapping below the limit. Refusing before Register means this
  // call leaves no channels behind.
  if (info.hostType > 1 && (flags & kFlagLimitLocalPlayers) != 0 &&
      static_cast<s64>(localPlayers) + info.localPlayers > 4) {
    state = kFailed;
    error = kNSC_TooManyLocalPlayers;
    return error;
  }
  m_channels = Register(info);
  m_channelId = m_channels != nullptr ? m_channels->id : 0;
  if (m_channels == nullptr) {
    state = kFailed;
    error = kNSC_NotRegistered;
    return error;
  }
  u32 result = m_registration->Start(info, false);
  state = result != 0 ? kFailed : kJoining;
  error = result;
  return result;
}

void NetSession::Update(f32 dt) {
  // Comes before the channel test, so a recorded outcome is reported even when the channels are
  // already gone.
  m_registration->Dispatch();
  if (m_channels == nullptr) return;
  clock += dt;
  // Zero means that no deadline is set. Clearing it before FinishArbitration makes a timeout fire
  // once.
  if (arbitrationDeadline > 0.0f && arbitrationDeadline < clock) {
    arbitrationDeadline = 0.0f;
    FinishArbitration(true);
  }
  reportTimer -= dt;
  if (reportTimer <= 0.0f) {
    // The timer restarts from the full period and drops any overshoot, so one very long frame
    // sends a single report, not a burst. The police timer below works the same way.
    reportTimer = kReportSeconds;
    SendPoliceReport();
  }
  policeTimer -= dt;
  if (policeTimer <= 0.0f) {
    policeTimer = kPoliceSeconds;
    DropUnreachablePeers();
    EvaluatePolice();
  }
}

bool NetSession::UpdateSessionInfo(const NetSessionInfo& info) {
  if (state >= kArbitrating) return false;
  NetSessionInfo* copy = new NetSessionInfo(info);
  if (copy == nullptr) return false;
  delete m_registration->info;
  m_registration->info = copy;
  // The new description is already in place here, so false does not mean that nothing changed;
  // only the slots are left alone.
  if (NetSessionNeedsService(info.hostType)) return false;
  m_peers->Resize(info.maxPlayers);
  return true;
}

void NetSession::EndMatch() {
  if (state == kInMatch) {
    // A party session goes back to kReady, others end in kMatchEnded. In any state but kInMatch
    // the state is kept, yet the channels are still given up below.
    const NetSessionInfo* info = GetInfo();
    state = info != nullptr && info->hostType == kHT_Party ? kReady : kMatchEnded;
  }
  NetManager* transport = NetManager::Get();
  // Sessions of one kind share the transport's registration: the one that
  // ended first has already freed it, so a stale pointer is only compared.
  if (m_channels != nullptr && transport != nullptr && transport->FindRegistration(m_channelId) == m_channels)
    transport->UnregisterChannels(m_channelId);
  m_channels = nullptr;
}

// m_channelId keeps its old value after EndMatch, so the pointer decides whether the set still
// counts.
u32 NetSession::GetChannelSet() const { return m_channels != nullptr ? m_channelId : 0; }

const NetSessionInfo* NetSession::GetInfo() const { return m_registration->info; }

s32 NetSession::QueryJoinType() { return m_owner != nullptr ? m_owner->QueryJoinType() : 0; }

void NetSession::OnHostComplete(bool success) {
  if (!success) {
    state = kFailed;
    error = kNSC_HostRequestFailed;
    return;
  }
  const NetSessionInfo* info = GetInfo();
  u32 slots = info != nullptr ? info->maxPlayers : 0;
  // Resize does not shrink or empty slots, so peers of an earlier session have to be cleared
  // first.
  m_peers->Clear();
  m_peers->Resize(slots > kMinimumSlots ? slots : kMinimumSlots);
  // Set before the branches below, so that a Fail in either of them overwrites it; set afterwards,
  // it would hide the failure.
  state = kConnected;
  if (m_registration->isHost) {
    BecomeInitialHost();
    if (hostPeer < 0) Fail(kNSC_UnsupportedHostType);
  } else {
    NetManager* transport = NetManager::Get();
    bool connected = transport != nullptr && info != nullptr && transport->Connect(info->address, GetChannelSet(), -1);
    if (!connected) Fail(kNSC_UnsupportedHostType);
  }
  if (m_owner != nullptr) m_owner->OnSessionStarted(1);
}

void NetSession::BecomeInitialHost() {
  expectedPeers.Free();
  // With -1 the table picks its lowest free slot, which is 0 in a freshly cleared table. Only a
  // party match with an owner asks for a particular slot.
  s32 wanted = -1;
  const NetSessionInfo* info = GetInfo();
  if (info != nullptr && info->hostType == kHT_PartyMatch && m_owner != nullptr) wanted = m_owner->GetLocalSlot(5);
  s32 slot = AddLocalPeer(wanted);
  if (slot >= 0) hostPeer = slot;
}

s32 NetSession::AddLocalPeer(s32 slot) {
  NetManager* transport = NetManager::Get();
  s32 localConnection = transport != nullptr ? transport->GetLocalIndex() : -1;
  s32 added = m_peers->AddPeer(localConnection, slot);
  if (added < 0) return -1;
  // Has to be set before SendRegister, because IsHost and FillLocalHeader read the local slot from
  // here.
  m_peers->localIndex = added;
  m_peers->GetPeer(added)->GiveAddress();
  if (AllExpectedPeersPresent()) SendRegister();
  return added;
}

void NetSession::OnJoinComplete(bool success, s32 /*unused*/) {
  if (!success) return;
  // The lowest occupied slot becomes host: with peers in slots 2 and 5 it is 2. An empty table
  // leaves -1, and the owner is told that as well.
  hostPeer = -1;
  for (u32 slot = 0; slot < m_peers->SlotCount(); ++slot) {
    if (m_peers->GetPeer(static_cast<s32>(slot)) != nullptr) {
      hostPeer = static_cast<s32>(slot);
      break;
    }
  }
  altHostPeer = -1;
  if (m_owner != nullptr) m_owner->OnHostChanged(hostPeer);
}

// --- Sending and receiving ----------------------------------------------

bool NetSession::IsHost() const {
  s32 local = m_peers->localIndex;
  // Without the first test a machine that has no slot (-1) would match a host that is not known
  // yet (-1) and take itself for the host.
  return local >= 0 && (local == hostPeer || local == altHostPeer);
}

s32 NetSession::GetLocalSlot() const { return m_peers->localIndex; }

void NetSession::FillLocalHeader(NetMessage& message) const {
  NetManager* transport = NetManager::Get();
  message.session = const_cast<NetSession*>(this);
  message.senderIndex = m_peers->localIndex;
  message.connectionIndex = transport != nullptr ? transport->GetLocalIndex() : -1;
}

bool NetSession::SendToAll(NetMessage& message) {
  if (message.runLocally != 0) {
    FillLocalHeader(message);
    message.Execute();
  }
  const Array<u32>& relays = m_peers->GetRelays(m_peers->localIndex);
  // One relayed machine is enough to give up the broadcast: each occupied slot is then sent to
  // separately, and SendToPeer chooses the direct or the relayed way.
  if (!relays.IsEmpty()) {
    bool all = true;
    for (u32 slot = 0; slot < m_peers->SlotCount(); ++slot) {
      // The call stands left of `&&`, so a failed send does not stop the sends to the remaining
      // slots.
      if (m_peers->GetPeer(static_cast<s32>(slot)) != nullptr) all = SendToPeer(message, static_cast<s32>(slot)) && all;
    }
    return all;
  }
  NetManager* transport = NetManager::Get();
  if (transport == nullptr || m_channels == nullptr) return false;
  Array<u8> frame(kMEMTAG_Network);
  if (!WriteNetMessageFrame(message, frame)) return false;
  return transport->Broadcast(m_channelId, frame.Data(), frame.Count(), message.channel);
}

bool NetSession::SendToPeer(NetMessage& message, s32 slot) {
  NetPeer* peer = m_peers->GetPeer(slot);
  if (peer == nullptr) return false;
  if (peer->connection < 0) return SendViaRelay(slot, message);
  return SendToConnection(message, peer->connection);
}

bool NetSession::SendToConnection(NetMessage& message, s32 connection) {
  NetManager* transport = NetManager::Get();
  if (transport == nullptr) return false;
  if (message.runLocally != 0 && connection == transport->GetLocalIndex()) {
    FillLocalHeader(message);
    message.Execute();
  }
  Array<u8> frame(kMEMTAG_Network);
  if (!WriteNetMessageFrame(message, frame)) return false;
  return transport->SendTo(frame.Data(), frame.Count(), connection, GetChannelSet());
}

void NetSession::OnReceive(s32 connection, const u8* data, u32 length) {
  NetMessage* message = ReadNetMessageFrame(data, static_cast<s32>(length), this, connection);
  if (message == nullptr) return;
  // A relay index below 128 marks a message passing through the host. On the way there it names
  // the target slot, afterwards the sender. If slot 2 writes to slot 5, the host receives 5, puts
  // 2 in its place and forwards; slot 5 then takes 2 as senderIndex. From 128 on, the message came
  // directly and its sender follows from the connection.
  if (IsHost() || message->relayIndex >= 128) {
    s32 sender = m_peers->FindSlotByConnection(connection);
    // A connection without a slot skips this block, and its message still runs with the
    // senderIndex it was read with.
    if (sender >= 0 && m_peers->GetPeer(sender) != nullptr) {
      // Whoever says it cannot reach a machine that evidently talks is
      // the broken link.
      for (u32 slot = 0; slot < m_peers->SlotCount(); ++slot) {
        NetPeer* peer = m_peers->GetPeer(static_cast<s32>(slot));
        // Placeholders have connection -1 and fail this test, so only directly connected machines
        // can be dropped here.
        if (peer == nullptr || !IsConnectionRegistered(peer->connection)) continue;
        // Link state 1 means not connected. The arrays are only as long as the peer's last report
        // or column reset made them, hence the bounds test.
        if (static_cast<u32>(sender) < peer->linkState.Count() && peer->linkState[static_cast<u32>(sender)] == 1)
          DisconnectPeer(static_cast<s32>(slot), kNSC_CannotReachSender);
      }
      if (message->relayIndex < 128 && IsHost()) {
        s32 target = message->relayIndex;
        message->relayIndex = static_cast<u8>(sender);
        SendToPeer(*message, target);
        delete message;
        return;
      }
      message->senderIndex = sender;
    }
  } else {
    message->senderIndex = message->relayIndex;
    message->relayIndex = static_cast<u8>(m_peers->localIndex);
  }
  // Channel 2 messages run at once, without passing through the owner. On each path the message is
  // given up once: deleted here or handed to Deliver.
  if (message->channel == 2) {
    message->Execute();
    delete message;
  } else if (m_owner != nullptr) {
    m_owner->Deliver(message);
  } else {
    NetSessionCallbacks().Deliver(message);
  }
}

// --- Connections ----------------------------------------------------------

void NetSession::Fail(u32 code) {
  state = kFailed;
  error = code;
}

void NetSession::OnConnected(s32 connection, const u8* /*payload*/, u32 /*length*/) {
  // Only the host hands out slots; any other machine just introduces itself.
  if (!IsHost()) {
    SendIntroduction(connection);
    return;
  }
  NetManager* transport = NetManager::Get();
  const NetSessionInfo* info = GetInfo();
  // Zero means accepted. The first reason that applies is kept, so the owner is asked only after
  // the session's own checks have passed.
  u32 refusal = 0;
  if (info == nullptr) {
    refusal = kNSC_NoDescription;
  } else if (info->hostType == kHT_None) {
    // The count includes the host itself and placeholders: with maxPlayers 4, a host and three
    // others make the next machine refused.
    refusal = kNSC_SingleMachineSession;
  } else if (m_peers->CountPeers() >= info->maxPlayers) {
    refusal = kNSC_SessionFull;
  } else if (m_owner != nullptr) {
    refusal = static_cast<u32>(m_owner->GetJoinDenial());
  }
  if (refusal != 0) {
    if (transport != nullptr) transport->Disconnect(GetChannelSet(), connection, refusal);
    return;
  }
  // A party match asks for the party ID first and assigns no slot here; the other types accept at
  // once with neutral values for the owner.
  if (info->hostType == kHT_PartyMatch) {
    NetMsgPartyIDRequest request;
    SendToConnection(request, connection);
  } else {
    AcceptPeer(connection, 0, 0, -1);
  }
}

s32 NetSession::AcceptPeer(s32 connection, u32 a, u32 b, s32 c) {
  NetManager* transport = NetManager::Get();
  if (state >= kArbitrating) {
    // A peer added now would hang on a connection that is already gone.
    if (transport != nullptr) transport->Disconnect(GetChannelSet(), connection, kNSC_AlreadyLaunching);
    return -1;
  }
  s32 slot = -1;
  bool accepted = m_owner != nullptr ? m_owner->AcceptPeer(a, b, c, slot) : true;
  s32 added = accepted ? m_peers->AddPeer(connection, slot) : -1;
  // A refusal by the owner and a table without room both end here, and the newcomer sees the same
  // code for either.
  if (added < 0) {
    if (transport != nullptr) transport->Disconnect(GetChannelSet(), connection, kNSC_SessionFull);
    return -1;
  }
  NetMsgWelcome welcome;
  welcome.assignedSlot = static_cast<u32>(added);
  welcome.hostSlot = static_cast<u32>(m_peers->localIndex);
  // Filled after AddPeer, so the list includes the newcomer: host 0, peer 2 and newcomer 1 give
  // {0, 1, 2}.
  for (u32 i = 0; i < m_peers->SlotCount(); ++i) {
    if (m_peers->GetPeer(static_cast<s32>(i)) != nullptr) welcome.occupiedSlots.PushBack(i);
  }
  if (transport != nullptr)
    welcome.playerCount = m_channels != nullptr ? transport->GetPlayerCount(m_channelId, connection) : transport->GetLocalPlayerCount();
  welcome.latencyLimit = latencyLimit;
  SendToPeer(welcome, added);
  SendIntroduction(connection);
  return added;
}

void NetSession::OnConnectFailed(s32 value) {
  // RequestRelay stands last, so it is called only when a relay flag is set and the value is
  // usable. Without a relay the whole session fails.
  bool relayed = (flags & (kFlagRelay | kFlagRelayNewPeers)) != 0 && value >= 0 && RequestRelay(value);
  if (!relayed) Fail(kNSC_RelayNotAllowed);
}

void NetSession::OnDisconnected(s32 connection, u32 reason, bool locallyInitiated) {
  NetPeer* local = m_peers->GetPeer(m_peers->localIndex);
  s32 slot = m_peers->FindSlotByConnection(connection);
  NetManager* transport = NetManager::Get();
  // Once the local peer is past kHasAddress, a lost connection can cost just that one peer. Before
  // that, or for a connection without a slot, it counts as a failed attempt to connect.
  if (local != nullptr && local->state > NetPeer::kHasAddress && slot >= 0) {
    if (!locallyInitiated) {
      // A remote loss without a reason removes nobody while more than two connections are
      // registered. A remote loss with a reason fails the session, unless the other side merely
      // unregistered its channels.
      if (reason == 0 && transport != nullptr && transport->CountRegistered(GetChannelSet()) > 2) return;
      if (reason != 0 && reason != kNSC_ChannelsUnregistered) {
        Fail(reason);
        return;
      }
    }
    RemovePeerWithNotice(slot, reason, locallyInitiated);
    return;
  }
  if (reason != 0) {
    Fail(reason);
  } else {
    OnConnectFailed(transport != nullptr ? transport->GetRemoteValue(connection, GetChannelSet()) : -1);
  }
}

void NetSession::OnDisconnectRequested(s32 connection, u32 reason) {
  s32 slot = m_peers->FindSlotByConnection(connection);
  if (slot >= 0) RemovePeerWithNotice(slot, reason, true);
}

bool NetSession::IsConnectionRegistered(s32 connection) const {
  NetManager* transport = NetManager::Get();
  return transport != nullptr && connection >= 0 && !transport->IsUnregistered(connection, GetChannelSet());
}

void NetSession::DisconnectPeer(s32 slot, u32 reason) {
  NetPeer* peer = m_peers->GetPeer(slot);
  NetManager* transport = NetManager::Get();
  if (peer == nullptr || transport == nullptr) return;
  // Only the transport is asked here; the peer's table entry is not touched.
  transport->Disconnect(GetChannelSet(), peer->connection, reason);
}

// --- Queries --------------------------------------------------------------

s32 NetSession::GetPeerRoundTrip(s32 slot) const {
  NetPeer* peer = m_peers->GetPeer(slot);
  if (peer == nullptr) return -1;
  // Zero stands for the local machine and for placeholders, which have no connection to measure;
  // -1 means an empty slot.
  if (peer->connection < 0 || slot == m_peers->localIndex) return 0;
  NetManager* transport = NetManager::Get();
  return transport != nullptr ? transport->GetRoundTrip(peer->connection) : 0;
}

bool NetSession::GetAverageLatency(f32& mean, f32& deviation) const {
  NetManager* transport = NetManager::Get();
  if (transport == nullptr) return false;
  NetPeer* host = m_peers->GetPeer(hostPeer);
  f32 sumTrip = 0.0f;
  f32 sumDeviation = 0.0f;
  u32 count = 0;
  for (u32 slot = 0; slot < m_peers->SlotCount(); ++slot) {
    NetPeer* peer = m_peers->GetPeer(static_cast<s32>(slot));
    if (peer == nullptr || static_cast<s32>(slot) == m_peers->localIndex) continue;
    f32 trip = 0.0f;
    f32 dev = 0.0f;
    // A relayed peer is estimated in two legs: our trip to the host plus the trip the host last
    // reported for that slot. With 40 and 60 it counts as 100; beside a direct peer at 40 the mean
    // is 70. Deviations are added the same way, and a leg that is not known adds nothing.
    if (peer->connection < 0) {
      if (host != nullptr && host->connection >= 0) {
        trip = static_cast<f32>(transport->GetRoundTrip(host->connection));
        dev = static_cast<f32>(transport->GetRoundTripDeviation(host->connection));
      }
      if (host != nullptr && slot < host->roundTrip.Count()) trip += static_cast<f32>(host->roundTrip[slot]);
      if (host != nullptr && slot < host->roundTripDeviation.Count()) dev += static_cast<f32>(host->roundTripDeviation[slot]);
    } else {
      trip = static_cast<f32>(transport->GetRoundTrip(peer->connection));
      dev = static_cast<f32>(transport->GetRoundTripDeviation(peer->connection));
    }
    sumTrip += trip;
    sumDeviation += dev;
    ++count;
  }
  // With no other peer there is nothing to divide by, and both outputs stay untouched.
  if (count == 0) return false;
  mean = sumTrip / static_cast<f32>(count);
  deviation = sumDeviation / static_cast<f32>(count);
  return true;
}

void NetSession::SendJoinType(u32 value) {
  if (!IsHost()) return;
  NetMsgJoinType message;
  message.joinType = value;
  SendToAll(message);
}

s32 NetSession::FindLaggingPeer() const {
  NetManager* transport = NetManager::Get();
  if (transport == nullptr) return -1;
  // An unregistered connection outranks any silence: the first such slot is returned before
  // silences are compared.
  for (u32 slot = 0; slot < m_peers->SlotCount(); ++slot) {
    NetPeer* peer = m_peers->GetPeer(static_cast<s32>(slot));
    if (peer != nullptr && static_cast<s32>(slot) != m_peers->localIndex && !IsConnectionRegistered(peer->connection))
      return static_cast<s32>(slot);
  }
  s32 lagging = -1;
  // Silence up to 1.0 does not count, and each longer one raises the bar. Silences of 0.4, 2.5 and
  // 1.8 pick the second peer; on a tie the lower slot stays, and -1 means nobody lags.
  f32 longest = 1.0f;
  for (u32 slot = 0; slot < m_peers->SlotCount(); ++slot) {
    NetPeer* peer = m_peers->GetPeer(static_cast<s32>(slot));
    if (peer == nullptr || static_cast<s32>(slot) == m_peers->localIndex) continue;
    f32 silence = transport->GetSilence(peer->connection);
    if (silence > longest) {
      longest = silence;
      lagging = static_cast<s32>(slot);
    }
  }
  return lagging;
}
