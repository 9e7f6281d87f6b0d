/*
 * Folds each round-trip sample into a peer's running mean and square mean, the pair NetManager
 * derives average and deviation from.
 */
#include "net/transport/net_host.h"

#include <bit>

const f32 kNetRoundTripWeight = std::bit_cast<f32>(0x3F765C9Cu);

void NetHostPeer::RecordAcknowledgement(u32 sampleMs) {
  const f32 sample = f32(sampleMs);
  roundTripMean = kNetRoundTripWeight * roundTripMean + (1.0f - kNetRoundTripWeight) * sample;
  roundTripSquareMean = kNetRoundTripWeight * roundTripSquareMean + (1.0f - kNetRoundTripWeight) * (sample * sample);
}
