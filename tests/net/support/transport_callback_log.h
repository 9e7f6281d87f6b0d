// TransportCallbackLog: a channel set's callbacks that record every call
// as one line ("connected 1 [5 6]", "receive 3 [1 2]", "disconnected 1 16
// remote", ...), for the transport tests on scripted hosts and on real
// sockets alike. A test may hook a receive or a disconnection to act from
// inside the transport's delivery, and give the bytes its side writes into
// a register packet. Header-only; main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "net/transport/net_manager.h"
#include "object/stream/byte_stream.h"

class TransportCallbackLog : public NetChannelCallbacks {
public:
  void OnConnected(s32 connection, const u8* payload, u32 length) override {
    events.push_back("connected " + std::to_string(connection) + Bytes(payload, length));
  }
  void OnConnectFailed(s32 value) override { events.push_back("connect-failed " + std::to_string(value)); }
  void OnDisconnected(s32 connection, u32 reason, bool local) override {
    events.push_back("disconnected " + std::to_string(connection) + " " + std::to_string(reason) +
                     (local ? " local" : " remote"));
    if (onDisconnected) onDisconnected();
  }
  void OnDisconnectRequested(s32 connection, u32 reason) override {
    events.push_back("requested " + std::to_string(connection) + " " + std::to_string(reason));
  }
  void OnReceive(s32 connection, const u8* data, u32 length) override {
    events.push_back("receive " + std::to_string(connection) + Bytes(data, length));
    if (onReceive) onReceive(data, length);
  }
  void WriteRegistration(Stream& stream) override {
    if (!registration.empty()) stream.Transfer(registration.data(), s32(registration.size()));
  }

  static std::string Bytes(const u8* data, u32 length) {
    std::string text = " [";
    for (u32 i = 0; i < length; ++i) text += (i ? " " : "") + std::to_string(data[i]);
    return text + "]";
  }
  bool Has(const std::string& event) const {
    for (const std::string& seen : events)
      if (seen == event) return true;
    return false;
  }

  std::vector<std::string> events;
  // What this side writes into the register packets it sends.
  std::vector<u8> registration;
  std::function<void(const u8*, u32)> onReceive;
  std::function<void()> onDisconnected;
};
