/*
 * Wraps a stitched Bullet heightfield whose samples are stored as signed 16-bit values, while
 * callers give and mostly get heights counted from unsigned sample 0. A shape is either built at
 * once from a sample buffer, or made around a loaded stitched shape and given its samples later;
 * both ways end in AdoptSignedSamples, which needs the dimensions set first. Height and slope
 * queries read through the stitched shape and undo the bias where they need absolute heights. The
 * stitched shape's user pointer leads back to the wrapper, which is how neighbour lookups return
 * wrappers.
 */
#include "physics/sampled_height_field_shape.h"

#include <btBulletCollisionCommon.h>

#include <cmath>

#include "core/memory/memory.h"
#include "physics/shapes/stitched_heightfield_shape.h"

namespace {

// Raw heights are signed samples: the unsigned sample 0 lies 32768 raw
// units below the library's zero.
constexpr s32 kSampleBias = 32768;

// Samples are kept less the bias, as signed values; `out` may be `in`
// (each sample is read before it is written).
void ToSignedSamples(const u16* in, s16* out, u64 count) {
  // Sample 0 becomes -32768, 32768 becomes 0 and 65535 becomes 32767.
  for (u64 i = 0; i < count; ++i) out[i] = s16(s32(in[i]) - kSampleBias);
}

}  // namespace

// On success the shape takes over the sample buffer, converts it in place and later releases it
// with MemFree. Every failure returns before the conversion, so a null result leaves the buffer
// unchanged and still the caller's.
KWSampledHeightFieldShape* KWSampledHeightFieldShape::Create(u16* samples, u32 stickLength, u32 stickWidth,
                                                             f32 heightScale, f32 minHeight, f32 maxHeight) {
  if (samples == nullptr || stickLength > 0x7fffffffu || stickWidth > 0x7fffffffu ||
      !btStitchedHeightfieldShape::IsValidSize(s32(stickWidth), s32(stickLength)))
    return nullptr;
  auto* shape = new KWSampledHeightFieldShape();
  if (shape == nullptr) return nullptr;
  // The height of 32768 raw units: 65537 / 2^32 is very nearly 1 / 65535, the step between 16-bit
  // samples. A height scale of 655.35 gives about 0.01 per unit and a shift of 327.68, so a
  // minimum height of 0 is passed to the stitched shape as -327.68.
  const f32 shift = f32(kSampleBias) * f32(double(heightScale) * 65537.0 / 4294967296.0);
  shape->m_stitched = new btStitchedHeightfieldShape(s32(stickWidth), s32(stickLength), nullptr, heightScale,
                                                     minHeight - shift, maxHeight - shift, 1, PHY_SHORT, false);
  if (shape->m_stitched == nullptr) {
    delete shape;
    return nullptr;
  }
  // Same size, signed from here on.
  auto* stored = reinterpret_cast<s16*>(samples);
  // The buffer holds one column and one row fewer than the points the shape spans: 129 by 129
  // points take 128 * 128 = 16384 samples.
  const u64 count = u64(stickWidth - 1) * (stickLength - 1);
  ToSignedSamples(samples, stored, count);
  shape->m_columns = stickWidth;
  shape->m_rows = stickLength;
  shape->m_minHeight = minHeight;
  shape->m_maxHeight = maxHeight;
  shape->m_heightScale = heightScale;
  shape->AdoptSignedSamples(stored);


  shape->m_stitched->setUserIndex(0);
  shape->m_stitched->setUserPointer(shape);
  return shape;
}

// Takes ownership of the stitched shape, which the destructor deletes. Its height limits are
// already shifted down, so the shift is added back to get the caller's range. The shape has no
// samples until TakeHeightSamples succeeds, and its user index stays as loaded.
KWSampledHeightFieldShape* KWSampledHeightFieldShape::CreateLoaded(btStitchedHeightfieldShape* stitched) {
  if (stitched == nullptr) return nullptr;
  auto* shape = new KWSampledHeightFieldShape();
  if (shape == nullptr) return nullptr;
  const f32 heightScale = stitched->GetHeightScale();
  const f32 shift = f32(kSampleBias) * f32(double(heightScale) * 65537.0 / 4294967296.0);
  shape->m_stitched = stitched;
  shape->m_columns = u32(stitched->GetSampleWidth() + 1);
  shape->m_rows = u32(stitched->GetSampleLength() + 1);
  shape->m_minHeight = stitched->GetMinHeight() + shift;
  shape->m_maxHeight = stitched->GetMaxHeight() + shift;
  shape->m_heightScale = heightScale;
  stitched->SetSamples(nullptr);
  stitched->setUserPointer(shape);
  return shape;
}

// Needs m_stitched, m_columns and m_rows set, with both counts at least 2, or the unsigned
// interior counts wrap. From here on the destructor frees the buffer.
void KWSampledHeightFieldShape::AdoptSignedSamples(s16* stored) {
  m_samples = stored;
  m_stitched->SetSamples(stored);
  m_stitchTable = &m_stitched->GetStitchOffsets()[0];
  m_rawScale = m_stitched->GetRawHeightScale();
  m_interiorColumns = m_columns - 2;
  m_interiorRows = m_rows - 2;
}

