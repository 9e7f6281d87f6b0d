/*
 * Checks the helpers for collision shapes: walking and marking a shape tree, the user word each
 * shape carries, scaled copies, and the word a hit reports. The word lives in the shape's user
 * index and holds flags as well as a material in its upper half, so most tests follow what happens
 * to it. Copies are released with ReleaseShape, while the sources stay on the stack and must come
 * through unchanged.
 */
#include "physics/shapes/collision_shapes.h"

#include <BulletCollision/CollisionShapes/btBvhTriangleMeshShape.h>
#include <BulletCollision/CollisionShapes/btConvexPointCloudShape.h>
#include <BulletCollision/CollisionShapes/btHeightfieldTerrainShape.h>
#include <BulletCollision/CollisionShapes/btTriangleShape.h>
#include <btBulletDynamicsCommon.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "physics/shapes/kw_triangle_index_vertex_array.h"

namespace {

std::vector<std::string> g_visits;

// The user pointer is a text tag put before the shape's user index, so one log shows which
// callback ran on which shape.
void NoteVisit(btCollisionShape* shape, void* user) {
  g_visits.push_back(std::string(static_cast<const char*>(user)) + std::to_string(shape->getUserIndex()));
}

// A two-triangle quad at y = 0 whose sub-part carries `word`; the arrays
// live in the fixture.
struct QuadMesh {
  // The fourth float of each vertex is padding. Its 9 shows whether scaling touched more than x, y
  // and z.
  float vertices[4][4] = {{0, 0, 0, 9}, {1, 0, 0, 9}, {1, 0, 1, 9}, {0, 0, 1, 9}};
  int indices[6] = {0, 1, 2, 0, 2, 3};
  KWTriangleIndexVertexArray array;
  btBvhTriangleMeshShape* shape = nullptr;
  explicit QuadMesh(u32 word, PHY_ScalarType vertexType = PHY_FLOAT, int stride = 16) {
    btIndexedMesh mesh;
    mesh.m_numTriangles = 2;
    mesh.m_triangleIndexBase = reinterpret_cast<const unsigned char*>(indices);
    mesh.m_triangleIndexStride = 3 * sizeof(int);
    mesh.m_numVertices = 4;
    mesh.m_vertexBase = reinterpret_cast<const unsigned char*>(vertices);
    mesh.m_vertexStride = stride;
    mesh.m_vertexType = vertexType;
    array.AddIndexedMeshWithWord(mesh, PHY_INTEGER, word);
    // Building the tree reads the vertices, so it is done only when they are floats and a stride
    // holds at least three of them.
    if (vertexType == PHY_FLOAT && stride >= 12) shape = new btBvhTriangleMeshShape(&array, true, true);
  }
  // The shape is deleted before the members are destroyed, so the array it refers to outlives it.
  ~QuadMesh() { delete shape; }
};

}  // namespace

TEST(CollisionShapes, TheWalkPostVisitsChildrenBeforeTheirParentAndMarksEveryShape) {
  auto* compound = static_cast<btCompoundShape*>(AdoptNewShape(new btCompoundShape()));
  btTransform identity;
  identity.setIdentity();
  auto* inner = static_cast<btCompoundShape*>(AdoptNewShape(new btCompoundShape()));
  inner->addChildShape(identity, AdoptNewShape(new btSphereShape(1)));
  compound->addChildShape(identity, AdoptNewShape(new btBoxShape(btVector3(1, 1, 1))));
  compound->addChildShape(identity, inner);
  SetShapeUserWord(compound, 1);
  SetShapeUserWord(compound->getChildShape(0), 2);
  SetShapeUserWord(inner, 3);
  SetShapeUserWord(inner->getChildShape(0), 4);
  g_visits.clear();
  VisitCollisionShapeTree(compound, &NoteVisit, &NoteVisit, const_cast<char*>("v"));
  // Each shape is logged once going down and once coming back up. Leaves therefore appear twice in
  // a row, and v3 encloses its child v4.
  EXPECT_EQ(g_visits, std::vector<std::string>({"v1", "v2", "v2", "v3", "v4", "v4", "v3", "v1"}));
  // The tag is null too, which is fine only because no callback runs for a null tree.
  VisitCollisionShapeTree(nullptr, &NoteVisit, &NoteVisit, nullptr);

  MarkShapeTree(compound, 0x00050000u);
  // Marking adds bits to every word and keeps those already there: 4 combined with 0x00050000 is
  // 0x00050004.
  EXPECT_EQ(GetShapeUserWord(inner->getChildShape(0)), 0x00050004u);
  EXPECT_EQ(ShapeWordMaterial(GetShapeUserWord(compound)), 5u);
  ReleaseShape(compound);  // the sanitizer sees every shape go
}

