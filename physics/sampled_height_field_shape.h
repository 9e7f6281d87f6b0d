// KWSampledHeightFieldShape: a terrain collision shape over a grid of
// unsigned 16-bit height samples, up axis y. A sample s stands for the
// height s / 65535 x the height scale. The grid has gridColumns (along x)
// by gridRows (along z) points spaced by the cell sizes; the shape is
// centred on its body's origin horizontally and on the middle of its
// height range vertically. The samples may cover fewer points than the
// grid (a tile's samples leave out the shared row and column its +x and +z
// neighbours would give): points beyond them repeat the last sample of
// their row or column.
//
// Each grid cell is split into two triangles along the diagonal from its
// (+x, 0) corner to its (0, +z) corner; height sampling interpolates over
// the same triangles the collision uses.
//
// Ownership: the shape owns the samples handed to it (freed with
// MemFree) and its collision form. Threads: the thread that steps the
// worlds. Failures: Create answers null for a grid under 2 x 2 points, no
// samples or non-positive cell sizes.
#pragma once

#include "core/math/vector.h"
#include "core/memory/memory.h"
#include "core/types.h"

class btCollisionShape;

class KWSampledHeightFieldShape {
public:
  // The user flag every shape built for terrain carries.
  static constexpr s32 kTerrainUserFlag = 0x20000000;

  // Takes `samples` (sampleColumns x sampleRows, row by row along z); the
  // caller keeps them when Create fails.
  static KWSampledHeightFieldShape* Create(u32 gridColumns, u32 gridRows, u16* samples, u32 sampleColumns,
                                           u32 sampleRows, f32 heightScale, f32 minHeight, f32 maxHeight,
                                           f32 cellSizeX, f32 cellSizeZ);
  ~KWSampledHeightFieldShape();
  KWSampledHeightFieldShape(const KWSampledHeightFieldShape&) = delete;
  KWSampledHeightFieldShape& operator=(const KWSampledHeightFieldShape&) = delete;

  // The form the physics library collides with (a body's shape).
  btCollisionShape* GetCollisionShape() const;
  // The samples, or null when the shape has none.
  const u16* GetSamples() const { return m_samples; }

  u32 GetColumns() const { return m_columns; }
  u32 GetRows() const { return m_rows; }
  f32 GetCellSizeX() const { return m_cellSizeX; }
  f32 GetCellSizeZ() const { return m_cellSizeZ; }
  f32 GetMinHeight() const { return m_minHeight; }
  f32 GetMaxHeight() const { return m_maxHeight; }
  f32 GetHeightScale() const { return m_heightScale; }

  // The height of grid point (column, row), clamped into the grid.
  f32 GetPointHeight(s32 column, s32 row) const;
  // The surface height above the minimum height at fractional grid
  // coordinates (row along z, column along x), clamped into the grid;
  // the second form also gives the surface's unit normal.
  f32 SampleHeight(f32 row, f32 column) const;
  f32 SampleHeightAndNormal(f32 row, f32 column, vec3* normal) const;

  // Shapes are allocated with the "PhysicsData" tag.
  static void* operator new(size_t size) noexcept { return MemNew(size, kMEMTAG_PhysicsData); }
  static void operator delete(void* block) { MemDelete(block); }

  // The shapes of the neighbouring tiles this one is stitched to: +x, +z
  // and the +x+z diagonal (null: none). The links name shapes the caller
  // owns; whoever deletes a linked shape clears the links to it first.
  KWSampledHeightFieldShape* GetNeighbourX() const { return m_neighbourX; }
  KWSampledHeightFieldShape* GetNeighbourZ() const { return m_neighbourZ; }
  KWSampledHeightFieldShape* GetDiagonalNeighbour() const { return m_neighbourDiagonal; }
  void SetNeighbourX(KWSampledHeightFieldShape* shape) { m_neighbourX = shape; }
  void SetNeighbourZ(KWSampledHeightFieldShape* shape) { m_neighbourZ = shape; }
  void SetDiagonalNeighbour(KWSampledHeightFieldShape* shape) { m_neighbourDiagonal = shape; }

  // The user flag of the collision form (0 unless set).
  s32 GetUserFlags() const;
  void SetUserFlags(s32 flags);

private:
  KWSampledHeightFieldShape() = default;
  f32 Interpolate(f32 row, f32 column, vec3* normal) const;

  struct Collision;
  Collision* m_collision = nullptr;
  u16* m_samples = nullptr;
  u32 m_sampleColumns = 0;
  u32 m_sampleRows = 0;
  u32 m_columns = 0;
  u32 m_rows = 0;
  f32 m_cellSizeX = 0;
  f32 m_cellSizeZ = 0;
  f32 m_minHeight = 0;
  f32 m_maxHeight = 0;
  f32 m_heightScale = 0;
  KWSampledHeightFieldShape* m_neighbourX = nullptr;
  KWSampledHeightFieldShape* m_neighbourZ = nullptr;
  KWSampledHeightFieldShape* m_neighbourDiagonal = nullptr;
};
