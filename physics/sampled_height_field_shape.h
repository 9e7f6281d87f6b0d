// KWSampledHeightFieldShape: the collision shape of one terrain tile, up
// axis y: a stitched heightfield (physics/shapes/stitched_heightfield_
// shape.h) over the tile's side x side unsigned 16-bit "Htfld" samples. A
// sample s stands for the height s / 65535 x the height scale. The grid has
// side + 1 points each way: its last column and row are read from the
// tile's +x (east) and +z (south) neighbours and the +x+z corner from the
// diagonal one, so neighbouring tiles meet without a crack; a missing
// neighbour's edge repeats the tile's own first column, row or sample.
//
// The library reads 16-bit samples as signed: the shape keeps them less
// 32768 and its height range with them, which moves every height by the
// same amount and so leaves the surface where it is relative to the body
// (the library centres the range on the body). Horizontally the shape is
// centred on its body's origin; its local scaling sets the cell sizes.
//
// Each grid cell is split into two triangles along the diagonal from its
// (+x, 0) corner to its (0, +z) corner; height sampling interpolates over
// the same triangles the collision uses.
//
// Ownership: the shape owns the samples handed to it (freed with MemFree)
// and its collision form. Neighbour links only point: whoever deletes a
// linked shape disconnects it first. Threads: the thread that steps the
// worlds. Failures: Create answers null for stick counts below 2 or no
// samples.
#pragma once

#include "core/math/vector.h"
#include "core/memory/memory.h"
#include "core/types.h"
#include "physics/shapes/stitched_raw_height.h"

class btCollisionShape;
class btStitchedHeightfieldShape;

class KWSampledHeightFieldShape {
public:
  // The user flag every shape built for terrain carries.
  static constexpr s32 kTerrainUserFlag = 0x20000000;
  static constexpr u32 kLoadInPlaceType = 0xB7000048u;

  // Takes `samples`: (stickWidth - 1) x (stickLength - 1) of them, row by
  // row along z; the caller keeps them when Create fails. The heights are
  // those of the unsigned samples.
  static KWSampledHeightFieldShape* Create(u16* samples, u32 stickLength, u32 stickWidth, f32 heightScale,
                                           f32 minHeight, f32 maxHeight);
  // A shape over a stitched heightfield read from a bundle (it takes the
  // shape): no samples, no neighbours, answering no height, triangle or
  // cell until it is given samples. Null for null.
  static KWSampledHeightFieldShape* CreateLoaded(btStitchedHeightfieldShape* stitched);
  ~KWSampledHeightFieldShape();
  // Gives a shape read from a bundle, which stores no heights, the tile's
  // unsigned "Htfld" samples: `count` must be (columns - 1) x (rows - 1),
  // row by row along z. The shape keeps its own copy, less 32768 as Create
  // keeps its samples (the resource's block stays as its other readers
  // know it). False, and nothing changed, for a shape that has samples, a
  // count unlike its grid's, or no memory.
  bool TakeHeightSamples(const u16* samples, u64 count);
  // True while the shape has samples to answer from.
  bool HasSamples() const { return m_samples != nullptr; }
  KWSampledHeightFieldShape(const KWSampledHeightFieldShape&) = delete;
  KWSampledHeightFieldShape& operator=(const KWSampledHeightFieldShape&) = delete;

  // The form the physics library collides with (a body's shape).
  btCollisionShape* GetCollisionShape() const;
  btStitchedHeightfieldShape* GetStitchedShape() const { return m_stitched; }

  // Grid points along x (columns) and z (rows), the stitched ones included.
  u32 GetColumns() const { return m_columns; }
  u32 GetRows() const { return m_rows; }
  // The cell sizes: the local scaling along x and z (1 until set).
  void SetCellSize(f32 cellSizeX, f32 cellSizeZ);
  f32 GetCellSizeX() const;
  f32 GetCellSizeZ() const;
  f32 GetMinHeight() const { return m_minHeight; }
  f32 GetMaxHeight() const { return m_maxHeight; }
  f32 GetHeightScale() const { return m_heightScale; }

  // The stitched raw height of grid point (column, row) (signed samples
  // plus their stitch entries) and the height of one raw unit.
  u32 GetRawHeight(s32 column, s32 row) const;
  f32 GetRawHeightScale() const;

