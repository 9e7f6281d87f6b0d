// The mesh upkeep of NetSession: introductions and registration, relay
// through the host, removal with notice, host migration, launch
// arbitration and policing.
#include "core/text/string.h"
#include "net/session/host_type.h"
#include "net/session/net_peer_table.h"
#include "net/session/net_session.h"
#include "net/session/net_session_info.h"
#include "net/session/police.h"
#include "net/session/session_messages.h"

// An empty list counts as complete, so a machine expecting nobody can register at once.
// Placeholders for relayed peers count too, provided GetPeer finds them.
bool NetSession::AllExpectedPeersPresent() const {
  for (u32 slot : expectedPeers) {
    if (m_peers->GetPeer(static_cast<s32>(slot)) == nullptr) return false;
  }
  return true;
}

// --- Introductions and registration ---------------------------------------

void NetSession::SendIntroduction(s32 connection) {
  // Before the local peer has a slot there is nothing to introduce.
  NetPeer* local = m_peers->GetPeer(m_peers->localIndex);
  if (local == nullptr) return;
  NetMsgIntroduction introduction;
  introduction.slot = static_cast<u32>(m_peers->localIndex);
  SendToConnection(introduction, connection);
  // A local peer that has already registered announced it before this connection was introduced,
  // so the newcomer gets the registration separately. It follows the introduction, which tells the
  // receiver which slot is speaking. The report goes to everyone, not just to this connection.
  if (local->state >= NetPeer::kRegistered) {
    NetMsgRegister reg;
    SendToConnection(reg, connection);
    SendPoliceReport();
  }
}

void NetSession::IntroduceTo(s32 slot) {
  NetPeer* local = m_peers->GetPeer(m_peers->localIndex);
  if (local == nullptr) return;
  NetMsgIntroduction introduction;
  introduction.slot = static_cast<u32>(m_peers->localIndex);
  // Relayed counterpart of SendIntroduction. The pair must already be recorded as relayed, or
  // SendViaRelay returns false and neither message goes out.
  SendViaRelay(slot, introduction);
  if (local->state >= NetPeer::kRegistered) {
    NetMsgRegister reg;
    SendViaRelay(slot, reg);
    SendPoliceReport();
  }
}

void NetSession::SendRegister() {
  NetPeer* local = m_peers->GetPeer(m_peers->localIndex);
  // Runs each time a peer arrives, so it must do nothing once the local peer is registered. The
  // local peer's state is not changed here but in OnPeerRegistered.
  if (local == nullptr || local->state >= NetPeer::kRegistered) return;
  NetMsgRegister reg;
  SendToAll(reg);
  SetPolicing(true);
}

s32 NetSession::AddRemotePeer(s32 connection, s32 slot) {
  // From arbitration on the set of players is closed, so a late connection is turned away before
  // the peer table is touched.
  if (state >= kArbitrating) {
    NetManager* transport = NetManager::Get();
    if (transport != nullptr) transport->Disconnect(GetChannelSet(), connection, kNSC_AlreadyLaunching);
    return -1;
  }
  // On the host the peer must already be in the table, since AcceptPeer admits it; other machines
  // enter it here.
  if (!IsHost()) {
    if (m_peers->AddPeer(connection, slot) < 0) return -1;
  }
  NetPeer* peer = m_peers->GetPeer(slot);
  // The slot is the sender's claim. If the table ties that slot to a different connection, the
  // introduction is refused rather than allowed to take over the peer.
  if (peer == nullptr || peer->connection != connection) return -1;
  peer->GiveAddress();
  // Checked after the peer is in place, so the arrival of the last expected peer is what triggers
  // registration.
  if (AllExpectedPeersPresent()) SendRegister();
  return slot;
}

