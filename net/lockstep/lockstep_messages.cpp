/*
 * Moves the payloads of the lockstep messages through a Stream. Write and Read pass the same
 * fields in the same order, so a change to one needs the same change in the other. Counted byte
 * arrays share one helper, whose stream error is what ReadNetMessageFrame looks at before it hands
 * a message out.
 */
#include "net/lockstep/lockstep_messages.h"

#include "object/stream/byte_stream.h"

namespace {

// A counted value that ends early marks the stream failed, so that the
// frame's decoder drops the message.
void TransferLockstepBytes(Stream& stream, Array<u8>& bytes) {
  if (!stream.SerializeBytes(bytes)) stream.SetError();
}

}  // namespace

void NetMsgInputDelay::Write(Stream& stream) { stream.Transfer(&delay, 4); }
void NetMsgInputDelay::Read(Stream& stream) { stream.Transfer(&delay, 4); }

void NetMsgInput::Write(Stream& stream) { TransferLockstepBytes(stream, command); }
void NetMsgInput::Read(Stream& stream) { TransferLockstepBytes(stream, command); }

void NetMsgSyncRequest::Write(Stream& stream) { stream.Transfer(&player, 4); }
void NetMsgSyncRequest::Read(Stream& stream) { stream.Transfer(&player, 4); }

void NetMsgSyncResponse::Write(Stream& stream) {
  stream.Transfer(&player, 4);
  stream.Transfer(&firstFrame, 4);
  u32 count = entries.Count();
  stream.Transfer(&count, 4);
  for (Array<u8>& entry : entries) TransferLockstepBytes(stream, entry);
}

void NetMsgSyncResponse::Read(Stream& stream) {
  stream.Transfer(&player, 4);
  stream.Transfer(&firstFrame, 4);
  u32 count = 0;
  entries.SetCount(0);
  if (stream.Transfer(&count, 4) != 4) return;
  // Every entry takes at least its 4-byte length.
  const s64 remaining = stream.Remaining();
  // Refuses an impossible count before SetCount makes room for it: 3 entries need at least 12
  // bytes. The product is taken in 64 bits, since 0x40000000 * 4 would wrap to 0 in 32.
  if (remaining >= 0 && u64(count) * 4 > u64(remaining)) {
    stream.SetError();
    return;
  }
  entries.SetCount(count);
  if (entries.Count() != count) {
    stream.SetError();
    return;
  }
  for (u32 k = 0; k < count && !stream.HasError(); ++k) TransferLockstepBytes(stream, entries[k]);
}
