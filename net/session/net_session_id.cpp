/*
 * Joins two draws from a counter-seeded generator into one id, so an equal counter value gives an
 * equal id.
 */
#include "net/session/net_session_id.h"

#include "core/random/random.h"
#include "platform/clock.h"

u64 GenerateSessionId() { return GenerateSessionIdFrom(static_cast<u32>(plat::ReadTimeStampCounter())); }

u64 GenerateSessionIdFrom(u32 timeStampLow) {
  Random generator;
  generator.InitDefault();
  generator.Init(timeStampLow);
  u64 high = generator.Next();
  u64 low = generator.Next();
  return (high << 32) | low;
}