// Works once per shape, and only with exactly the expected count. The samples are copied, so the
// caller keeps its buffer; a failed call changes nothing and can be repeated.
bool KWSampledHeightFieldShape::TakeHeightSamples(const u16* samples, u64 count) {
  if (samples == nullptr || m_samples != nullptr || m_columns < 2 || m_rows < 2 ||
      count != u64(m_columns - 1) * (m_rows - 1))
    return false;
  auto* stored = static_cast<s16*>(MemAlloc(count * sizeof(s16), 16, kMEMTAG_TitleMisc));
  if (stored == nullptr) return false;
  ToSignedSamples(samples, stored, count);
  AdoptSignedSamples(stored);
  return true;
}

KWSampledHeightFieldShape::~KWSampledHeightFieldShape() {
  // The stitched shape points into the sample buffer, so it goes first.
  delete m_stitched;
  if (m_samples != nullptr) MemFree(m_samples);
}

btCollisionShape* KWSampledHeightFieldShape::GetCollisionShape() const { return m_stitched; }

void KWSampledHeightFieldShape::SetCellSize(f32 cellSizeX, f32 cellSizeZ) {
  // The vertical scale is carried over because the height queries multiply by it.
  m_stitched->setLocalScaling(btVector3(cellSizeX, m_stitched->getLocalScaling().getY(), cellSizeZ));
}

f32 KWSampledHeightFieldShape::GetCellSizeX() const { return m_stitched->getLocalScaling().getX(); }
f32 KWSampledHeightFieldShape::GetCellSizeZ() const { return m_stitched->getLocalScaling().getZ(); }

u32 KWSampledHeightFieldShape::GetRawHeight(s32 column, s32 row) const {
  return m_stitched->GetRawHeight(column, row);
}

f32 KWSampledHeightFieldShape::GetRawHeightScale() const { return m_stitched->GetRawHeightScale(); }

// Points outside the field take the height of the nearest edge point. The result counts from
// unsigned sample 0 and does not involve m_minHeight: a raw height of -22768 is sample 10000, or
// 100 at 0.01 per unit and vertical scale 1.
f32 KWSampledHeightFieldShape::GetPointHeight(s32 column, s32 row) const {
  if (column < 0) column = 0;
  if (row < 0) row = 0;
  if (u32(column) >= m_columns) column = s32(m_columns - 1);
  if (u32(row) >= m_rows) row = s32(m_rows - 1);
  const s64 raw = s64(s32(GetRawHeight(column, row))) + kSampleBias;
  return f32(raw) * GetRawHeightScale() * m_stitched->getLocalScaling().getY();
}

// Passes on CellHeight's height and slopes as they are: unlike Interpolate, it applies no bias,
// vertical scale or cell size.
f32 KWSampledHeightFieldShape::GetHeightAndNormal(s32 row, s32 column, f32 fx, f32 fz, vec3& normal) const {
  f32 px = 0;
  f32 pz = 0;
  const f32 height = CellHeight(row, column, fx, fz, &px, &pz);
  const vec3 n(-px, 1.0f, -pz);
  const f32 length = n.Length();
  // With y fixed at 1 the length is at least 1, so the test fails only for NaN slopes, and then
  // `normal` keeps its old value.
  if (length - 1e-5f >= 0.0f) normal = n / length;
  return height;
}

f32 KWSampledHeightFieldShape::Interpolate(f32 row, f32 column, vec3* normal) const {
  const f32 maxColumn = f32(m_columns - 1);
  const f32 maxRow = f32(m_rows - 1);
  // Written as a negated comparison so that NaN also becomes 0 and never reaches the integer
  // conversion.
  if (!(column > 0)) column = 0;
  if (!(row > 0)) row = 0;
  if (column > maxColumn) column = maxColumn;
  if (row > maxRow) row = maxRow;
  s32 i = s32(std::floor(column));
  s32 j = s32(std::floor(row));
  // A position on the far edge belongs to the last cell with fraction 1: with 129 columns, column
  // 128 becomes cell 127 plus 1.0.
  if (i >= s32(m_columns) - 1) i = s32(m_columns) - 2;
  if (j >= s32(m_rows) - 1) j = s32(m_rows) - 2;
  f32 slopeX = 0;
  f32 slopeZ = 0;
  const f32 height = CellHeight(j, i, column - f32(i), row - f32(j), &slopeX, &slopeZ);
  const f32 scaleY = m_stitched->getLocalScaling().getY();
  if (normal != nullptr) {
    // CellHeight's slopes are per cell and unscaled, so they are brought to world units first: a
    // slope of 2 over a cell 4 wide at vertical scale 1 gives x = -0.5 before normalizing.
    const vec3 n(-slopeX * scaleY / GetCellSizeX(), 1.0f, -slopeZ * scaleY / GetCellSizeZ());
    *normal = n.Normalized();
  }
  // Undoes the bias, then measures from the minimum height: at 0.01 per unit and vertical scale 1,
  // a cell height of -227.68 becomes 100, and 80 above a minimum of 20.
  return (height + f32(kSampleBias) * GetRawHeightScale()) * scaleY - m_minHeight;
}

