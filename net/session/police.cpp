/*
 * Turns the link reports that peers keep per slot into fault counts and, from those, one slot to
 * remove. ChoosePoliceTarget runs CountPoliceFaults over the slots to find the highest count; only
 * a tie on that count reaches the scoring, which averages latency and loss over the peers that
 * reported. Nothing is stored between calls, so a result depends only on the arguments passed in.
 */
#include "net/session/police.h"

#include "net/session/net_peer_table.h"

namespace {

// A report may hold fewer entries than the table has slots. A slot past its end reads as zero, so
// a loss with no matching allowance is measured against 0.
template <class T>
T PoliceEntry(const Array<T>& values, u32 slot) {
  return slot < values.Count() ? values[slot] : T{};
}

bool PoliceHasReport(const NetPeer& peer) { return !peer.linkState.IsEmpty() || !peer.roundTrip.IsEmpty() || !peer.packetLoss.IsEmpty(); }

}  // namespace

f32 PoliceLossAllowance(bool missingOrLocal, f32 ageSeconds) {
  if (missingOrLocal || ageSeconds <= 10.0f) return 10.0f;
  // The test above keeps the age over 10 here, so the division never sees zero. At 40 s the result
  // is 80 / 40 + 2 = 4.
  if (ageSeconds < 320.0f) return 80.0f / ageSeconds + 2.0f;
  return 2.25f;
}

u32 CountPoliceFaults(const NetPeerTable& peers, s32 slot, s32 latencyLimit) {
  if (peers.GetPeer(slot) == nullptr) return 0;
  u32 faults = 0;
  u32 j = static_cast<u32>(slot);
  for (u32 r = 0; r < peers.SlotCount(); ++r) {
    const NetPeer* reporter = peers.GetPeer(static_cast<s32>(r));
    if (reporter == nullptr) continue;
    // Widened to s64 because a direct u32 to s32 comparison would turn a negative limit into a
    // huge unsigned one.
    if (j < reporter->roundTrip.Count() && static_cast<s64>(reporter->roundTrip[j]) > latencyLimit) ++faults;
    if (j < reporter->packetLoss.Count() && reporter->packetLoss[j] > PoliceEntry(reporter->lossAllowance, j)) ++faults;
  }
  return faults;
}

s32 ChoosePoliceTarget(const NetPeerTable& peers, s32 latencyLimit) {
  u32 most = 0;
  u32 candidates = 0;
  s32 only = -1;
  for (u32 j = 0; j < peers.SlotCount(); ++j) {
    u32 faults = CountPoliceFaults(peers, static_cast<s32>(j), latencyLimit);
    if (faults == 0 || faults < most) continue;
    // A higher count restarts the tally: counts of 1, 3, 3 end with most 3, candidates 2 and
    // `only` at the first slot that has 3.
    if (faults > most) {
      most = faults;
      candidates = 0;
    }
    if (candidates++ == 0) only = static_cast<s32>(j);
  }
  if (most == 0) return -1;
  if (candidates == 1) return only;

  u32 reporters = 0;
  for (u32 r = 0; r < peers.SlotCount(); ++r) {
    const NetPeer* peer = peers.GetPeer(static_cast<s32>(r));
    if (peer != nullptr && PoliceHasReport(*peer)) ++reporters;
  }
  if (reporters == 0) return -1;
  f32 n = static_cast<f32>(reporters);

  s32 chosen = -1;
  f32 bestLatency = static_cast<f32>(latencyLimit);
  f32 bestScore = 0.0f;
  for (u32 c = 0; c < peers.SlotCount(); ++c) {
    if (CountPoliceFaults(peers, static_cast<s32>(c), latencyLimit) != most) continue;
    f32 latencySum = 0.0f;
    f32 lossSum = 0.0f;
    for (u32 r = 0; r < peers.SlotCount(); ++r) {
      const NetPeer* reporter = peers.GetPeer(static_cast<s32>(r));
      if (reporter == nullptr || !PoliceHasReport(*reporter)) continue;
      // A reporter with no entry for this slot adds 0 but still counts in `n`, which pulls the
      // mean down.
      latencySum += static_cast<f32>(PoliceEntry(reporter->roundTrip, c));
      f32 loss = PoliceEntry(reporter->packetLoss, c);
      // A reporter that sees no loss at all adds nothing; dividing by its
      // zero would turn the whole sum into infinity or NaN.
      if (loss != 0.0f) lossSum += (loss - PoliceEntry(reporter->lossAllowance, c)) / loss;
    }
    f32 latency = latencySum / n;
    if (latency > bestLatency) {
      f32 score = (latency - bestLatency) / latency;
      bestLatency = latency;
      if (score >= bestScore) {
        chosen = static_cast<s32>(c);
        bestScore = score;
      }
    }
    f32 lossScore = lossSum / n;
    // Both scores are fractions and share bestScore. A loss of 8 against an allowance of 4 adds (8
    // - 4) / 8 = 0.5 to the sum.
    if (lossScore > bestScore) {
      chosen = static_cast<s32>(c);
      bestScore = lossScore;
    }
  }
  return chosen;
}