void NetSession::SendPeerInfos(s32 newcomer) {
  if (!IsHost()) return;
  for (u32 slot = 0; slot < m_peers->SlotCount(); ++slot) {
    s32 other = static_cast<s32>(slot);
    NetPeer* peer = m_peers->GetPeer(other);
    if (peer == nullptr || peer->address == nullptr) continue;
    // The newcomer needs no word of itself or of the host it is already talking to. With host 0,
    // newcomer 3 and addressed peers 1 and 2, two messages go out, for slots 1 and 2.
    if (other == hostPeer || other == altHostPeer || other == newcomer) continue;
    NetMsgPeerInfo info;
    info.slot = slot;
    SendToPeer(info, newcomer);
  }
}

void NetSession::OnIntroduced(s32 slot) {
  if (state >= kArbitrating) {
    DisconnectPeer(slot, kNSC_AlreadyLaunching);
    return;
  }
  // A relayed peer has no connection of its own here, so a placeholder fills its slot. It must be
  // added before the check below, or the last relayed peer would never complete the expected set.
  if (!IsHost()) m_peers->AddPlaceholder(slot);
  if (AllExpectedPeersPresent()) SendRegister();
}

void NetSession::RequestConnection(s32 slot, const NetAddress* address) {
  if ((flags & kFlagRelayNewPeers) != 0) {
    // Both routes report failure through OnConnectFailed with the slot, so the caller gets no
    // result of its own.
    if (!RequestRelay(slot)) OnConnectFailed(slot);
    return;
  }
  NetManager* transport = NetManager::Get();
  if (transport == nullptr || !transport->Connect(address, GetChannelSet(), slot)) OnConnectFailed(slot);
}

void NetSession::OnPeerRegistered(s32 slot) {
  NetPeer* peer = m_peers->GetPeer(slot);
  // A repeated registration stops here. Without this the owner would be told twice, and a late
  // duplicate for the local slot would pull the session back from arbitration or a match to
  // kReady.
  if (peer == nullptr || peer->state >= NetPeer::kRegistered) return;
  peer->state = NetPeer::kRegistered;
  if (m_owner != nullptr) m_owner->OnPeerRegistered(slot);
  if (slot == m_peers->localIndex) state = kReady;
}

// --- Relay ----------------------------------------------------------------

bool NetSession::RequestRelay(s32 slot) {
  // True means only that a host was there to ask. The relay exists once the host's answer reaches
  // OnRelay.
  if (m_peers->GetPeer(hostPeer) == nullptr) return false;
  NetMsgRelayRequest request;
  request.slot = static_cast<u32>(slot);
  SendToPeer(request, hostPeer);
  return true;
}

void NetSession::OnRelayRequest(s32 sender, s32 slot) {
  if ((flags & (kFlagRelay | kFlagRelayNewPeers)) != 0) {
    NetMsgRelay relay;
    relay.slotA = static_cast<u32>(sender);
    relay.slotB = static_cast<u32>(slot);
    // Everyone is told, not just the two ends, because each machine keeps the relay pairs in its
    // own peer table.
    SendToAll(relay);
  } else {
    DisconnectPeer(sender, kNSC_RelayNotAllowed);
  }
}

void NetSession::OnRelay(s32 a, s32 b) {
  // The pair is recorded first because IntroduceTo sends through SendViaRelay, which refuses a
  // pair it does not know. Only the two ends then introduce themselves; for other machines the
  // record is all that changes.
  m_peers->AddRelay(a, b);
  if (m_peers->localIndex == a) {
    IntroduceTo(b);
  } else if (m_peers->localIndex == b) {
    IntroduceTo(a);
  }
}

bool NetSession::SendViaRelay(s32 slot, NetMessage& message) {
  if (!m_peers->IsRelayed(m_peers->localIndex, slot) || slot < 0 || slot >= 128) return false;
  // The message goes to the host with the final slot in its header. Slots stop at 127, so a real
  // target can never equal 255, the value put back afterwards so that the same message can be sent
  // again directly.
  message.relayIndex = static_cast<u8>(slot);
  bool sent = SendToPeer(message, hostPeer);
  message.relayIndex = 255;
  return sent;
}