f32 KWSampledHeightFieldShape::SampleHeight(f32 row, f32 column) const { return Interpolate(row, column, nullptr); }

f32 KWSampledHeightFieldShape::SampleHeightAndNormal(f32 row, f32 column, vec3* normal) const {
  return Interpolate(row, column, normal);
}

f32 KWSampledHeightFieldShape::GetCellAverageHeight(s32 column, s32 row) const {
  // A cell needs the points one column and one row further on, so the last valid cell is m_columns
  // - 2; anything outside answers 0.
  if (column < 0 || row < 0 || u32(column) + 1 >= m_columns || u32(row) + 1 >= m_rows) return 0;
  // Averaged as unsigned sample values: the signed raw heights are the
  // "Htfld" samples less 32768, which an unsigned sum would wrap.
  auto unsignedHeight = [&](s32 x, s32 y) { return GetRawHeight(x, y) + u32(kSampleBias); };
  const u32 sum = unsignedHeight(column, row) + unsignedHeight(column + 1, row) + unsignedHeight(column, row + 1) +
                  unsignedHeight(column + 1, row + 1);
  // The shift drops the remainder: samples 10, 11, 11 and 11 sum to 43 and average to 10.
  return f32(sum >> 2) * GetRawHeightScale() * m_stitched->getLocalScaling().getY();
}

// Cosine of the angle between the steeper half of the cell and the horizontal; cells outside the
// field count as flat. The cell size does not enter, so the slope is taken per cell, as if cells
// were one unit wide.
f32 KWSampledHeightFieldShape::GetCellSlopeCosine(s32 column, s32 row) const {
  if (column < 0 || row < 0 || u32(column) + 1 >= m_columns || u32(row) + 1 >= m_rows) return 1;
  const s64 a = s32(GetRawHeight(column, row));
  const s64 b = s32(GetRawHeight(column + 1, row));
  const s64 c = s32(GetRawHeight(column, row + 1));
  const s64 d = s32(GetRawHeight(column + 1, row + 1));
  // Squared rise of the triangle with its corner at a, then of the one at d, the cell being split
  // from b to c. The bias cancels in the differences, and 64 bits are needed since a difference of
  // 65535 squared overflows 32. With a=0, b=3, c=4, d=7 both are 25; at 0.2 per unit the cosine is
  // 1 / sqrt(2), about 0.707.
  const s64 g1 = (a - c) * (a - c) + (a - b) * (a - b);
  const s64 g2 = (b - d) * (b - d) + (c - d) * (c - d);
  const f32 g = f32(g1 > g2 ? g1 : g2);
  const f32 r = GetRawHeightScale() * m_stitched->getLocalScaling().getY();
  return 1.0f / std::sqrt(r * (r * g) + 1.0f);
}

namespace {

// Relies on the user pointer that Create and CreateLoaded set; a missing neighbour gives null.
KWSampledHeightFieldShape* OwnerOf(const btStitchedHeightfieldShape* shape) {
  return shape != nullptr ? static_cast<KWSampledHeightFieldShape*>(shape->getUserPointer()) : nullptr;
}

btStitchedHeightfieldShape* StitchedOf(const KWSampledHeightFieldShape* shape) {
  return shape != nullptr ? shape->GetStitchedShape() : nullptr;
}

}  // namespace

KWSampledHeightFieldShape* KWSampledHeightFieldShape::GetEastNeighbor() const {
  return OwnerOf(m_stitched->GetEastNeighbor());
}
KWSampledHeightFieldShape* KWSampledHeightFieldShape::GetSouthNeighbor() const {
  return OwnerOf(m_stitched->GetSouthNeighbor());
}
KWSampledHeightFieldShape* KWSampledHeightFieldShape::GetSouthEastNeighbor() const {
  return OwnerOf(m_stitched->GetSouthEastNeighbor());
}

// Tiles never hand their shapes to a neighbour: each tile deletes its own.
void KWSampledHeightFieldShape::SetEastNeighbor(KWSampledHeightFieldShape* shape) {
  m_stitched->SetEastNeighbor(StitchedOf(shape), false);
}
void KWSampledHeightFieldShape::SetSouthNeighbor(KWSampledHeightFieldShape* shape) {
  m_stitched->SetSouthNeighbor(StitchedOf(shape), false);
}
void KWSampledHeightFieldShape::SetSouthEastNeighbor(KWSampledHeightFieldShape* shape) {
  m_stitched->SetSouthEastNeighbor(StitchedOf(shape), false);
}

s32 KWSampledHeightFieldShape::GetUserFlags() const { return m_stitched->getUserIndex(); }

void KWSampledHeightFieldShape::SetUserFlags(s32 flags) { m_stitched->setUserIndex(flags); }
