// What each session message does on arrival: the network session's mesh
// handlers, reached through the message's session.
#include "net/session/net_session.h"
#include "net/session/net_session_info.h"
#include "net/session/session_messages.h"

void NetMsgPartyIDRequest::Execute() {
  if (session != nullptr) session->OnPartyIdRequest(connectionIndex);
}

void NetMsgPartyIDResponse::Execute() {
  // The 64-bit id is handed over as its low half, then its high half: 0x0000000200000001 arrives
  // as 1 and 2.
  if (session != nullptr)
    session->AcceptPeer(connectionIndex, static_cast<u32>(partyId), static_cast<u32>(partyId >> 32), preferredSlot);
}

void NetMsgWelcome::Execute() {
  // The casts turn the unset slot value u32(-1) into -1 for the session's signed slots.
  if (session != nullptr)
    session->OnWelcome(connectionIndex, static_cast<s32>(assignedSlot), static_cast<s32>(hostSlot), occupiedSlots, playerCount,
                       latencyLimit);
}

void NetMsgPeerInfo::Execute() {
  // Write and Read move only `slot`, so on a received message `address` holds what this side put
  // there.
  if (session != nullptr) session->RequestConnection(static_cast<s32>(slot), &address);
}

void NetMsgRelayRequest::Execute() {
  if (session != nullptr) session->OnRelayRequest(senderIndex, static_cast<s32>(slot));
}

void NetMsgRelay::Execute() {
  if (session != nullptr) session->OnRelay(static_cast<s32>(slotA), static_cast<s32>(slotB));
}

void NetMsgRemoveRelayedPlayer::Execute() {
  // The flag travels as a byte, and any nonzero value counts as true.
  if (session != nullptr) session->OnRemoveRelayedPlayer(static_cast<s32>(slot), reason, locallyInitiated != 0);
}

void NetMsgIntroduction::Execute() {
  if (session == nullptr) return;
  // An introduction whose relay index is the local slot adds no connection: the session is only
  // told which slot was introduced. Any other one goes on to add a peer for the connection it came
  // in on.
  if (relayIndex == session->GetLocalSlot() && relayIndex < 128) {
    session->OnIntroduced(static_cast<s32>(slot));
    return;
  }
  s32 added = session->AddRemotePeer(connectionIndex, static_cast<s32>(slot));
  // Must follow AddRemotePeer, whose result names the slot to send infos for; a negative result
  // sends nothing.
  if (added >= 0 && session->IsHost()) session->SendPeerInfos(added);
}

void NetMsgRegister::Execute() {
  if (session != nullptr && senderIndex >= 0) session->OnPeerRegistered(senderIndex);
}

void NetMsgPoliceReport::Execute() {
  if (session != nullptr)
    session->StorePoliceReport(senderIndex, linkState, roundTrip, roundTripDeviation, packetLoss, lossAllowance);
}

void NetMsgArbitrationRequest::Execute() {
  if (session != nullptr) session->OnArbitrationRequest();
}

void NetMsgArbitrationResponse::Execute() {
  // As for a registration, a negative sender index is ignored. Only the sender is passed on, not
  // the message's `value`.
  if (session != nullptr && senderIndex >= 0) session->OnArbitrationResponse(senderIndex);
}

void NetMsgMigrateHost::Execute() {
  if (session != nullptr) session->OnMigrateHost(senderIndex, info);
}

void NetMsgJoinType::Execute() {
  if (session != nullptr) session->OnJoinType(senderIndex, joinType);
}
