/*
 * Checks the geometry and resource handling behind a scene graph. The first tests call the mesh
 * builders directly and compare vertex and index counts, corner values and the spacing of ocean
 * rows with numbers worked out by hand. The decal tests then build a placement record and check it
 * as a matrix. The fixture's tests go through a live scene graph, created after the resource table
 * is set up and destroyed before it is torn down, and follow decals being accepted, evicted and
 * aged, and an ocean pinning its texture.
 */
#include "render/scene/resources/scene_meshes.h"

#include <gtest/gtest.h>

#include <cmath>

#include "render/device/texture.h"
#include "render/environment/ocean_data.h"
#include "render/scene/frame/render_snapshot.h"
#include "render/scene/scene_graph.h"
#include "tests/render/scene/scene_resources.h"

TEST(SceneMeshes, TheDebugBoxHasEightVerticesAndTwelveTriangles) {
  Array<DebugShapeVertex> vertices;
  Array<u32> indices;
  BuildDebugBox(vertices, indices);
  // The count is asserted, not just expected, because the lines below index up to vertex 7. The 36
  // indices are 12 triangles of three, two for each of the box's six sides.
  ASSERT_EQ(vertices.Count(), 8u);
  EXPECT_EQ(indices.Count(), 36u);
  EXPECT_EQ(vertices[0].w, 1.0f);
  EXPECT_EQ(vertices[7].w, 0.0f);
  EXPECT_EQ(vertices[5].x, 0.5f);
  EXPECT_EQ(vertices[5].z, -0.5f);
  for (u32 index : indices) EXPECT_LT(index, 8u);
}

TEST(SceneMeshes, TheDebugSphereEnclosesTheHalfUnitSphere) {
  // The radius is larger than 0.5 so that the flat facets, which cut inside the round surface,
  // still clear the half-unit sphere: 0.5 / cos²(11.25°) = 0.5 / 0.961940 = 0.519783.
  EXPECT_NEAR(DebugSphereRadius(), 0.519783f, 1e-6f);
  Array<DebugShapeVertex> vertices;
  Array<u32> indices;
  BuildDebugSphere(vertices, indices);
  // 121 fits two poles and seven rings of 17 vertices. The index sum is a cap of 16 triangles at
  // either pole and six bands of 32 between them, 224 triangles in all.
  ASSERT_EQ(vertices.Count(), 121u);
  EXPECT_EQ(indices.Count(), (16u + 6u * 32u + 16u) * 3u);
  EXPECT_EQ(vertices[0].z, DebugSphereRadius());
  EXPECT_EQ(vertices[120].z, -DebugSphereRadius());
  for (u32 index : indices) EXPECT_LT(index, 121u);
  // Every facet's plane stays at least 0.5 from the centre.
  for (u32 i = 0; i < indices.Count(); i += 3) {
    const DebugShapeVertex& a = vertices[indices[i]];
    const DebugShapeVertex& b = vertices[indices[i + 1]];
    const DebugShapeVertex& c = vertices[indices[i + 2]];
    const vec3 pa(a.x, a.y, a.z), pb(b.x, b.y, b.z), pc(c.x, c.y, c.z);
    // The cross product is left unnormalised. Its length is needed first to spot a facet without
    // area, where dividing by it would give no usable distance.
    const vec3 n = vec3::Cross(pb - pa, pc - pa);
    if (n.Length() < 1e-6f) continue;  // the seam's zero-area facets
    // Dot(n, pa) / |n| is the distance from the origin to the facet's plane. The absolute value
    // makes the winding irrelevant, and 0.4999 leaves room for rounding.
    EXPECT_GE(std::fabs(vec3::Dot(n, pa)) / n.Length(), 0.4999f);
  }
}

TEST(SceneMeshes, TheDecalQuadFacesBackWithTwoColours) {
  DecalQuadVertex vertices[kDecalQuadVertexCount];
  u16 indices[kDecalQuadVertexCount];
  BuildDecalQuad(vertices, indices);
  EXPECT_EQ(vertices[1].position.y, 1.0f);
  EXPECT_EQ(vertices[2].uv[0], 1.0f);
  EXPECT_EQ(vertices[3].normal.z, -1.0f);
  EXPECT_EQ(vertices[0].colours[0], 0xFFFFFFFFu);
  EXPECT_EQ(vertices[0].colours[1], 0xFFFFFF88u);
  EXPECT_EQ(indices[3], 3u);
  // The radius reaches from the quad's centre (0.5, 0.5) to a corner: sqrt(0.25 + 0.25) = 0.7071.
  EXPECT_FLOAT_EQ(kDecalQuadRadius, std::sqrt(0.5f));
}

