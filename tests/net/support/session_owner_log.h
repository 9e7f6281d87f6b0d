// SessionOwnerLog: a network session's owner that records what the session
// tells it, one line per event ("registered 1", "removed 1 0 remote",
// "deliver 101", ...), and answers the session's questions (accept a peer,
// into which slot, a join denial) as a test sets them. Delivered messages
// run and are deleted as a game session's would. Header-only; main thread
// only.
#pragma once

#include <string>
#include <vector>

#include "net/messages/net_message.h"
#include "net/session/net_session.h"

class SessionOwnerLog : public NetSessionCallbacks {
public:
  void OnSessionStarted(s32 value) override { events.push_back("started " + std::to_string(value)); }
  bool AcceptPeer(u32, u32, s32, s32& slot) override {
    slot = acceptSlot;
    return accept;
  }
  s32 GetJoinDenial() override { return denial; }
  void OnPeerRegistered(s32 slot) override { events.push_back("registered " + std::to_string(slot)); }
  void OnPeerRemoved(s32 slot, u32 reason, bool local) override {
    events.push_back("removed " + std::to_string(slot) + " " + std::to_string(reason) + (local ? " local" : " remote"));
  }
  void OnArbitrationDone() override { events.push_back("arbitration done"); }
  void OnHostChanged(s32 slot) override { events.push_back("host " + std::to_string(slot)); }
  void OnSessionLost(u32 code) override { events.push_back("lost " + std::to_string(code)); }
  void Deliver(NetMessage* message) override {
    events.push_back("deliver " + std::to_string(message->typeId));
    NetSessionCallbacks::Deliver(message);
  }

  bool Has(const std::string& line) const {
    for (const std::string& event : events)
      if (event == line) return true;
    return false;
  }

  std::vector<std::string> events;
  bool accept = true;
  s32 acceptSlot = -1;
  s32 denial = 0;
};
