/*
 * Prepares strands of particles that share one root and applies the forces that keep their shape.
 * The constructor records each particle's rest segment from its predecessor, Finalize turns the
 * same layout into pins and stick chains, and HairForces then moves positions directly in three
 * passes: flutter, straightening, stiffness. All of them walk the strands with a running first
 * index that starts at 1 and grows by the strand's size, so particle i always uses rest record i -
 * 1. The passes run in sequence on the same positions, each seeing what the one before left.
 */
#include "physics/sim/hair_sim.h"

#include <cmath>
#include <cstring>

#include "core/math/scalar.h"
#include "core/memory/memory.h"
#include "core/random/random.h"

namespace {

f32 MaxMagnitude(const f32* values, u32 n) {
  f32 largest = 0;
  for (u32 i = 0; i < n; ++i) {
    const f32 m = values[i] < 0.0f ? -values[i] : values[i];
    if (m > largest) largest = m;
  }
  return largest;
}

}  // namespace

HairSim::HairSim(const vec3* points, u32 count, const Array<s32>& sizes, const vec3& position, const quat& rotation)
    : VerletSim(position, rotation, count, points) {
  transDamping = vec3(0.005f, 0.015f, 0.005f);
  rotationDamping = vec3(0.005f, 0.015f, 0.005f);
  speedLimitSq = 0.0009f;
  wind[0] = 0.03f;
  wind[1] = 0.025f;
  phaseRateX = 7.0f;
  phaseRateY = 9.0f;
  motionGain = 0.15f;
  anchorGain = 0.02f;
  // Without this return, particleCount - 1 below would wrap around to a huge unsigned number.
  if (particleCount == 0) return;

  u32 strands = 0;
  u32 used = 0;
  for (s32 size : sizes) {
    // Counting stops at the first size that is negative or does not fit; later ones are not tried.
    // With 8 particles and sizes 3, 5, 2, the first takes 3 of the 7 places, 3 + 5 exceeds 7, and
    // one strand remains.
    if (size < 0 || used + u32(size) > particleCount - 1) break;
    used += u32(size);
    ++strands;
  }
  const u32 records = particleCount - 1;
  const size_t bytes = records * sizeof(StrandRest) + strands * sizeof(s32);
  void* block = MemAlloc(bytes > 0 ? bytes : 16, 16, kMEMTAG_VerletSim);
  // Returning here leaves strandCount unset by this constructor, so no strand refers to the failed
  // block.
  if (block == nullptr) {
    CallOutOfMemoryHandler();
    return;
  }
  std::memset(block, 0, bytes);
  strandRest = static_cast<StrandRest*>(block);
  strandSizes = reinterpret_cast<s32*>(static_cast<u8*>(block) + records * sizeof(StrandRest));
  strandCount = strands;
  u32 first = 1;
  for (u32 s = 0; s < strands; ++s) {
    strandSizes[s] = sizes[s];
    for (s32 k = 0; k < sizes[s]; ++k) {
      const u32 i = first + u32(k);
      // A strand's first particle is measured from the root, not from the last particle of the
      // previous strand.
      const u32 previous = k == 0 ? 0 : i - 1;
      StrandRest& rest = strandRest[i - 1];
      rest.segment = restPositions[i].Xyz() - restPositions[previous].Xyz();
      const f32 lengthSq = rest.segment.LengthSquared();
      const f32 length = std::sqrt(lengthSq);
      // Coincident points get a zero inverse and a zero direction, which keeps infinities out of
      // the force passes.
      rest.inverseLengthSq = lengthSq > 0.0f ? 1.0f / lengthSq : 0.0f;
      rest.unit = length > 0.0f ? rest.segment * (1.0f / length) : vec3();
      rest.length = length;
    }
    first += u32(sizes[s]);
  }
}

void HairSim::Finalize() {
  // A repeated call keeps the phases already drawn. Each strand takes 32 bytes, one vec4 of phase
  // and one of offset; with 5 strands the offsets start at byte 80.
  if (strandCount != 0 && flutterBlock == nullptr) {
    flutterBlockSize = s32(strandCount * 32);
    flutterBlock = MemAlloc(size_t(flutterBlockSize), 16, kMEMTAG_VerletSim);
    if (flutterBlock == nullptr) {
      CallOutOfMemoryHandler();
      flutterBlockSize = 0;
    } else {
      std::memset(flutterBlock, 0, size_t(flutterBlockSize));
      flutterPhases = static_cast<vec4*>(flutterBlock);
      flutterOffsets = flutterPhases + strandCount;
      Random& random = GlobalRandom(0);
      for (u32 s = 0; s < strandCount; ++s) {
        // The factor is about 2 to the power -32 and scales a 32-bit draw to the range 0 to 1.
        // Separate statements fix the order of the draws, which constructor arguments would not.
        const f32 x = f32(random.Next()) * 2.3283064e-10f;
        const f32 y = f32(random.Next()) * 2.3283064e-10f;
        const f32 z = f32(random.Next()) * 2.3283064e-10f;
        flutterPhases[s] = vec4(x, y, z, 0.0f);
      }
    }
  }
  AddPin(0, vec3(), -1, 1.0f);
  const mat4 inverseRoot = mat4::Inverse(rootFrame);
  Array<f32> lower(kMEMTAG_VerletSim);
  Array<f32> lengths(kMEMTAG_VerletSim);
  u32 first = 1;
  for (u32 s = 0; s < strandCount; ++s) {
    const u32 n = u32(strandSizes[s]);
    const vec3 offset = restPositions[first].Xyz() - restPositions[0].Xyz();
    // Only the rotation part of the inverse is applied, since offset is already relative to the
    // root's position.
    const vec3 local{offset.x * inverseRoot.m[0][0] + offset.y * inverseRoot.m[1][0] + offset.z * inverseRoot.m[2][0],
                     offset.x * inverseRoot.m[0][1] + offset.y * inverseRoot.m[1][1] + offset.z * inverseRoot.m[2][1],
                     offset.x * inverseRoot.m[0][2] + offset.y * inverseRoot.m[1][2] + offset.z * inverseRoot.m[2][2]};
    AddPin(s32(first), local, -1, 0.5f);
    lower.SetCount(0);
    lengths.SetCount(0);
    for (u32 k = 1; k < n; ++k) {
      const f32 length = (restPositions[first + k].Xyz() - restPositions[first + k - 1].Xyz()).Length();
      lengths.PushBack(length);
      // With restShrink at 0.05, a segment of length 0.2 gets a lower bound of 0.19. A strand of n
      // particles fills n - 1 entries in both lists.
      lower.PushBack((1.0f - restShrink) * length);
    }
    AddStickChain(s32(first), s32(n), lower.Data(), lengths.Data(), 90.0f, 0.2f, -1.0f, 0.75f);
    first += n;
  }
  // The base class finalizes last, once all pins and chains have been added.
  VerletSim::Finalize();
}

