// Particle vertices: what the particle draws hand the GPU. A billboard
// system's copied records become one BillboardInstance each (vertex format
// 12, drawn instanced over the screen quad); a ribbon's become two
// RibbonVertex each (format 13, drawn as one triangle strip). Colour,
// alpha, size and the incandescence and user channels come from the
// system's curves at the particle's normalised age; particles that grow
// large on screen fade by the near fade, ribbons also toward their newest
// point by the tail fade.
//
// Both generators read four records at a time and write count rounded up
// to four particles: the records must be padded to a multiple of four with
// real copies (the snapshot does that). The Scalar forms do the same
// arithmetic one particle at a time with exact reciprocals and square
// roots; the tests hold the four-wide forms to them within 2^-11.
//
// Pure functions of their arguments; any thread.
#pragma once

#include <cstddef>

#include "core/math/vector.h"
#include "core/types.h"

class ParticleSystemData;
struct ParticleRecord;
struct ParticleRandomTable;
struct RibbonParticleRecord;

// One billboard: position relative to the emitter, normalised age, the two
// sizes (0 when the alpha is below kMinimumParticleAlpha), incandescence,
// user value, velocity, rotation, colour and alpha.
struct BillboardInstance {
  f32 position[3];
  f32 age;
  f32 sizeX;
  f32 sizeY;
  f32 incandescence;
  f32 user;
  f32 velocity[3];
  f32 rotation;
  f32 colour[3];
  f32 alpha;
};
static_assert(sizeof(BillboardInstance) == 64, "a billboard instance is four vec4");
static_assert(offsetof(BillboardInstance, age) == 12 && offsetof(BillboardInstance, sizeX) == 16 &&
                  offsetof(BillboardInstance, incandescence) == 24 && offsetof(BillboardInstance, user) == 28 &&
                  offsetof(BillboardInstance, velocity) == 32 && offsetof(BillboardInstance, rotation) == 44 &&
                  offsetof(BillboardInstance, colour) == 48 && offsetof(BillboardInstance, alpha) == 60,
              "the billboard layout the particle vertex shaders read");

// One side of a ribbon point: world position and age; direction and
// distance along the ribbon; signed half width, incandescence, user value,
// 0; up vector and rotation; colour and alpha.
struct RibbonVertex {
  f32 positionAge[4];
  f32 directionDistance[4];
  f32 sideIncandescenceUser[4];
  f32 upRotation[4];
  f32 colourAlpha[4];
};
static_assert(sizeof(RibbonVertex) == 80, "a ribbon vertex is five vec4");

// 0.01 / 255: below it a particle collapses to nothing.
constexpr f32 kMinimumParticleAlpha = 3.9215687e-5f;

// The fourth column of the frame's view-projection matrix: w(p) = p · xyz + w
// is the clip-space w of the world point p.
struct ParticleClipColumn {
  f32 x = 0.0f, y = 0.0f, z = 0.0f, w = 1.0f;
};

// The near fade of a particle of on-screen measure `size` at clip w:
// s = clamp(0.707106 size / w, 0, 1); 1 when s <= range.x, else
// clamp((range.y - s) / (range.y - range.x), 0, 1); NaN stays NaN (the
// callers then write alpha 0).
f32 ParticleNearFade(f32 w, f32 size, const vec2& range);

// Writes count rounded up to four instances.
void GenerateBillboardInstances(const ParticleClipColumn& view, const ParticleSystemData& data,
                                const ParticleRandomTable& table, const ParticleRecord* records, u32 count,
                                const vec4& emitterPositionAndFade, f32 fade, BillboardInstance* out);
void GenerateBillboardInstancesScalar(const ParticleClipColumn& view, const ParticleSystemData& data,
                                      const ParticleRandomTable& table, const ParticleRecord* records, u32 count,
                                      const vec4& emitterPositionAndFade, f32 fade, BillboardInstance* out);

// Writes 2 × count rounded up to four vertices (the oldest point first) and
// the ribbon's total length into `lengthOut`.
void GenerateRibbonVertices(f32 fade, RibbonVertex* out, const ParticleSystemData& data,
                            const RibbonParticleRecord* records, const ParticleRandomTable& table, u32 count,
                            const vec3& emitterPosition, const ParticleClipColumn& view, f32* lengthOut);
void GenerateRibbonVerticesScalar(f32 fade, RibbonVertex* out, const ParticleSystemData& data,
                                  const RibbonParticleRecord* records, const ParticleRandomTable& table, u32 count,
                                  const vec3& emitterPosition, const ParticleClipColumn& view, f32* lengthOut);
