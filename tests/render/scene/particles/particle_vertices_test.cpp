// The particle vertex generators: the four-wide forms against the scalar
// reference, and what the curves, the near fade and the ribbon's tail do
// to the records.
#include "render/scene/particles/particle_vertices.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/random/random.h"
#include "render/environment/particle_system_data.h"
#include "render/environment/particle_system_instance.h"

namespace {

// About 0.0005. The four-wide forms may differ from the scalar ones by this much, relative to the
// value once it is above 1.
constexpr f32 kTolerance = 1.0f / 2048.0f;

// Runs from `a` to `b`, with the same random spread at both ends.
AttributeCurve RampCurve(f32 a, f32 b, f32 spread) {
  AttributeCurve curve = AttributeCurve::Zero();
  curve.SetLinear(a, b, spread, spread);
  return curve;
}

// A constant without spread, so the result does not depend on a particle's age or random index.
AttributeCurve FlatCurve(f32 value) { return RampCurve(value, value, 0.0f); }

// Curves on every channel, with spread, so that the table entries count.
ParticleSystemData MakeData() {
  ParticleSystemData data;
  data.Alpha = RampCurve(1.0f, 0.2f, 0.1f);
  data.User = RampCurve(0.0f, 2.0f, 0.5f);
  data.ColorR = RampCurve(1.0f, 0.5f, 0.2f);
  data.ColorG = RampCurve(0.8f, 0.3f, 0.1f);
  data.ColorB = RampCurve(0.4f, 0.1f, 0.0f);
  data.Incandescence = RampCurve(2.0f, 0.0f, 0.3f);
  // Lies within reach of the sizes MakeRecords produces, so the comparisons cover visible, partly
  // faded and hidden particles.
  data.NearCullRange = vec2(0.1f, 0.2f);
  data.RibbonTailLength = 3.0f;
  return data;
}

// The seed is fixed, so each test gets the same table and a failure can be repeated.
ParticleRandomTable MakeTable() {
  ParticleRandomTable table;
  Random generator;
  generator.Init(17);
  FillParticleRandomTable(table, generator);
  return table;
}

// A camera 10 units down -z from the origin: clip w grows with z.
ParticleClipColumn View() { return {0.0f, 0.0f, 1.0f, 10.0f}; }

// Makes `count` random records and pads them to a multiple of four, as a snapshot does: 7 becomes
// 8 and 201 becomes 204. It serves both record types, and the same seed gives the same records.
template <class Record>
std::vector<Record> MakeRecords(u32 count, u32 seed) {
  Random generator;
  generator.Init(seed);
  std::vector<Record> records((count + 3u) & ~3u);
  for (u32 i = 0; i < records.size(); ++i) {
    Record& r = records[i];
    r = Record{};
    r.position = vec3(generator.NextSignedUnit() * 3.0f, generator.NextSignedUnit() * 3.0f,
                      generator.NextSignedUnit() * 5.0f);
    r.velocity = vec3(generator.NextSignedUnit(), generator.NextSignedUnit(), generator.NextSignedUnit());
    // Brings the signed unit value into 0 to 1. With an inverse lifetime of 1 this is also the
    // fraction of its life the particle has used up.
    r.age = (generator.NextSignedUnit() + 1.0f) * 0.5f;
    r.inverseLifetime = 1.0f;
    r.rotation = generator.NextSignedUnit();
    // Some particles large enough to be faded by the near range.
    r.sizeX = (generator.NextSignedUnit() + 1.0f) * 1.5f;
    r.sizeY = (generator.NextSignedUnit() + 1.0f) * 0.75f;
    r.randomIndex = generator.Next();
    // Padding records become copies of the last real one, which is already complete because the
    // loop runs upward.
    if (i >= count) r = records[count - 1];
  }
  return records;
}

// Compares `n` consecutive floats, so callers pass the address of a record's first field and its
// size in words. The limit is absolute up to 1 and relative above that: for an expected 10 it is
// 10 / 2048, about 0.005.
void ExpectNear(const f32* got, const f32* want, u32 n, const char* what, u32 index) {
  for (u32 k = 0; k < n; ++k) {
    const f32 limit = kTolerance * std::max(1.0f, std::fabs(want[k]));
    EXPECT_NEAR(got[k], want[k], limit) << what << " record " << index << " word " << k;
  }
}

// Between the two ends of the range the fade falls linearly from 1 to 0. Halfway, s = 0.15 in a
// range of 0.1 to 0.2 gives 0.5. In the last case s is over 350, and the result stays at 0 instead
// of going negative.
TEST(ParticleVertices, NearFadeLeavesSmallParticlesAndHidesLargeOnes) {
  const vec2 range(0.1f, 0.2f);
  struct Case {
    const char* what;
    f32 w, size, fade;
  } cases[] = {
      // s = 0.707106 x size / w.
      {"below the range", 10.0f, 1.0f, 1.0f},
      {"at the start", 10.0f, 0.1f / 0.0707106f, 1.0f},
      {"halfway", 10.0f, 0.15f / 0.0707106f, 0.5f},
      {"past the end", 10.0f, 0.3f / 0.0707106f, 0.0f},
      {"covering the screen", 0.01f, 5.0f, 0.0f},
  };
  for (const Case& c : cases) EXPECT_NEAR(ParticleNearFade(c.w, c.size, range), c.fade, 1e-5f) << c.what;
  // The function passes a NaN on to its caller; the billboard generator is what turns it into an
  // invisible particle, as a later test checks.
  EXPECT_TRUE(std::isnan(ParticleNearFade(10.0f, 2.5f, vec2(0.1f, std::numeric_limits<f32>::quiet_NaN()))));
}

TEST(ParticleVertices, FourWideBillboardsMatchTheScalarReference) {
  const ParticleSystemData data = MakeData();
  const ParticleRandomTable table = MakeTable();
  // Covers a group that is mostly padding (1), full groups (4 and 64) and a last group that is
  // partly filled (7 and 201).
  for (u32 count : {1u, 4u, 7u, 64u, 201u}) {
    const std::vector<ParticleRecord> records = MakeRecords<ParticleRecord>(count, count);
    std::vector<BillboardInstance> wide(records.size()), scalar(records.size());
    const vec4 emitter(1.0f, 2.0f, 3.0f, 0.8f);
    GenerateBillboardInstances(View(), data, table, records.data(), count, emitter, 0.8f, wide.data());
    GenerateBillboardInstancesScalar(View(), data, table, records.data(), count, emitter, 0.8f, scalar.data());
    // Goes over the padded size, so both forms have to write the padding records too, and alike.
    for (u32 i = 0; i < records.size(); ++i)
      ExpectNear(&wide[i].position[0], &scalar[i].position[0], 16, "billboard", i);
  }
}

TEST(ParticleVertices, BillboardsCarryTheRecordAndTheirCurveChannels) {
  ParticleSystemData data;
  data.Alpha = FlatCurve(0.5f);
  data.User = FlatCurve(7.0f);
  data.ColorR = FlatCurve(0.25f);
  data.ColorG = FlatCurve(0.5f);
  data.ColorB = FlatCurve(0.75f);
  data.Incandescence = FlatCurve(3.0f);
  const ParticleRandomTable table = MakeTable();
  std::vector<ParticleRecord> records(4);
  for (ParticleRecord& r : records) {
    r.position = vec3(1.0f, 2.0f, 3.0f);
    r.velocity = vec3(4.0f, 5.0f, 6.0f);
    r.rotation = 0.5f;
    r.age = 0.5f;
    // With the age of 0.5 this gives 0.5 x 0.5 = 0.25, the age expected in the output.
    r.inverseLifetime = 0.5f;
    r.sizeX = 0.1f;
    r.sizeY = 0.2f;
  }
  // Four entries although one record is asked for, because the generator writes whole groups of
  // four.
  BillboardInstance out[4];
  GenerateBillboardInstances(View(), data, table, records.data(), 1, vec4(0, 0, 0, 1), 0.5f, out);
  const BillboardInstance& b = out[0];
  EXPECT_EQ(b.position[2], 3.0f);
  EXPECT_EQ(b.age, 0.25f);
  EXPECT_EQ(b.sizeX, 0.1f);
  EXPECT_EQ(b.sizeY, 0.2f);
  EXPECT_FLOAT_EQ(b.incandescence, 3.0f);
  EXPECT_FLOAT_EQ(b.user, 7.0f);
  EXPECT_EQ(b.velocity[1], 5.0f);
  EXPECT_EQ(b.rotation, 0.5f);
  EXPECT_FLOAT_EQ(b.colour[0], 0.25f);
  EXPECT_FLOAT_EQ(b.colour[2], 0.75f);
  // The curve's alpha times the snapshot's fade (no near fade this small).
  EXPECT_FLOAT_EQ(b.alpha, 0.25f);
}

// A particle that cannot be seen keeps its slot in the output but gets size zero, so instance
// numbers still match record numbers and the quad covers no pixels. NaN in a curve is treated the
// same way and must not reach the vertex data.
TEST(ParticleVertices, InvisibleOrBrokenParticlesCollapseToNothing) {
  const ParticleRandomTable table = MakeTable();
  const f32 nan = std::numeric_limits<f32>::quiet_NaN();
  struct Case {
    const char* what;
    f32 alpha, colour, fade;
  } cases[] = {
      {"alpha curve at 0", 0.0f, 1.0f, 1.0f},
      {"below 0.01 / 255", 3.0e-5f, 1.0f, 1.0f},
      {"NaN alpha curve", nan, 1.0f, 1.0f},
      {"NaN colour curve", 1.0f, nan, 1.0f},
      {"snapshot faded out", 1.0f, 1.0f, 0.0f},
  };
  for (const Case& c : cases) {
    ParticleSystemData data;
    data.Alpha = FlatCurve(c.alpha);
    // NaN goes into the green channel alone; one bad channel is enough to hide the particle.
    data.ColorG = FlatCurve(c.colour);
    std::vector<ParticleRecord> records(4);
    for (ParticleRecord& r : records) {
      r.sizeX = 0.1f;
      r.sizeY = 0.1f;
      r.inverseLifetime = 1.0f;
    }
    BillboardInstance wide[4], scalar[4];
    GenerateBillboardInstances(View(), data, table, records.data(), 4, vec4(0, 0, 0, 1), c.fade, wide);
    GenerateBillboardInstancesScalar(View(), data, table, records.data(), 4, vec4(0, 0, 0, 1), c.fade, scalar);
    for (const BillboardInstance* b : {&wide[0], &scalar[0]}) {
      EXPECT_EQ(b->sizeX, 0.0f) << c.what;
      EXPECT_EQ(b->sizeY, 0.0f) << c.what;
      EXPECT_FALSE(b->alpha >= kMinimumParticleAlpha) << c.what;
      // Needed beside the check above, since a comparison with NaN is false and a NaN alpha would
      // pass it.
      EXPECT_FALSE(std::isnan(b->alpha)) << c.what;
    }
  }
}

TEST(ParticleVertices, TheNearFadeHidesBillboardsCloseToTheCamera) {
  ParticleSystemData data;
  data.Alpha = FlatCurve(1.0f);
  data.NearCullRange = vec2(0.1f, 0.2f);
  const ParticleRandomTable table = MakeTable();
  // Sizes giving s = 0.05, 0.15 and 0.3 at w = 10 (the larger of sx and
  // sx·sy counts), and a NaN near range for the last.
  std::vector<ParticleRecord> records(4);
  const f32 sizes[4] = {0.05f / 0.0707106f, 0.15f / 0.0707106f, 0.3f / 0.0707106f, 0.15f / 0.0707106f};
  for (u32 i = 0; i < 4; ++i) {
    records[i].sizeX = sizes[i];
    // Makes sx·sy half of sx, so the width alone decides the fade.
    records[i].sizeY = 0.5f;
    records[i].inverseLifetime = 1.0f;
  }
  BillboardInstance out[4];
  GenerateBillboardInstances(View(), data, table, records.data(), 4, vec4(0, 0, 0, 1), 1.0f, out);
  EXPECT_FLOAT_EQ(out[0].alpha, 1.0f);
  // s = 0.15 is the middle of the range 0.1 to 0.2.
  EXPECT_NEAR(out[1].alpha, 0.5f, 1e-4f);
  EXPECT_EQ(out[2].alpha, 0.0f);
  EXPECT_EQ(out[2].sizeX, 0.0f);
  // Record 3 is as large as record 1, which came out at half alpha, so the zero below is due to
  // the NaN in the range and not to the size.
  data.NearCullRange = vec2(0.1f, std::numeric_limits<f32>::quiet_NaN());
  GenerateBillboardInstances(View(), data, table, records.data(), 4, vec4(0, 0, 0, 1), 1.0f, out);
  EXPECT_EQ(out[3].alpha, 0.0f) << "a NaN near fade";
}

TEST(ParticleVertices, FourWideRibbonsMatchTheScalarReference) {
  const ParticleRandomTable table = MakeTable();
  for (s32 orientation : {0, 1}) {
    ParticleSystemData data = MakeData();
    data.TechniqueProperties.RibbonOrientation = ShaderVars::ParticleRibbonOrientation(orientation);
    // Two points are the fewest that form a segment; 5 and 67 leave the last group of four partly
    // filled.
    for (u32 count : {2u, 5u, 8u, 67u}) {
      const std::vector<RibbonParticleRecord> records = MakeRecords<RibbonParticleRecord>(count, 100 + count);
      // Each point gives two vertices, and the padding points need room as well.
      std::vector<RibbonVertex> wide(2 * records.size()), scalar(2 * records.size());
      // A length is never negative, so a form that leaves its result unwritten stands out against
      // the other one.
      f32 wideLength = -1.0f, scalarLength = -1.0f;
      GenerateRibbonVertices(0.9f, wide.data(), data, records.data(), table, count, vec3(1, 2, 3), View(),
                             &wideLength);
      GenerateRibbonVerticesScalar(0.9f, scalar.data(), data, records.data(), table, count, vec3(1, 2, 3), View(),
                                   &scalarLength);
      EXPECT_NEAR(wideLength, scalarLength, kTolerance * std::max(1.0f, scalarLength)) << count;
      // Looks at the vertices of the real points only, unlike the billboard test, which compares
      // the padding too.
      for (u32 i = 0; i < 2 * count; ++i) ExpectNear(&wide[i].positionAge[0], &scalar[i].positionAge[0], 20, "ribbon", i);
    }
  }
}

TEST(ParticleVertices, RibbonPointsComeTwiceWithTheSideNegatedAndFadeTowardTheNewest) {
  ParticleSystemData data;
  data.Alpha = FlatCurve(1.0f);
  data.RibbonTailLength = 2.0f;
  const ParticleRandomTable table = MakeTable();
  std::vector<RibbonParticleRecord> records(4);
  for (u32 i = 0; i < 4; ++i) {
    records[i] = RibbonParticleRecord{};
    records[i].position = vec3(f32(i), 0.0f, 0.0f);
    records[i].up = vec3(0.0f, 1.0f, 0.0f);
    records[i].sizeX = 0.1f;
    records[i].inverseLifetime = 1.0f;
  }
  RibbonVertex out[8];
  f32 length = 0.0f;
  // The last vector is the emitter position. It is added to each point, so x = 0 to 3 comes out as
  // 10 to 13.
  GenerateRibbonVertices(1.0f, out, data, records.data(), table, 4, vec3(10, 0, 0), View(), &length);
  for (u32 i = 0; i < 4; ++i) {
    // The two vertices of a point lie next to each other and differ in the sign of the side, which
    // places them on opposite edges of the strip.
    const RibbonVertex& a = out[2 * i];
    const RibbonVertex& b = out[2 * i + 1];
    EXPECT_EQ(b.sideIncandescenceUser[0], -a.sideIncandescenceUser[0]) << i;
    EXPECT_EQ(a.positionAge[0], b.positionAge[0]) << i;
    EXPECT_EQ(a.positionAge[0], 10.0f + f32(i)) << "world position";
    EXPECT_EQ(a.upRotation[1], 1.0f);
  }
  // Tail factors min(1, (3 − k) / 2): 1, 1, 0.5, 0 (the newest).
  EXPECT_FLOAT_EQ(out[0].colourAlpha[3], 1.0f);
  // Vertex 4 belongs to point 2, one step from the newest: (3 - 2) / 2 = 0.5.
  EXPECT_FLOAT_EQ(out[4].colourAlpha[3], 0.5f);
  EXPECT_EQ(out[6].colourAlpha[3], 0.0f);
  // The half width stays whole while the tail factor is at least 0.4 and
  // is nothing at alpha 0.
  EXPECT_FLOAT_EQ(out[4].sideIncandescenceUser[0], 0.1f);
  EXPECT_EQ(out[6].sideIncandescenceUser[0], 0.0f);
  // Toward the previous point; the first point's previous is itself.
  EXPECT_EQ(out[0].directionDistance[0], 0.0f);
  // Previous minus own position, 0 - 1 = -1 along x.
  EXPECT_EQ(out[2].directionDistance[0], -1.0f);
  // Young points (u = 0) count their whole steps: 0, 1, 2, 3.
  EXPECT_NEAR(out[4].directionDistance[3], 2.0f, kTolerance * 2.0f);
  EXPECT_NEAR(length, 3.0f, kTolerance * 3.0f);

  // A tail length of zero must not divide by zero. With T = 0.01, point 2 gets min(1, 1 / 0.01) =
  // 1 and the newest still gets 0.
  data.RibbonTailLength = 0.0f;
  GenerateRibbonVertices(1.0f, out, data, records.data(), table, 4, vec3(), View(), &length);
  EXPECT_FLOAT_EQ(out[4].colourAlpha[3], 1.0f) << "a zero tail: T = 0.01";
  EXPECT_EQ(out[6].colourAlpha[3], 0.0f) << "only the newest is transparent";

  // In this orientation the direction spans both neighbours. Point 1 gets 0 - 2 = -2, while the
  // last point has no next one and gets 2 - 3 = -1.
  data.TechniqueProperties.RibbonOrientation = ShaderVars::RIBBONORIENTATION_View;
  GenerateRibbonVertices(1.0f, out, data, records.data(), table, 4, vec3(), View(), &length);
  EXPECT_EQ(out[2].directionDistance[0], -2.0f) << "previous minus next";
  EXPECT_EQ(out[6].directionDistance[0], -1.0f) << "the last point is its own next";
}

// Steps of zero length are where a normalisation or an approximate square root could bring in NaN
// or a small remainder. Both forms have to give exactly zero, which the ribbon draw relies on when
// it picks its inverse length.
TEST(ParticleVertices, ARibbonOfIdenticalPointsHasNoLength) {
  ParticleSystemData data;
  data.Alpha = FlatCurve(1.0f);
  const ParticleRandomTable table = MakeTable();
  std::vector<RibbonParticleRecord> records(8);
  for (RibbonParticleRecord& r : records) {
    r = RibbonParticleRecord{};
    r.position = vec3(5.0f, 5.0f, 5.0f);
    r.inverseLifetime = 1.0f;
  }
  // Sixteen vertices for the eight padded points, although just six points are drawn.
  RibbonVertex wide[16], scalar[16];
  // Starts at a value that cannot be right, so the checks for zero fail if a length is left
  // unwritten.
  f32 wideLength = -1.0f, scalarLength = -1.0f;
  GenerateRibbonVertices(1.0f, wide, data, records.data(), table, 6, vec3(), View(), &wideLength);
  GenerateRibbonVerticesScalar(1.0f, scalar, data, records.data(), table, 6, vec3(), View(), &scalarLength);
  EXPECT_EQ(wideLength, 0.0f);
  EXPECT_EQ(scalarLength, 0.0f);
  for (u32 i = 0; i < 12; ++i) EXPECT_EQ(wide[i].directionDistance[3], 0.0f) << i;
}

}  // namespace