TEST(CollisionShapes, ANewShapeOfTheGameStartsWithWordZeroReadAsUnsigned) {
  btSphereShape fromLibrary(1);
  // The library starts the user index at -1, which reads as all bits set when taken as unsigned.
  EXPECT_EQ(GetShapeUserWord(&fromLibrary), 0xffffffffu);
  EXPECT_EQ(GetShapeUserWord(AdoptNewShape(&fromLibrary)), 0u);
  // The top bit is set, so the stored signed index is negative; the word must still come back
  // unchanged.
  SetShapeUserWord(&fromLibrary, 0xa0ff0000u);
  EXPECT_EQ(GetShapeUserWord(&fromLibrary), 0xa0ff0000u);
}

TEST(CollisionShapes, ScaledCopiesOfConvexShapesFollowTheirKindsRules) {
  const u32 word = 0x00030000u;
  btBoxShape box(btVector3(1, 2, 3));
  box.setMargin(0.1f);
  btCylinderShape cylinder(btVector3(1, 2, 1));
  cylinder.setMargin(0.2f);
  btCapsuleShapeX capsuleX(0.5f, 4);  // radius 0.5, cylinder 4 along X
  btSphereShape sphere(1.5f);
  btTriangleShape triangle(btVector3(1, 0, 0), btVector3(0, 1, 0), btVector3(0, 0, 1));
  const btVector3 points[3] = {btVector3(1, 0, 0), btVector3(0, 1, 0), btVector3(0, 0, 1)};
  btConvexHullShape hull(&points[0].x(), 3, sizeof(btVector3));
  btConvexPointCloudShape cloud(const_cast<btVector3*>(points), 3, btVector3(1, 1, 1));
  // A word other than 0 lets the checks below tell a copied word from the one a new shape starts
  // with.
  for (btCollisionShape* source : std::initializer_list<btCollisionShape*>{&box, &cylinder, &capsuleX, &sphere,
                                                                           &triangle, &hull, &cloud})
    SetShapeUserWord(source, word);

  btCollisionShape* copy = CopyShapeScaled(&box, 2);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->getShapeType(), kSHAPE_Box);
  // The outer half extents are the source's inner ones scaled.
  const btVector3 boxHalf = static_cast<btBoxShape*>(copy)->getHalfExtentsWithMargin();
  // The inner half extents are the outer ones less the margin: 1 - 0.1 = 0.9 along x, so the
  // copy's outer half extent is 1.8 and not 2.
  const btVector3 sourceHalf = box.getImplicitShapeDimensions();
  EXPECT_FLOAT_EQ(boxHalf.x(), sourceHalf.x() * 2);
  EXPECT_FLOAT_EQ(boxHalf.z(), sourceHalf.z() * 2);
  EXPECT_FLOAT_EQ(copy->getMargin(), 0.1f) << "the margin is not scaled";
  EXPECT_EQ(GetShapeUserWord(copy), word);
  ReleaseShape(copy);

  copy = CopyShapeScaled(&cylinder, 3);
  ASSERT_NE(copy, nullptr);
  EXPECT_FLOAT_EQ(static_cast<btCylinderShape*>(copy)->getHalfExtentsWithMargin().y(),
                  cylinder.getImplicitShapeDimensions().y() * 3);
  EXPECT_FLOAT_EQ(copy->getMargin(), 0.2f);
  ReleaseShape(copy);

  copy = CopyShapeScaled(&capsuleX, 2);
  ASSERT_NE(copy, nullptr);
  auto* capsule = static_cast<btCapsuleShape*>(copy);
  EXPECT_EQ(capsule->getUpAxis(), 1) << "any capsule becomes a Y capsule";
  // The source has a radius of 0.5 and a half height of 4 / 2 = 2, and both double.
  EXPECT_FLOAT_EQ(capsule->getRadius(), 1.0f);
  EXPECT_FLOAT_EQ(capsule->getHalfHeight(), 4.0f);
  EXPECT_EQ(GetShapeUserWord(copy), word);
  ReleaseShape(copy);

  copy = CopyShapeScaled(&sphere, 2);
  ASSERT_NE(copy, nullptr);
  EXPECT_FLOAT_EQ(static_cast<btSphereShape*>(copy)->getRadius(), 3.0f);
  ReleaseShape(copy);

  copy = CopyShapeScaled(&triangle, 2);
  ASSERT_NE(copy, nullptr);
  EXPECT_FLOAT_EQ(static_cast<btTriangleShape*>(copy)->m_vertices1[2].z(), 2.0f);
  EXPECT_EQ(GetShapeUserWord(copy), word);
  ReleaseShape(copy);

  copy = CopyShapeScaled(&hull, 2);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(static_cast<btConvexHullShape*>(copy)->getNumPoints(), 3);
  // The points keep their original values and the factor is applied when they are read, unlike a
  // triangle, whose vertices are multiplied.
  EXPECT_FLOAT_EQ(copy->getLocalScaling().y(), 2.0f) << "hulls scale through local scaling";
  ReleaseShape(copy);

  copy = CopyShapeScaled(&cloud, 2);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(static_cast<btConvexPointCloudShape*>(copy)->getUnscaledPoints(), points) << "the points are copied";
  EXPECT_FLOAT_EQ(copy->getLocalScaling().x(), 2.0f);
  EXPECT_EQ(GetShapeUserWord(copy), word);
  MarkShapeTree(copy, kShapeOwnedFlag);  // the caller's mark frees the copied points
  ReleaseShape(copy);
}

