/*
 * Presents one terrain tile to the library as a grid one column and one row larger than its
 * samples. Connecting a neighbour writes that edge's deltas into two parallel tables, wrapping
 * integers and scaled floats. Every height read adds an integer entry to one of the tile's own
 * samples, and the library's walks get that sum scaled. Links, locks and ownership share one state
 * word, which the setters and the destructor consult.
 */
#include "physics/shapes/stitched_heightfield_shape.h"

#include <cstring>

#include "physics/shapes/stitched_raw_height.h"

btStitchedHeightfieldShape::btStitchedHeightfieldShape(int stickWidth, int stickLength, const void* samples,
                                                       float heightScale, float minHeight, float maxHeight,
                                                       int upAxis, PHY_ScalarType dataType, bool flipQuadEdges)
    : btHeightfieldTerrainShape(stickWidth, stickLength, samples, heightScale, minHeight, maxHeight, upAxis, dataType,
                                flipQuadEdges) {
  m_sampleWidth = stickWidth - 1;
  m_sampleLength = stickLength - 1;
  m_uStitchState = kStitchConstructed;
  // The height of one raw unit: the scale over 65535, as the 16.16 product
  // scale x 0x10001 / 2^32 gives it.
  m_rawHeightScale = float(double(heightScale) * 65537.0 / 4294967296.0);
  // One shared entry for the tile's own samples, L for the east edge, W for the south edge and one
  // for the corner. With W = 4 and L = 3 that makes 9: entry 0, 1 to 3, 4 to 7, and 8.
  const int entries = m_sampleWidth + m_sampleLength + 2;
  m_auStitchOffsets.resize(entries, 0u);
  m_afStitchOffsets.resize(entries, 0.0f);
  SetSamples(static_cast<const s16*>(samples));
  // The library's own ray walk floors the local origin's horizontal
  // coordinates into cells, so the origin stays where the library put it
  // (the half-cell shift older builds used to round their triangle range
  // would send its rays half a cell astray); its triangle walk pads the
  // range by a cell either way.
}

btStitchedHeightfieldShape::~btStitchedHeightfieldShape() {
  if ((m_uStitchState & kStitchOwnsEast) != 0) delete m_pEastNeighbor;
  if ((m_uStitchState & kStitchOwnsSouth) != 0) delete m_pSouthNeighbor;
  if ((m_uStitchState & kStitchOwnsSouthEast) != 0) delete m_pSouthEastNeighbor;
}

void btStitchedHeightfieldShape::SetSamples(const s16* samples) {
  // The stitch tables are not touched here: they hold the deltas worked out when a neighbour was
  // connected. A stick count of 1 leaves zero cells in that direction.
  m_heightfieldDataUnknown = samples;
  m_heightStickWidth = samples != nullptr ? m_sampleWidth + 1 : 1;
  m_heightStickLength = samples != nullptr ? m_sampleLength + 1 : 1;
}

u32 btStitchedHeightfieldShape::GetRawHeight(int x, int y) const {
  const s16* s = GetSamples();
  if (s == nullptr) return 0;
  return StitchedRawHeight(s, &m_auStitchOffsets[0], m_sampleWidth, m_sampleLength, x, y);
}

btScalar btStitchedHeightfieldShape::getRawHeightFieldValue(int x, int y) const {
  // The cast back to signed matters for heights below zero: a raw sum of 0xFFFFFFFF has to scale
  // as -1, not as 4294967295.
  return btScalar(s32(GetRawHeight(x, y))) * m_rawHeightScale;
}

void btStitchedHeightfieldShape::SetEastNeighbor(btStitchedHeightfieldShape* neighbour, bool owns) {
  if ((m_uStitchState & kStitchEastLocked) != 0 || neighbour == m_pEastNeighbor) return;
  m_pEastNeighbor = neighbour;
  if (neighbour != nullptr) {
    for (int y = 0; y < m_sampleLength; ++y) {
      // The subtraction may wrap and the later addition wraps back. With 100 here and 40 next door
      // the entry is 0xFFFFFFC4, and 100 plus that gives 40 again. A neighbour without samples
      // reads as 0, which brings the edge down to 0.
      m_auStitchOffsets[1 + y] = neighbour->GetRawHeight(0, y) - GetRawHeight(0, y);
      m_afStitchOffsets[1 + y] = neighbour->getRawHeightFieldValue(0, y) - getRawHeightFieldValue(0, y);
    }
  }
  // Passing null clears the ownership bit whatever owns says, so the destructor has nothing to
  // delete for this edge.
  m_uStitchState = neighbour != nullptr && owns ? m_uStitchState | kStitchOwnsEast : m_uStitchState & ~kStitchOwnsEast;
}

void btStitchedHeightfieldShape::SetSouthNeighbor(btStitchedHeightfieldShape* neighbour, bool owns) {
  if ((m_uStitchState & kStitchSouthLocked) != 0 || neighbour == m_pSouthNeighbor) return;
  m_pSouthNeighbor = neighbour;
  if (neighbour != nullptr) {
    // South entries start after entry 0 and the L east entries, as StitchedRawHeight expects.
    const int base = m_sampleLength + 1;
    for (int x = 0; x < m_sampleWidth; ++x) {
      m_auStitchOffsets[base + x] = neighbour->GetRawHeight(x, 0) - GetRawHeight(x, 0);
      m_afStitchOffsets[base + x] = neighbour->getRawHeightFieldValue(x, 0) - getRawHeightFieldValue(x, 0);
    }
  }
  m_uStitchState =
      neighbour != nullptr && owns ? m_uStitchState | kStitchOwnsSouth : m_uStitchState & ~kStitchOwnsSouth;
}

void btStitchedHeightfieldShape::SetSouthEastNeighbor(btStitchedHeightfieldShape* neighbour, bool owns) {
  if ((m_uStitchState & kStitchSouthEastLocked) != 0 || neighbour == m_pSouthEastNeighbor) return;
  m_pSouthEastNeighbor = neighbour;
  if (neighbour != nullptr) {
    // The corner is the last entry of the table, index W + L + 1.
    const int corner = m_sampleLength + m_sampleWidth + 1;
    m_auStitchOffsets[corner] = neighbour->GetRawHeight(0, 0) - GetRawHeight(0, 0);
    m_afStitchOffsets[corner] = neighbour->getRawHeightFieldValue(0, 0) - getRawHeightFieldValue(0, 0);
  }
  m_uStitchState =
      neighbour != nullptr && owns ? m_uStitchState | kStitchOwnsSouthEast : m_uStitchState & ~kStitchOwnsSouthEast;
}

void btStitchedHeightfieldShape::RestoreStored(const float* scaled, const u32* raw, u32 state, float rawHeightScale) {
  // The loop runs over this shape's own table size, so both inputs must hold at least W + L + 2
  // entries.
  for (int i = 0; i < m_auStitchOffsets.size(); ++i) {
    std::memcpy(&m_afStitchOffsets[i], scaled + i, sizeof(float));
    std::memcpy(&m_auStitchOffsets[i], raw + i, sizeof(u32));
  }
  // Lock bits survive the mask, so an edge stored as locked refuses a later connect and keeps its
  // restored deltas.
  m_uStitchState = state & ~(kStitchOwnsEast | kStitchOwnsSouth | kStitchOwnsSouthEast);
  m_rawHeightScale = rawHeightScale;
}
