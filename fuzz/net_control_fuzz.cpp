// libFuzzer target: packets received by the transport from a remote peer,
// control packets (0xDF 0xDF ...) and messages alike.
//
//
// A scripted host reports one peer connecting, then delivers the input,
// cut into packets, on the channels the input names. The transport must
// keep its connection table consistent and hand the session only bytes
// inside each packet; every packet must be released.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "net/transport/net_manager.h"
#include "net/transport/scripted_net_host.h"

namespace {

class ControlFuzzCallbacks : public NetChannelCallbacks {
public:
  void OnConnected(s32 connection, const u8* payload, u32 length) override { Touch(connection, payload, length); }
  void OnReceive(s32 connection, const u8* data, u32 length) override { Touch(connection, data, length); }

  // Reads every byte handed over, so the sanitizer sees any stray range.
  void Touch(s32 connection, const u8* data, u32 length) {
    if (connection < 0 || connection >= s32(kNetConnectionSlots)) __builtin_trap();
    for (u32 i = 0; i < length; ++i) sum += data[i];
  }
  u32 sum = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  NetControlPacket parsed;
  if (NetManager::ParseControlPacket(data, u32(size), parsed)) {
    if (parsed.payloadLength > 0 && (parsed.payload < data || parsed.payload + parsed.payloadLength != data + size))
      __builtin_trap();
  }

  ControlFuzzCallbacks callbacks;
  {
    NetManager manager;
    ScriptedNetHost* host = new ScriptedNetHost;
    manager.AttachHost(host);
    manager.RegisterChannels(false, &callbacks);
    manager.RegisterChannels(true, &callbacks);
    manager.ClaimLocalIndex();
    NetHostPeer* peer = host->MakePeer(0x0100007F, 4000);
    host->QueueConnect(peer);
    // Each packet: a channel byte, a length byte, then that many bytes.
    size_t at = 0;
    u32 queued = 0;
    while (at + 2 <= size) {
      const u32 channel = data[at] % 8;
      size_t length = data[at + 1];
      at += 2;
      if (length > size - at) length = size - at;
      host->QueueReceive(peer, channel, std::vector<u8>(data + at, data + at + length));
      at += length;
      ++queued;
    }
    manager.Update(0.5f);
    if (host->releasedPackets != queued) __builtin_trap();
    const s32 index = manager.GetConnectionTable().FindByPeer(peer);
    if (index >= 0 && manager.GetConnectionTable().Get(index)->peer != peer) __builtin_trap();
    manager.Update(1.0f);
    if (manager.CountRegistered(0) < 1) __builtin_trap();
  }
  return 0;
}
