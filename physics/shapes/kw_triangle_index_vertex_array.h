// KWTriangleIndexVertexArray: the library's indexed triangle mesh with one
// 32-bit word per sub-part, of the form of a shape's user word (bits 16-23
// the PhysicalMaterialType of that sub-part's triangles); hits on a mesh
// report the word of the sub-part they struck.
//
// Ownership: the array does not own the vertex and index memory it points
// at (a mesh copy marked owned has it freed by ReleaseShape). Threads: as
// the library's. Failures: the word of a sub-part that does not exist is 0.
#pragma once

#include <BulletCollision/CollisionShapes/btTriangleIndexVertexArray.h>

#include "core/types.h"

class KWTriangleIndexVertexArray : public btTriangleIndexVertexArray {
public:
  void AddIndexedMeshWithWord(const btIndexedMesh& mesh, PHY_ScalarType indexType, u32 word) {
    addIndexedMesh(mesh, indexType);
    m_subPartWords.push_back(int(word));
  }
  u32 GetSubPartWord(int subPart) const {
    if (subPart < 0 || subPart >= m_subPartWords.size()) return 0;
    return u32(m_subPartWords[subPart]);
  }

private:
  btAlignedObjectArray<int> m_subPartWords;
};