void VerletSim::HairForces(f32 stepLength) {
  if (strandCount == 0) return;

  // Flutter: a sway that grows along each strand with the square of the
  // distance from its first particle.
  if (iterations > 2 && flutterPhases != nullptr && MaxMagnitude(wind, 4) >= 1e-5f) {
    const f32 gain = motionGain * filteredMotion.Length() + anchorGain * anchorDisplacement.Length();
    const vec3 amplitude(wind[0] * stepLength + gain, wind[1] * stepLength + gain, wind[2] * stepLength + gain);
    u32 first = 1;
    for (u32 s = 0; s < strandCount; ++s) {
      const u32 n = u32(strandSizes[s]);
      const f32 px = flutterPhases[s].x + elapsed * phaseRateX * 1.1f;
      const f32 py = flutterPhases[s].y + elapsed * phaseRateY * 1.1f;
      f32 a = 0, b = 0;
      for (u32 k = 1; k < n; ++k) {
        const u32 j = first + k;
        const f32 span = f32(n - 1);
        // For 5 particles the weight runs 1/16, 1/4, 9/16, 1 from the second to the last. A strand
        // of one particle never enters the loop, so span is not zero here.
        const f32 m = f32(k * k) / (span * span);
        a = Math::Sin(1.7f * f32(j) + px);
        b = Math::Sin(1.2f * f32(j) + py);
        positions[j].x += amplitude.x * m * a;
        positions[j].y += amplitude.y * m * b;
      }
      // Keeps the two sines of the strand's last particle, without the amplitude.
      if (n > 1) flutterOffsets[s] = vec4(a, b, 0.0f, 0.0f);
      first += n;
    }
  }

  // Straightening toward the direction of the segment before.
  if (hairStraight > 0.0f) {
    const f32 k = stepLength * stepLength * hairStraight;
    u32 first = 1;
    for (u32 s = 0; s < strandCount; ++s) {
      const u32 n = u32(strandSizes[s]);
      if (n >= 2) {
        vec3 ref = strandRest[first].unit;  // the record of particle first + 1
        for (u32 i = first + 1; i < first + n; ++i) {
          const vec3 d = positions[i].Xyz() - positions[i - 1].Xyz();
          const f32 lengthSq = d.LengthSquared();
          // The negated test also catches NaN. A skipped segment leaves ref at the last usable
          // direction.
          if (!(lengthSq > 1e-12f)) continue;
          const vec3 h = d * Math::FastInvSqrt(lengthSq);
          // No pull when the segment follows ref, k at a right angle, 2k when it points backwards.
          // ref then becomes this segment's direction as measured before the pull.
          const f32 pull = k * (1.0f - (h.x * ref.x + h.y * ref.y + h.z * ref.z));
          positions[i] = vec4(positions[i].Xyz() + ref * pull, positions[i].w);
          ref = h;
        }
      }
      first += n;
    }
  }

  // Stiffness: each particle pulled toward its rest offset from the one
  // before, harder the further it strays.
  if (hairStiff > 0.0f) {
    const f32 g = hairStiff * 0.0005f;
    u32 first = 1;
    for (u32 s = 0; s < strandCount; ++s) {
      const u32 n = u32(strandSizes[s]);
      vec3 previous = positions[0].Xyz();
      for (u32 i = first; i < first + n; ++i) {
        const StrandRest& rest = strandRest[i - 1];
        const vec3 here = positions[i].Xyz();
        const vec3 c = rest.segment + previous - here;
        // A stray of one rest length gives a ratio of 1.95 and a force of about 3.8; two rest
        // lengths give 4.95 squared, about 24.5, which is capped at 16. At rest the factor is
        // about 0.9, but c is zero.
        const f32 ratio = c.LengthSquared() * rest.inverseLengthSq + 0.95f;
        f32 force = ratio * ratio;
        if (!(force < 16.0f)) force = 16.0f;
        force *= g;
        // Passes on the position from before this pull, so a correction does not travel down the
        // strand within one pass.
        previous = here;
        positions[i] = vec4(here + c * force, positions[i].w);
      }
      first += n;
    }
  }
}