// --- Removal --------------------------------------------------------------

void NetSession::RemovePeerWithNotice(s32 slot, u32 reason, bool locallyInitiated) {
  NetPeer* peer = m_peers->GetPeer(slot);
  if (peer == nullptr) return;
  if (IsHost()) {
    // Peers that reach this one only through the host cannot see its connection drop, so the host
    // tells them. The relay list must be read before RemovePeer below takes the peer out of the
    // table.
    Array<u32> relayed = m_peers->GetRelays(slot);
    for (u32 other : relayed) {
      NetMsgRemoveRelayedPlayer notice;
      notice.slot = static_cast<u32>(slot);
      notice.reason = reason;
      notice.locallyInitiated = locallyInitiated ? 1 : 0;
      SendToPeer(notice, static_cast<s32>(other));
    }
  }
  // The owner hears only of peers that got past kHasAddress, and hears before the table entry
  // goes, so it can still look the slot up during the call.
  if (peer->state > NetPeer::kHasAddress && m_owner != nullptr) m_owner->OnPeerRemoved(slot, reason, locallyInitiated);
  m_peers->RemovePeer(slot, !locallyInitiated && reason == kNSC_ChannelsUnregistered);
}

void NetSession::OnRemoveRelayedPlayer(s32 slot, u32 reason, bool locallyInitiated) {
  // A notice counts only for a peer relayed to this machine; a peer with a direct link is judged
  // by that link.
  if (m_peers->IsRelayed(m_peers->localIndex, slot)) RemovePeerWithNotice(slot, reason, locallyInitiated);
}

void NetSession::DropUnreachablePeers() {
  for (u32 j = 0; j < m_peers->SlotCount(); ++j) {
    s32 slot = static_cast<s32>(j);
    NetPeer* peer = m_peers->GetPeer(slot);
    // A registered direct connection is proof enough, so only the remaining peers need someone
    // else's word.
    if (peer == nullptr || slot == m_peers->localIndex || IsConnectionRegistered(peer->connection)) continue;
    bool reached = false;
    for (u32 r = 0; r < m_peers->SlotCount() && !reached; ++r) {
      NetPeer* reporter = m_peers->GetPeer(static_cast<s32>(r));
      if (reporter == nullptr || r == j || !IsConnectionRegistered(reporter->connection)) continue;
      // Link state 2 is what BuildPoliceReport writes for a registered direct connection. A peer's
      // report about itself is skipped, and so are reports from machines we have no registered
      // connection to. One good report is enough to keep the peer.
      reached = j < reporter->linkState.Count() && reporter->linkState[j] == 2;
    }
    if (!reached) RemovePeerWithNotice(slot, kNSC_Unreachable, true);
  }
}

// --- Host migration -------------------------------------------------------

void NetSession::FindNewHost() {
  s32 candidate = -1;
  for (u32 j = 0; j < m_peers->SlotCount(); ++j) {
    s32 slot = static_cast<s32>(j);
    // Takes the lowest free-standing slot, so machines with equal tables choose alike without a
    // vote. With host 0 the first pass picks 1; if that fails too, altHostPeer is 1 and the next
    // pass picks 2.
    if (m_peers->GetPeer(slot) == nullptr || slot == hostPeer || slot == altHostPeer) continue;
    // A peer that needs the host to reach someone cannot take the host's place.
    if (!m_peers->GetRelays(slot).IsEmpty()) continue;
    candidate = slot;
    break;
  }
  if (candidate < 0) {
    error = kNSC_UnsupportedHostType;
    return;
  }
  altHostPeer = candidate;
  // Machines that were not chosen stop here, with altHostPeer recording whom they expect; hostPeer
  // changes when the migration message arrives.
  if (candidate != m_peers->localIndex || GetInfo() == nullptr) return;
  m_registration->Adopt(*GetInfo(), true);
  hostPeer = m_peers->localIndex;
  NetMsgMigrateHost migrate;
  if (GetInfo() != nullptr) migrate.info = *GetInfo();
  SendToAll(migrate);
}