TEST(CollisionShapes, ACompoundCopyScalesChildOriginsKeepsRotationsAndStartsWithWordZero) {
  btCompoundShape compound;
  SetShapeUserWord(&compound, 0x00070000u);
  btBoxShape a(btVector3(1, 1, 1));
  btBoxShape b(btVector3(0.5f, 2, 0.5f));
  btTransform left;
  left.setIdentity();
  left.setOrigin(btVector3(-1, 0, 0));
  btTransform right(btQuaternion(btVector3(0, 1, 0), 0.5f), btVector3(2, 1, 0));
  compound.addChildShape(left, &a);
  compound.addChildShape(right, &b);
  // The field has no sample data. Adding it to the compound needs only its box, which comes from
  // the sizes given here.
  btHeightfieldTerrainShape ground(2, 2, nullptr, 1, 0, 1, 1, PHY_FLOAT, false);
  compound.addChildShape(left, &ground);

  btCollisionShape* copy = CopyShapeScaled(&compound, 2);
  ASSERT_NE(copy, nullptr);
  auto* scaled = static_cast<btCompoundShape*>(copy);
  // Unlike a convex copy, a compound copy does not take over its source's word.
  EXPECT_EQ(GetShapeUserWord(copy), 0u);
  // A child that cannot be copied is left out and the rest is kept. The field was added last, so
  // the indices of the two boxes stay the same.
  ASSERT_EQ(scaled->getNumChildShapes(), 2) << "the heightfield has no copy";
  ASSERT_NE(scaled->getDynamicAabbTree(), nullptr);
  // The origin (2, 1, 0) doubles to (4, 2, 0), while the rotation of 0.5 radians stays as it is.
  EXPECT_FLOAT_EQ(scaled->getChildTransform(1).getOrigin().x(), 4.0f);
  EXPECT_FLOAT_EQ(scaled->getChildTransform(1).getOrigin().y(), 2.0f);
  EXPECT_FLOAT_EQ(scaled->getChildTransform(1).getRotation().getAngle(), right.getRotation().getAngle());
  EXPECT_FLOAT_EQ(static_cast<btBoxShape*>(scaled->getChildShape(1))->getHalfExtentsWithMargin().y(),
                  b.getImplicitShapeDimensions().y() * 2);
  EXPECT_FLOAT_EQ(scaled->getChildShape(0)->getMargin(), a.getMargin());
  ReleaseShape(copy);
  // On its own, a shape without a copy gives null, as does a null source.
  EXPECT_EQ(CopyShapeScaled(&ground, 2), nullptr);
  EXPECT_EQ(CopyShapeScaled(nullptr, 2), nullptr);
}

