#include "physics/sampled_height_field_shape.h"

#include <btBulletCollisionCommon.h>
#include <BulletCollision/CollisionShapes/btHeightfieldTerrainShape.h>

#include <cmath>
#include <new>

#include "core/memory/memory.h"

// The physics library reads 16-bit heights as signed: the shape keeps its
// samples shifted down by 32768 and its height range with them, which
// moves every height by the same amount and so leaves the surface where
// it is relative to the body (the library centres the range on the body).
struct KWSampledHeightFieldShape::Collision {
  s16* heights = nullptr;
  btHeightfieldTerrainShape* shape = nullptr;
};

KWSampledHeightFieldShape* KWSampledHeightFieldShape::Create(u32 gridColumns, u32 gridRows, u16* samples,
                                                             u32 sampleColumns, u32 sampleRows, f32 heightScale,
                                                             f32 minHeight, f32 maxHeight, f32 cellSizeX,
                                                             f32 cellSizeZ) {
  if (gridColumns < 2 || gridRows < 2 || samples == nullptr || sampleColumns == 0 || sampleRows == 0 ||
      !(cellSizeX > 0) || !(cellSizeZ > 0))
    return nullptr;
  const u64 points = u64(gridColumns) * gridRows;
  if (points > 0x10000000ull) return nullptr;
  auto* shape = new KWSampledHeightFieldShape();
  if (shape == nullptr) return nullptr;
  shape->m_samples = samples;
  shape->m_sampleColumns = sampleColumns;
  shape->m_sampleRows = sampleRows;
  shape->m_columns = gridColumns;
  shape->m_rows = gridRows;
  shape->m_cellSizeX = cellSizeX;
  shape->m_cellSizeZ = cellSizeZ;
  shape->m_minHeight = minHeight;
  shape->m_maxHeight = maxHeight;
  shape->m_heightScale = heightScale;

  auto* heights = static_cast<s16*>(MemAlloc(points * sizeof(s16), 16, kMEMTAG_Bullet));
  if (heights == nullptr) {
    shape->m_samples = nullptr;  // the caller keeps them on failure
    delete shape;
    return nullptr;
  }
  for (u32 row = 0; row < gridRows; ++row) {
    const u32 sampleRow = row < sampleRows ? row : sampleRows - 1;
    for (u32 column = 0; column < gridColumns; ++column) {
      const u32 sampleColumn = column < sampleColumns ? column : sampleColumns - 1;
      heights[u64(row) * gridColumns + column] = s16(s32(samples[u64(sampleRow) * sampleColumns + sampleColumn]) - 32768);
    }
  }
  const btScalar unit = heightScale / 65535.0f;
  const btScalar shift = 32768.0f * unit;
  shape->m_collision = new Collision();
  shape->m_collision->heights = heights;
  shape->m_collision->shape = new btHeightfieldTerrainShape(s32(gridColumns), s32(gridRows), heights, unit,
                                                            minHeight - shift, maxHeight - shift, 1, PHY_SHORT, false);
  shape->m_collision->shape->setUserIndex(0);
  shape->m_collision->shape->setLocalScaling(btVector3(cellSizeX, 1.0f, cellSizeZ));
  return shape;
}

KWSampledHeightFieldShape::~KWSampledHeightFieldShape() {
  if (m_collision != nullptr) {
    delete m_collision->shape;
    MemFree(m_collision->heights);
    delete m_collision;
  }
  MemFree(m_samples);
}

btCollisionShape* KWSampledHeightFieldShape::GetCollisionShape() const {
  return m_collision != nullptr ? m_collision->shape : nullptr;
}

f32 KWSampledHeightFieldShape::GetPointHeight(s32 column, s32 row) const {
  if (column < 0) column = 0;
  if (row < 0) row = 0;
  if (u32(column) >= m_columns) column = s32(m_columns - 1);
  if (u32(row) >= m_rows) row = s32(m_rows - 1);
  const u32 sampleColumn = u32(column) < m_sampleColumns ? u32(column) : m_sampleColumns - 1;
  const u32 sampleRow = u32(row) < m_sampleRows ? u32(row) : m_sampleRows - 1;
  return f32(m_samples[u64(sampleRow) * m_sampleColumns + sampleColumn]) / 65535.0f * m_heightScale;
}

f32 KWSampledHeightFieldShape::Interpolate(f32 row, f32 column, vec3* normal) const {
  const f32 maxColumn = f32(m_columns - 1);
  const f32 maxRow = f32(m_rows - 1);
  if (!(column > 0)) column = 0;
  if (!(row > 0)) row = 0;
  if (column > maxColumn) column = maxColumn;
  if (row > maxRow) row = maxRow;
  s32 i = s32(std::floor(column));
  s32 j = s32(std::floor(row));
  if (i >= s32(m_columns) - 1) i = s32(m_columns) - 2;
  if (j >= s32(m_rows) - 1) j = s32(m_rows) - 2;
  const f32 fx = column - f32(i);
  const f32 fz = row - f32(j);
  const f32 h00 = GetPointHeight(i, j);
  const f32 h10 = GetPointHeight(i + 1, j);
  const f32 h01 = GetPointHeight(i, j + 1);
  const f32 h11 = GetPointHeight(i + 1, j + 1);
  f32 height;
  f32 slopeX;
  f32 slopeZ;
  if (fx + fz <= 1.0f) {
    slopeX = h10 - h00;
    slopeZ = h01 - h00;
    height = h00 + fx * slopeX + fz * slopeZ;
  } else {
    slopeX = h11 - h01;
    slopeZ = h11 - h10;
    height = h11 - (1.0f - fx) * slopeX - (1.0f - fz) * slopeZ;
  }
  if (normal != nullptr) {
    const vec3 n(-slopeX / m_cellSizeX, 1.0f, -slopeZ / m_cellSizeZ);
    *normal = n.Normalized();
  }
  return height - m_minHeight;
}

f32 KWSampledHeightFieldShape::SampleHeight(f32 row, f32 column) const { return Interpolate(row, column, nullptr); }

f32 KWSampledHeightFieldShape::SampleHeightAndNormal(f32 row, f32 column, vec3* normal) const {
  return Interpolate(row, column, normal);
}

s32 KWSampledHeightFieldShape::GetUserFlags() const {
  return m_collision != nullptr ? m_collision->shape->getUserIndex() : 0;
}

void KWSampledHeightFieldShape::SetUserFlags(s32 flags) {
  if (m_collision != nullptr) m_collision->shape->setUserIndex(flags);
}