void NetSession::BecomeHost() {
  hostPeer = m_peers->localIndex;
  NetMsgMigrateHost migrate;
  if (GetInfo() != nullptr) migrate.info = *GetInfo();
  SendToAll(migrate);
}

void NetSession::OnMigrateHost(s32 sender, const NetSessionInfo& info) {
  // SendToAll also loops the announcement back to its sender, which has already set hostPeer and
  // must not adopt its own message.
  if (sender < 0 || sender == m_peers->localIndex) return;
  if (m_peers->GetPeer(sender) != nullptr) m_registration->Adopt(info, false);
  hostPeer = sender;
}

// --- Messages from the host -------------------------------------------------

void NetSession::OnWelcome(s32 connection, s32 assignedSlot, s32 hostSlot, const Array<u32>& occupiedSlots, u32 playerCount,
                           s32 welcomeLatencyLimit) {
  // A list longer than our table cannot describe this session.
  if (occupiedSlots.Count() > m_peers->SlotCount()) return;
  const NetSessionInfo* info = GetInfo();
  NetManager* transport = NetManager::Get();
  u32 localPlayers = transport != nullptr ? transport->GetLocalPlayerCount() : 0;
  if (info != nullptr && info->hostType > 1 && (flags & kFlagLimitLocalPlayers) != 0 &&
      static_cast<u64>(localPlayers) + playerCount > 4) {
    // The sum is taken in 64 bits so that a huge count from the wire cannot wrap under the limit;
    // 2 local players and 3 others make 5 and are refused. A session that is already ready ignores
    // the welcome instead of failing.
    if (state < kReady) Fail(kNSC_TooManyLocalPlayers);
    return;
  }
  // Host and expected slots are set before the introduction goes out, because the replies are
  // handled by code that asks IsHost and AllExpectedPeersPresent.
  hostPeer = hostSlot;
  expectedPeers = occupiedSlots;
  AddLocalPeer(assignedSlot);
  NetMsgIntroduction introduction;
  introduction.slot = static_cast<u32>(assignedSlot);
  SendToConnection(introduction, connection);
  latencyLimit = welcomeLatencyLimit;
}

void NetSession::OnPartyIdRequest(s32 connection) {
  NetMsgPartyIDResponse response;
  // Without an owner the answers match the base callbacks: party 0 and no preferred slot.
  response.partyId = m_owner != nullptr ? m_owner->GetPartyId(5) : 0;
  response.preferredSlot = m_owner != nullptr ? m_owner->GetLocalSlot(5) : -1;
  SendToConnection(response, connection);
}

void NetSession::OnJoinType(s32 sender, u32 value) {
  // The chosen successor is accepted as well as the host, so a change sent around a migration is
  // not lost.
  if (sender < 0 || (sender != hostPeer && sender != altHostPeer)) return;
  if (m_registration->info != nullptr) m_registration->info->joinType = value;
  if (m_owner != nullptr) m_owner->OnJoinTypeChanged(value);
}

// --- Launch arbitration ---------------------------------------------------

void NetSession::StartArbitration() {
  state = kArbitrating;
  // The deadline is a point on the session clock: started at 12.0, it falls at 17.0. Every machine
  // sets it, but only the host asks for answers.
  arbitrationDeadline = clock + kArbitrationSeconds;
  if (IsHost()) {
    NetMsgArbitrationRequest request;
    SendToAll(request);
  }
}

void NetSession::OnArbitrationRequest() {
  if (IsHost()) return;
  NetMsgArbitrationResponse response;
  response.value = 1;
  SendToAll(response);
}