TEST(CollisionShapes, AMeshCopyOwnsScaledArraysKeepsSubPartWordsAndReleasesThem) {
  QuadMesh quad(0x00040000u);
  ASSERT_NE(quad.shape, nullptr);
  SetShapeUserWord(quad.shape, 0x00090000u);
  btCollisionShape* copy = CopyShapeScaled(quad.shape, 3);
  ASSERT_NE(copy, nullptr);
  // The owned flag tells ReleaseShape that the scaled arrays belong to this copy and must be freed
  // with it.
  EXPECT_EQ(GetShapeUserWord(copy), kShapeOwnedFlag) << "owned, the source's other bits dropped";
  auto* mesh = static_cast<btBvhTriangleMeshShape*>(copy);
  EXPECT_TRUE(mesh->usesQuantizedAabbCompression());
  const auto* array = static_cast<const KWTriangleIndexVertexArray*>(mesh->getMeshInterface());
  EXPECT_EQ(array->GetSubPartWord(0), 0x00040000u);
  // The stride of 16 bytes is four floats, so 2 * 4 floats lead to vertex 2, which goes from (1,
  // 0, 1) to (3, 0, 3).
  const float* scaledVertex = reinterpret_cast<const float*>(array->getIndexedMeshArray()[0].m_vertexBase) + 2 * 4;
  EXPECT_FLOAT_EQ(scaledVertex[0], 3.0f);
  EXPECT_FLOAT_EQ(scaledVertex[2], 3.0f);
  EXPECT_FLOAT_EQ(scaledVertex[3], 9.0f) << "only the first three floats scale";
  EXPECT_EQ(quad.vertices[2][0], 1.0f) << "the source is untouched";
  // The hit reports the sub-part's word and not the mesh shape's own, which holds only the owned
  // flag here.
  EXPECT_EQ(GetHitShapeWord(copy, 0), 0x00040000u);
  ReleaseShape(copy);  // the sanitizer checks both arrays and the interface go
}

TEST(CollisionShapes, AMeshWhoseVerticesAreNotFloatTriplesGivesNoCopy) {
  struct Case {
    PHY_ScalarType type;
    int stride;
  } cases[] = {{PHY_DOUBLE, 32}, {PHY_FLOAT, 8}, {PHY_SHORT, 16}};
  for (const Case& c : cases) {
    // The mesh is built from valid data first, because its tree needs readable vertices. Only then
    // is the description of its part changed to the type and stride under test.
    QuadMesh quad(0, PHY_FLOAT, 16);
    btIndexedMesh& part = quad.array.getIndexedMeshArray()[0];
    part.m_vertexType = c.type;
    part.m_vertexStride = c.stride;
    // A stride of 8 holds just two floats, so even the right type is refused when a vertex is too
    // short.
    EXPECT_EQ(CopyShapeScaled(quad.shape, 2), nullptr) << c.type << " " << c.stride;
  }
}

TEST(CollisionShapes, AHitReportsAConvexShapesWordOrTheMeshSubPartsWord) {
  btSphereShape sphere(1);
  SetShapeUserWord(&sphere, 0x00060000u);
  EXPECT_EQ(GetHitShapeWord(&sphere, 0), 0x00060000u);
  EXPECT_EQ(ShapeWordMaterial(GetHitShapeWord(&sphere, 0)), 6u);
  QuadMesh quad(0x000b0000u);
  EXPECT_EQ(GetHitShapeWord(quad.shape, 0), 0x000b0000u);
  // The mesh has a single sub-part, so index 7 must answer 0 instead of reading past the list.
  EXPECT_EQ(GetHitShapeWord(quad.shape, 7), 0u) << "no such sub-part";
  btCompoundShape compound;
  EXPECT_EQ(GetHitShapeWord(&compound, 0), 0u) << "a compound answers through its child";
  EXPECT_EQ(GetHitShapeWord(nullptr, 0), 0u);
}