TEST(SceneMeshes, OceanRowsCrowdTowardsTheNearEdge) {
  struct Case {
    u32 row;
    f32 m;
  };
  // The spacing is far from even: rows 1 to 40 cover about 0.589 of the range, while the 39 steps
  // from row 40 to row 79 cover only about 0.136.
  for (const Case& c : {Case{0, 0.0f}, Case{1, 0.275681f}, Case{40, 0.864461f}, Case{79, 1.0f}})
    EXPECT_NEAR(OceanRowCoordinate(c.row), c.m, 1e-6f) << c.row;
  Array<vec3> vertices;
  Array<u32> indices;
  f32 rows[kOceanGridSize];
  Box3 box;
  BuildOceanGrid(vertices, indices, rows, box);
  // 80 x 80 vertices make 79 x 79 cells, and 6241 cells of two triangles need 37446 indices.
  EXPECT_EQ(vertices.Count(), 6400u);
  EXPECT_EQ(indices.Count(), 37446u);
  EXPECT_EQ(rows[79], 1.0f);
  // Vertices are stored row by row, so 80 * 40 + 79 is the last vertex of row 40. Its x is the far
  // column's 1 and its z is the row coordinate that the builder also hands back in rows.
  EXPECT_EQ(vertices[80 * 40 + 79].x, 1.0f);
  EXPECT_EQ(vertices[80 * 40 + 79].z, rows[40]);
  EXPECT_EQ(box.max.z, 1.0f);
  // Vertex 81 is the second vertex of the second row and 80 the first, so the first cell's two
  // triangles end on its lower two corners.
  EXPECT_EQ(indices[2], 81u);
  EXPECT_EQ(indices[5], 80u);
}

TEST(SceneDecals, ADecalRecordCentresTheQuadOnItsPosition) {
  struct Case {
    vec3 direction;
  };
  for (const Case& c : {Case{{0, 1, 0}}, Case{{1, 0, 0}}, Case{{0, 0, -1}}}) {
    const ProjectedDecal record = SceneGraph::BuildDecalRecord({4, 5, 6}, c.direction, 0.5f, 2.0f, 0.000001f, 2.0f,
                                                               3.0f, 30.0f, RsRef<Material>(), 9);
    // The quad runs from 0 to 1 on both axes, so its middle (0.5, 0.5, 0), not its origin, has to
    // land on the decal's position.
    const vec3 centre = mat4::TransformPoint3(record.placement, {0.5f, 0.5f, 0.0f});
    EXPECT_NEAR(centre.x, 4.0f, 1e-5f);
    EXPECT_NEAR(centre.y, 5.0f, 1e-5f);
    EXPECT_NEAR(centre.z, 6.0f, 1e-5f);
    // The first two rows carry the quad's sides, so their lengths are the two sizes passed in, 2
    // and 3, whatever the direction or angle.
    EXPECT_NEAR(record.placement.Row3(0).Length(), 2.0f, 1e-5f);
    EXPECT_NEAR(record.placement.Row3(1).Length(), 3.0f, 1e-5f);
    // The quad's normal (−Z of the quad) lies along the direction.
    const vec3 normal = vec3::Cross(record.placement.Row3(0), record.placement.Row3(1));
    EXPECT_NEAR(std::fabs(vec3::Dot(normal, c.direction)) / normal.Length(), 1.0f, 1e-5f);
    EXPECT_EQ(record.inverseRange1, 0.5f);
    // A value as small as 0.000001 does not become a reciprocal of a million; the record holds -1
    // instead.
    EXPECT_EQ(record.inverseRange2, -1.0f);
    EXPECT_EQ(record.userValue, 9u);
  }
  // Straight up takes no tilt: only the quarter turn about X and the angle.
  const ProjectedDecal up = SceneGraph::BuildDecalRecord({0, 0, 0}, {0, 1, 0}, 0, 0, 0, 1, 1, 0, RsRef<Material>(), 0);
  // With both sizes 1 and an angle of 0 the placement has no scale or spin, so its upper 3 x 3
  // part can be compared with a bare rotation. The translation row is left out of the comparison.
  mat4 expected = mat4::Identity();
  RotateMatrixX(expected, 90.0f);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(up.placement.m[i][j], expected.m[i][j], 1e-6f);
}

namespace {

// A scene graph over the resource fixture (no graphics manager: the meshes
// are not built, the decals and the ocean are).
class SceneGraphResourceTest : public SceneResourceTest {
protected:
  void SetUp() override {
    SceneResourceTest::SetUp();
    RegisterOceanDataType();
    scene = CreateSceneGraph(0);
    ASSERT_NE(scene, nullptr);
  }
  void TearDown() override {
    // The reverse of SetUp: the graph goes while the base fixture's resources still stand, since
    // it may hold pins on rows of the table.
    DestroySceneGraph();
    SceneResourceTest::TearDown();
  }
  // A loaded material whose diffuse texture is loaded (or only named).
  RsRef<Material> DecalMaterial(bool textureLoaded) {
    Material* material = nullptr;
    const RsRef<Material> ref = AddMaterial(&material);
    material->textures[0] = textureLoaded ? AddObject<Texture>(new Texture()) : AddEmptyRow<Texture>();
    return ref;
  }
  // The placement is the same for all decals added here, so the user value is what tells them
  // apart in the graph's list.
  void AddDecal(RsRef<Material> material, u32 user) {
    scene->AddProjectedDecal(material, {0, 0, 0}, {0, 1, 0}, 0, 1, 1, 1, 1, 0, user);
  }