void NetSession::OnArbitrationResponse(s32 sender) {
  NetPeer* peer = m_peers->GetPeer(sender);
  if (peer == nullptr) return;
  // The state is only ever raised, so a repeated answer changes nothing. Each answer makes the
  // host test again whether it was the last one missing.
  if (peer->state < NetPeer::kAgreedToLaunch) peer->state = NetPeer::kAgreedToLaunch;
  if (IsHost()) FinishArbitration(false);
}

void NetSession::FinishArbitration(bool force) {
  if (!IsHost()) return;
  Array<u32> silent(kMEMTAG_Container);
  for (u32 j = 0; j < m_peers->SlotCount(); ++j) {
    NetPeer* peer = m_peers->GetPeer(static_cast<s32>(j));
    // The host leaves itself out, since OnArbitrationRequest returns early on the host and it
    // never answers.
    if (peer != nullptr && static_cast<s32>(j) != m_peers->localIndex && peer->state < NetPeer::kAgreedToLaunch) silent.PushBack(j);
  }
  if (!silent.IsEmpty()) {
    // Without force, one silent peer is enough to keep waiting; with force, the silent ones are
    // disconnected and the launch goes on without them.
    if (!force) return;
    for (u32 slot : silent) DisconnectPeer(static_cast<s32>(slot), kNSC_ArbitrationTimeout);
  }
  arbitrationDeadline = 0.0f;
  if (m_owner != nullptr) m_owner->OnArbitrationDone();
}

// --- Policing -------------------------------------------------------------

void NetSession::SetPolicing(bool on) {
  // Switching to the current setting must do nothing: a second switch-on would restart the timers,
  // and a second switch-off would overwrite the saved baselines.
  if ((flags & kFlagPolicing) == 0 || on == policing) return;
  policing = on;
  NetManager* transport = NetManager::Get();
  if (on) {
    for (u32 j = 0; j < m_peers->SlotCount() && j < policeBaselines.Count(); ++j) {
      NetPeer* peer = m_peers->GetPeer(static_cast<s32>(j));
      // Restores the round trips saved when policing was last switched off. On the first switch-on
      // the list is empty and nothing is reset.
      if (peer != nullptr && transport != nullptr) transport->ResetRoundTrip(peer->connection, policeBaselines[j]);
    }
    policeBaselines.Free();
    reportTimer = kReportSeconds;
    policeTimer = kPoliceSeconds;
  } else {
    Array<u32> linkState(kMEMTAG_Container);
    Array<u32> deviation(kMEMTAG_Container);
    Array<f32> loss(kMEMTAG_Container);
    Array<f32> allowance(kMEMTAG_Container);
    // Only the round trips are wanted, so policeBaselines stands in for that output and the other
    // four lists are thrown away.
    BuildPoliceReport(linkState, policeBaselines, deviation, loss, allowance);
  }
}

f32 NetSession::ConnectionAllowance(s32 connection) const {
  NetManager* transport = NetManager::Get();
  const NetConnection* record =
      transport != nullptr && connection >= 0 ? transport->GetConnectionTable().Get(connection) : nullptr;
  bool missingOrLocal = record == nullptr || (transport != nullptr && connection == transport->GetLocalIndex());
  // A connection without a record is treated like the local one, with age 0.
  return PoliceLossAllowance(missingOrLocal, record != nullptr ? record->age : 0.0f);
}

