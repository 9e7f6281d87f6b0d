// btStitchedHeightfieldShape: the physics library's heightfield over one
// terrain tile's signed 16-bit samples whose last column and last row
// belong to the east and south neighbours. The tile stores only its own
// W x L samples; the stitched column, row and corner are read from its own
// first column, first row and first sample plus a table of deltas that is
// filled when a neighbour is connected, so the edge meets the neighbour's
// first column, row or sample exactly and, with no neighbour, repeats the
// tile's own.
//
// The library object is built with the unreduced stick counts (W + 1,
// L + 1), so its own triangle and ray walks reach the stitched column and
// row; every height it asks for goes through getRawHeightFieldValue.
//
// Ownership: the shape borrows its samples (KWSampledHeightFieldShape owns
// them) and, when told to, its neighbours (deleted with it). Links to
// neighbours are plain pointers: whoever deletes a linked shape clears the
// links to it first. Threads: the thread that steps the worlds. Failures:
// IsValidSize refuses stick counts below 2 (no samples to read); a shape
// without samples answers 0 for every raw height and has no triangles.
//
// Included by the physics library's own sources only (it pulls in Bullet).
#pragma once

#include <BulletCollision/CollisionShapes/btHeightfieldTerrainShape.h>
#include <LinearMath/btAlignedObjectArray.h>

#include "core/types.h"

class btStitchedHeightfieldShape : public btHeightfieldTerrainShape {
public:
  // The library's terrain shape type: rays and contacts take its paths.
  static constexpr int kShapeType = 24;
  static constexpr u32 kLoadInPlaceType = 0xB7000047u;

  // m_uStitchState bits.
  static constexpr u32 kStitchConstructed = 0x1;
  static constexpr u32 kStitchEastLocked = 0x2;
  static constexpr u32 kStitchSouthEastLocked = 0x4;
  static constexpr u32 kStitchSouthLocked = 0x8;
  static constexpr u32 kStitchOwnsEast = 0x10;
  static constexpr u32 kStitchOwnsSouthEast = 0x20;
  static constexpr u32 kStitchOwnsSouth = 0x40;

  // Stick counts the constructor accepts: at least one sample each way.
  static bool IsValidSize(int stickWidth, int stickLength) {
    return stickWidth >= 2 && stickLength >= 2 && s64(stickWidth) * s64(stickLength) <= 0x10000000;
  }

  // `samples` holds (stickWidth - 1) x (stickLength - 1) signed 16-bit
  // samples, row after row (may be null: no heights yet). The caller checks
  // IsValidSize first.
  btStitchedHeightfieldShape(int stickWidth, int stickLength, const void* samples, float heightScale,
                             float minHeight, float maxHeight, int upAxis, PHY_ScalarType dataType,
                             bool flipQuadEdges);
  ~btStitchedHeightfieldShape() override;

  const char* getName() const override { return "STITCHEDHEIGHTFIELD"; }

  // Connect (or, with null, disconnect) a neighbour and recompute that
  // edge's deltas; a locked edge or the current neighbour is left alone.
  // Disconnecting keeps the deltas it had.
  void SetEastNeighbor(btStitchedHeightfieldShape* neighbour, bool owns);
  void SetSouthNeighbor(btStitchedHeightfieldShape* neighbour, bool owns);
  void SetSouthEastNeighbor(btStitchedHeightfieldShape* neighbour, bool owns);

  btStitchedHeightfieldShape* GetEastNeighbor() const { return m_pEastNeighbor; }
  btStitchedHeightfieldShape* GetSouthNeighbor() const { return m_pSouthNeighbor; }
  btStitchedHeightfieldShape* GetSouthEastNeighbor() const { return m_pSouthEastNeighbor; }

  // The raw height at grid point (x, y), 0 <= x <= W, 0 <= y <= L: the
  // sign-extended sample plus its stitch entry, a wrapping 32-bit sum.
  u32 GetRawHeight(int x, int y) const;
  float GetRawHeightScale() const { return m_rawHeightScale; }

  // The samples (null: none) and their grid: W columns by L rows.
  const s16* GetSamples() const { return static_cast<const s16*>(m_heightfieldDataUnknown); }
  // Without samples the library's walks see no cell at all, so rays and
  // contacts find nothing rather than a flat floor.
  void SetSamples(const s16* samples);
  int GetSampleWidth() const { return m_sampleWidth; }
  int GetSampleLength() const { return m_sampleLength; }

  // Puts back the stitch tables (W + L + 2 entries each), the state and
  // the raw height scale a bundle stored, for a shape built without
  // neighbours. The ownership bits are dropped: no neighbour is linked.
  void RestoreStored(const float* scaled, const u32* raw, u32 state, float rawHeightScale);

  u32 GetStitchState() const { return m_uStitchState; }
  const btAlignedObjectArray<unsigned int>& GetStitchOffsets() const { return m_auStitchOffsets; }
  const btAlignedObjectArray<float>& GetScaledStitchOffsets() const { return m_afStitchOffsets; }
  float GetMinHeight() const { return m_minHeight; }
  float GetMaxHeight() const { return m_maxHeight; }
  float GetHeightScale() const { return m_heightScale; }
  // The library's unscaled vertical origin (the middle of the range).
  float GetLocalOriginY() const { return m_localOrigin.getY(); }

protected:
  btScalar getRawHeightFieldValue(int x, int y) const override;

private:
  btAlignedObjectArray<float> m_afStitchOffsets;
  btAlignedObjectArray<unsigned int> m_auStitchOffsets;
  btStitchedHeightfieldShape* m_pEastNeighbor = nullptr;
  btStitchedHeightfieldShape* m_pSouthNeighbor = nullptr;
  btStitchedHeightfieldShape* m_pSouthEastNeighbor = nullptr;
  u32 m_uStitchState = 0;
  float m_rawHeightScale = 0;
  // W and L: the library keeps the unreduced counts for its walks.
  int m_sampleWidth = 0;
  int m_sampleLength = 0;
};