  // The height of grid point (column, row), clamped into the grid.
  f32 GetPointHeight(s32 column, s32 row) const;
  // The interpolated height inside cell (column, row) at (fx, fz) in [0, 1]
  // in the library's vertical frame (raw heights, stored less 32768); the
  // cell is a unit square for the normal. Past fx + fz = 1 the far triangle
  // answers. Inline: terrain code asks per point in tight loops.
  f32 GetHeight(s32 row, s32 column, f32 fx, f32 fz) const {
    f32 px = 0;
    f32 pz = 0;
    return CellHeight(row, column, fx, fz, &px, &pz);
  }
  f32 GetHeightAndNormal(s32 row, s32 column, f32 fx, f32 fz, vec3& normal) const;
  // The surface height above the minimum height at fractional grid
  // coordinates (row along z, column along x), clamped into the grid;
  // the second form also gives the surface's unit normal with the cell sizes.
  f32 SampleHeight(f32 row, f32 column) const;
  f32 SampleHeightAndNormal(f32 row, f32 column, vec3* normal) const;
  // Cell summaries: the mean of the four corner heights (above the samples'
  // zero, times the local scaling y) and the up component of the steeper
  // triangle's normal. Cells past the grid answer 0 and 1.
  f32 GetCellAverageHeight(s32 column, s32 row) const;
  f32 GetCellSlopeCosine(s32 column, s32 row) const;

  // Shapes are allocated with the "PhysicsData" tag.
  static void* operator new(size_t size) noexcept { return MemNew(size, kMEMTAG_PhysicsData); }
  static void operator delete(void* block) { MemDelete(block); }

  // The neighbouring tiles' shapes this one is stitched to: east (+x),
  // south (+z) and south-east (null: none). Connecting recomputes the edge;
  // disconnecting keeps its last heights.
  KWSampledHeightFieldShape* GetEastNeighbor() const;
  KWSampledHeightFieldShape* GetSouthNeighbor() const;
  KWSampledHeightFieldShape* GetSouthEastNeighbor() const;
  void SetEastNeighbor(KWSampledHeightFieldShape* shape);
  void SetSouthNeighbor(KWSampledHeightFieldShape* shape);
  void SetSouthEastNeighbor(KWSampledHeightFieldShape* shape);

  // The user flag of the collision form (0 unless set).
  s32 GetUserFlags() const;
  void SetUserFlags(s32 flags);

private:
  KWSampledHeightFieldShape() = default;
  // Hands the signed samples to the stitched shape and reads what the
  // height queries need back from it.
  void AdoptSignedSamples(s16* stored);
  // Corner heights of a cell and its two slopes, as GetHeight reads them.
  // Cells of the tile's own samples read them straight; cells on the
  // stitched column or row, and past the grid, through the stitch table.
  // Nothing here calls out of line, so a caller's loop keeps its floats in
  // registers.
  f32 CellHeight(s32 row, s32 column, f32 fx, f32 fz, f32* slopeX, f32* slopeZ) const {
    s32 raw[4];
    if ((u32(column) >= m_interiorColumns) | (u32(row) >= m_interiorRows)) [[unlikely]] {
      if (m_samples == nullptr || m_stitchTable == nullptr) {
        // No samples: every raw height is 0.
        *slopeX = *slopeZ = 0;
        return 0;
      }
      const s32 w = s32(m_columns - 1), l = s32(m_rows - 1);
      raw[0] = s32(StitchedRawHeight(m_samples, m_stitchTable, w, l, column, row));
      raw[1] = s32(StitchedRawHeight(m_samples, m_stitchTable, w, l, column + 1, row));
      raw[2] = s32(StitchedRawHeight(m_samples, m_stitchTable, w, l, column, row + 1));
      raw[3] = s32(StitchedRawHeight(m_samples, m_stitchTable, w, l, column + 1, row + 1));
    } else {
      // The interior entry of the stitch table is 0 and never written.
      const u32 width = m_interiorColumns + 1;
      const s16* at = m_samples + u64(u32(row)) * width + u32(column);
      raw[0] = at[0];
      raw[1] = at[1];
      raw[2] = at[width];
      raw[3] = at[width + 1];
    }
    const f32 a = f32(raw[0]) * m_rawScale;
    const f32 b = f32(raw[1]) * m_rawScale;
    const f32 c = f32(raw[2]) * m_rawScale;
    const f32 d = f32(raw[3]) * m_rawScale;
    if (fx + fz > 1.0f) {
      *slopeX = d - c;
      *slopeZ = d - b;
      return b + (fx - 1.0f) * *slopeX + fz * *slopeZ;
    }
    *slopeX = b - a;
    *slopeZ = c - a;
    return a + fx * *slopeX + fz * *slopeZ;
  }
  f32 Interpolate(f32 row, f32 column, vec3* normal) const;

  btStitchedHeightfieldShape* m_stitched = nullptr;
  s16* m_samples = nullptr;
  u32 m_columns = 0;
  u32 m_rows = 0;
  f32 m_minHeight = 0;
  f32 m_maxHeight = 0;
  f32 m_heightScale = 0;
  // Set with the samples (Create, TakeHeightSamples): the stitched shape's
  // stitch table (sized once, at its construction), its raw height scale,
  // and the columns and rows of cells whose four corners are the tile's own
  // samples (0 until then, so that no cell is read as interior).
  const u32* m_stitchTable = nullptr;
  f32 m_rawScale = 0;
  u32 m_interiorColumns = 0;
  u32 m_interiorRows = 0;
};