void NetSession::BuildPoliceReport(Array<u32>& linkState, Array<u32>& roundTrip, Array<u32>& roundTripDeviation,
                                   Array<f32>& packetLoss, Array<f32>& lossAllowance) const {
  NetManager* transport = NetManager::Get();
  linkState.Free();
  roundTrip.Free();
  roundTripDeviation.Free();
  packetLoss.Free();
  lossAllowance.Free();
  const NetPeer* host = m_peers->GetPeer(hostPeer);
  s32 hostConnection = host != nullptr ? host->connection : -1;
  // Every slot adds one entry to each list, empty slots as zeros, so index j means slot j to
  // whoever receives the report. Link 0 is an empty slot, 1 an unregistered connection, 2 a
  // registered one and 3 a relay.
  for (u32 j = 0; j < m_peers->SlotCount(); ++j) {
    const NetPeer* peer = m_peers->GetPeer(static_cast<s32>(j));
    u32 link = 0;
    u32 trip = 0;
    u32 dev = 0;
    f32 loss = 0.0f;
    f32 allowed = 0.0f;
    if (peer != nullptr && transport != nullptr) {
      if (m_peers->IsRelayed(m_peers->localIndex, static_cast<s32>(j))) {
        // Through the host: our link to the host plus the host's to them.
        link = 3;
        trip = static_cast<u32>(transport->GetRoundTrip(hostConnection));
        dev = static_cast<u32>(transport->GetRoundTripDeviation(hostConnection));
        loss = transport->GetPacketLoss(hostConnection);
        allowed = ConnectionAllowance(hostConnection);
        if (host != nullptr) {
          // The host's half comes from its last stored report, which may be missing or short,
          // hence the count checks. With 40 to the host and 60 from host to peer the trip is 100.
          // Losses add up the same way, but the allowance is the larger of the two.
          if (j < host->roundTrip.Count()) trip += host->roundTrip[j];
          if (j < host->roundTripDeviation.Count()) dev += host->roundTripDeviation[j];
          if (j < host->packetLoss.Count()) loss += host->packetLoss[j];
          if (j < host->lossAllowance.Count() && host->lossAllowance[j] > allowed) allowed = host->lossAllowance[j];
        }
      } else {
        link = IsConnectionRegistered(peer->connection) ? 2 : 1;
        trip = static_cast<u32>(transport->GetRoundTrip(peer->connection));
        dev = static_cast<u32>(transport->GetRoundTripDeviation(peer->connection));
        loss = transport->GetPacketLoss(peer->connection);
        allowed = ConnectionAllowance(peer->connection);
      }
    }
    linkState.PushBack(link);
    roundTrip.PushBack(trip);
    roundTripDeviation.PushBack(dev);
    packetLoss.PushBack(loss);
    lossAllowance.PushBack(allowed);
  }
}

void NetSession::SendPoliceReport() {
  NetMsgPoliceReport report;
  BuildPoliceReport(report.linkState, report.roundTrip, report.roundTripDeviation, report.packetLoss, report.lossAllowance);
  SendToAll(report);
}

void NetSession::StorePoliceReport(s32 sender, const Array<u32>& linkState, const Array<u32>& roundTrip,
                                   const Array<u32>& roundTripDeviation, const Array<f32>& packetLoss,
                                   const Array<f32>& lossAllowance) {
  NetPeer* peer = m_peers->GetPeer(sender);
  if (peer == nullptr) return;
  u32 slots = m_peers->SlotCount();
  // All five lists are checked before any is stored, so a report is kept whole or not at all.
  // Shorter lists pass, which is why readers compare their index with Count.
  if (linkState.Count() > slots || roundTrip.Count() > slots || roundTripDeviation.Count() > slots ||
      packetLoss.Count() > slots || lossAllowance.Count() > slots)
    return;
  peer->linkState = linkState;
  peer->roundTrip = roundTrip;
  peer->roundTripDeviation = roundTripDeviation;
  peer->packetLoss = packetLoss;
  peer->lossAllowance = lossAllowance;
}

void NetSession::EvaluatePolice() {
  // Every machine reports, but the host alone judges, so two machines never remove different peers
  // over the same bad link.
  if (!policing || !IsHost()) return;
  s32 target = ChoosePoliceTarget(*m_peers, latencyLimit);
  if (target < 0) return;
  // The host can itself be the bad link. It has no connection to cut then, so it fails its own
  // session and tells the owner.
  if (target == m_peers->localIndex) {
    Fail(kNSC_Policed);
    if (m_owner != nullptr) m_owner->OnSessionLost(kNSC_Policed);
  } else {
    DisconnectPeer(target, kNSC_Policed);
  }
}