  SceneGraph* scene = nullptr;
};

}  // namespace

TEST_F(SceneGraphResourceTest, ADecalNeedsItsMaterialAndDiffuseTextureLoaded) {
  // Three ways to be refused: a material row with nothing loaded, a loaded material whose diffuse
  // texture is not, and an empty reference. The user values 1 to 3 must not turn up later.
  AddDecal(AddEmptyRow<Material>(), 1);
  AddDecal(DecalMaterial(false), 2);
  AddDecal(RsRef<Material>(), 3);
  EXPECT_EQ(scene->GetDecals().Count(), 0u);
  AddDecal(DecalMaterial(true), 4);
  ASSERT_EQ(scene->GetDecals().Count(), 1u);
  EXPECT_EQ(scene->GetDecals()[0]->userValue, 4u);
}

TEST_F(SceneGraphResourceTest, The257thDecalEvictsTheOldest) {
  const RsRef<Material> material = DecalMaterial(true);
  // User values run from 0 to 256. The list holds 256 decals, oldest first, so value 0 is dropped,
  // value 1 moves to the front and value 256 ends at index 255.
  for (u32 i = 0; i < 257; ++i) AddDecal(material, i);
  ASSERT_EQ(scene->GetDecals().Count(), 256u);
  EXPECT_EQ(scene->GetDecals()[0]->userValue, 1u);
  EXPECT_EQ(scene->GetDecals()[255]->userValue, 256u);
}

TEST_F(SceneGraphResourceTest, AnEffectsDecalCarriesItsFadesAndAlphaAndLeavesAfterItsLifetime) {
  const RsRef<Material> material = DecalMaterial(true);
  EXPECT_FALSE(scene->AddDecal(DecalMaterial(false), {0, 0, 0}, {0, 1, 0}, 2.0f, 0.5f, 0.25f, {1, 1}, 0, 1));
  ASSERT_TRUE(scene->AddDecal(material, {0, 0, 0}, {0, 1, 0}, 2.0f, 0.5f, 0.25f, {1, 2}, 0, 0.75f));
  ASSERT_TRUE(scene->AddDecal(material, {0, 0, 0}, {0, 1, 0}, 0.0f, 0.0f, 0.0f, {1, 1}, 0, 1.0f));
  SceneDecal entry = SceneGraph::DecalEntry(*scene->GetDecals()[0]);
  EXPECT_EQ(entry.lifetime, 2.0f);
  // The rates are reciprocals of the times: 1 / 0.5 = 2 and 1 / 0.25 = 4.
  EXPECT_EQ(entry.fadeIn, 2.0f) << "fade times become rates";
  EXPECT_EQ(entry.fadeOut, 4.0f);
  EXPECT_EQ(entry.intensity, 0.75f);
  EXPECT_EQ(entry.age, 0.0f);
  // Half-way through its fade-in, times the alpha.
  scene->AgeDecals(0.25f);
  entry = SceneGraph::DecalEntry(*scene->GetDecals()[0]);
  // Age 0.25 times the rate 2 is 0.5, and 0.5 x 0.75 = 0.375.
  EXPECT_FLOAT_EQ(DecalAlpha(entry.lifetime, entry.fadeIn, entry.fadeOut, entry.age, entry.intensity), 0.375f);
  // The age is now exactly 0.25 + 1.75 = 2, which equals the lifetime, so reaching it is enough to
  // be removed.
  scene->AgeDecals(1.75f);
  ASSERT_EQ(scene->GetDecals().Count(), 1u) << "the first has had its lifetime; one without a lifetime stays";
  EXPECT_EQ(scene->GetDecals()[0]->value, 0.0f);
}

TEST_F(SceneGraphResourceTest, SettingTheHeldOceanAgainLeavesItsPinsAlone) {
  auto* ocean = Make<OceanData>();
  ASSERT_NE(ocean, nullptr);
  const RsRef<Texture> normals = AddObject<Texture>(new Texture());
  ocean->NormalMapTexture = normals;
  const RsRef<OceanData> ref = AddObject<OceanData>(ocean);
  scene->SetOcean(ref);
  EXPECT_EQ(scene->GetOceanData(), ocean);
  // The count is taken after the first SetOcean and serves as the baseline. Pinning again on the
  // second call would show as one more, and clearing the ocean must give back exactly one.
  const u32 pins = table->GetPinCount(normals.Row());
  EXPECT_GE(pins, 1u);
  scene->SetOcean(ref);
  EXPECT_EQ(table->GetPinCount(normals.Row()), pins);
  scene->SetOcean(RsRef<OceanData>());
  EXPECT_EQ(table->GetPinCount(normals.Row()), pins - 1);
  EXPECT_EQ(scene->GetOceanData(), nullptr);
}
