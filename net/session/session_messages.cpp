/*
 * Moves the payloads of the session messages between their fields and a byte stream. No field is
 * tagged on the stream, so Write and Read of one message must transfer the same fields in the same
 * order and widths. Slot arrays go through TransferSlotArray, which asks the stream for its
 * direction and so serves both sides. A bad array sets the stream's error, and the reads that have
 * more fields after an array stop on it.
 */
#include "net/session/session_messages.h"

#include "object/stream/byte_stream.h"

namespace {

// A u32 count, then that many 4-byte entries. A count above the peer table
// limit, or more than the frame holds, fails the stream before anything
// is allocated for it.
template <class T>
void TransferSlotArray(Stream& stream, Array<T>& values) {
  // The byte count is fixed at count * 4, so another element size would move too few bytes or run
  // past the array.
  static_assert(sizeof(T) == 4, "slot arrays hold 4-byte entries");
  if (stream.IsWriting()) {
    u32 count = values.Count();
    stream.Transfer(&count, 4);
    if (count > 0) stream.Transfer(values.Data(), s32(count * 4));
    return;
  }
  // Emptied first, so that a rejected count leaves no entries from an earlier use.
  values.SetCount(0);
  u32 count = 0;
  if (stream.Transfer(&count, 4) != 4) return;
  const s64 remaining = stream.Remaining();
  // A negative `remaining` skips the size test and leaves only the table limit. With 20 bytes
  // left, a count of 6 needs 24 and fails.
  if (count > kNetPeerTableLimit || (remaining >= 0 && u64(count) * 4 > u64(remaining))) {
    stream.SetError();
    return;
  }
  if (count == 0) return;
  values.SetCount(count, true);
  // The transfer below writes count * 4 bytes whatever size the array really has, so the resize is
  // confirmed first.
  if (values.Count() != count) {
    stream.SetError();
    return;
  }
  stream.Transfer(values.Data(), s32(count * 4));
}

}  // namespace

void NetMsgPartyIDResponse::Write(Stream& stream) {
  stream.Transfer(&partyId, 8);
  stream.Transfer(&preferredSlot, 4);
}
void NetMsgPartyIDResponse::Read(Stream& stream) {
  stream.Transfer(&partyId, 8);
  stream.Transfer(&preferredSlot, 4);
}

void NetMsgWelcome::Write(Stream& stream) {
  stream.Transfer(&assignedSlot, 4);
  stream.Transfer(&hostSlot, 4);
  TransferSlotArray(stream, occupiedSlots);
  stream.Transfer(&playerCount, 4);
  stream.Transfer(&latencyLimit, 4);
}
void NetMsgWelcome::Read(Stream& stream) {
  stream.Transfer(&assignedSlot, 4);
  stream.Transfer(&hostSlot, 4);
  TransferSlotArray(stream, occupiedSlots);
  // After a rejected array the stream no longer stands at playerCount, so the last two fields keep
  // their former values.
  if (stream.HasError()) return;
  stream.Transfer(&playerCount, 4);
  stream.Transfer(&latencyLimit, 4);
}

void NetMsgPeerInfo::Write(Stream& stream) { stream.Transfer(&slot, 4); }
void NetMsgPeerInfo::Read(Stream& stream) { stream.Transfer(&slot, 4); }

void NetMsgRelayRequest::Write(Stream& stream) { stream.Transfer(&slot, 4); }
void NetMsgRelayRequest::Read(Stream& stream) { stream.Transfer(&slot, 4); }

void NetMsgRelay::Write(Stream& stream) {
  stream.Transfer(&slotA, 4);
  stream.Transfer(&slotB, 4);
}
void NetMsgRelay::Read(Stream& stream) {
  stream.Transfer(&slotA, 4);
  stream.Transfer(&slotB, 4);
}

void NetMsgRemoveRelayedPlayer::Write(Stream& stream) {
  stream.Transfer(&slot, 4);
  stream.Transfer(&reason, 4);
  // One byte with no padding, which makes the payload 4 + 4 + 1 = 9 bytes.
  stream.Transfer(&locallyInitiated, 1);
}
void NetMsgRemoveRelayedPlayer::Read(Stream& stream) {
  stream.Transfer(&slot, 4);
  stream.Transfer(&reason, 4);
  stream.Transfer(&locallyInitiated, 1);
}

void NetMsgIntroduction::Write(Stream& stream) { stream.Transfer(&slot, 4); }
void NetMsgIntroduction::Read(Stream& stream) { stream.Transfer(&slot, 4); }

void NetMsgPoliceReport::Write(Stream& stream) {
  TransferSlotArray(stream, linkState);
  TransferSlotArray(stream, roundTrip);
  TransferSlotArray(stream, roundTripDeviation);
  TransferSlotArray(stream, packetLoss);
  TransferSlotArray(stream, lossAllowance);
}
void NetMsgPoliceReport::Read(Stream& stream) {
  TransferSlotArray(stream, linkState);
  // Each array begins where the one before it ended, so the first failure stops the rest. At the
  // limit of 16 entries an array takes 4 + 64 = 68 bytes, and the five together 340.
  if (!stream.HasError()) TransferSlotArray(stream, roundTrip);
  if (!stream.HasError()) TransferSlotArray(stream, roundTripDeviation);
  if (!stream.HasError()) TransferSlotArray(stream, packetLoss);
  if (!stream.HasError()) TransferSlotArray(stream, lossAllowance);
}

void NetMsgArbitrationRequest::Write(Stream& stream) { stream.Transfer(&value, 8); }
void NetMsgArbitrationRequest::Read(Stream& stream) { stream.Transfer(&value, 8); }

void NetMsgArbitrationResponse::Write(Stream& stream) { stream.Transfer(&value, 1); }
void NetMsgArbitrationResponse::Read(Stream& stream) { stream.Transfer(&value, 1); }

void NetMsgMigrateHost::Write(Stream& stream) { info.Write(stream); }
void NetMsgMigrateHost::Read(Stream& stream) {
  // The session description reports failure through its result; it is passed to the stream, where
  // the array reads leave theirs.
  if (!info.Read(stream)) stream.SetError();
}

void NetMsgJoinType::Write(Stream& stream) { stream.Transfer(&joinType, 4); }
void NetMsgJoinType::Read(Stream& stream) { stream.Transfer(&joinType, 4); }
