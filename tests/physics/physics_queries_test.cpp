/*
 * Checks the casts, region queries and ground lookups of PhysicsWorld on small scenes whose
 * answers can be worked out by hand, and at the end the allocator behind Bullet's blocks. A
 * QueryScene owns the world, a box shape, the bodies and the entities; a QueryTestClient stands in
 * for the terrain, and a test sets its fields, runs a query and compares. The client is a local
 * that dies before the scene, so a test detaches it from the world when done. A world cast that
 * hits an owned body hands back an entity handle, which the test releases before the scene deletes
 * the entity.
 */
#include <BulletCollision/CollisionDispatch/btGhostObject.h>
#include <BulletCollision/CollisionShapes/btBvhTriangleMeshShape.h>
#include <btBulletDynamicsCommon.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "core/math/bounds.h"
#include "core/memory/memory.h"
#include "object/entity/entity.h"
#include "physics/co_physics.h"
#include "physics/collision_filter_bullet.h"
#include "physics/physics_tile_client.h"
#include "physics/physics_world.h"
#include "physics/shapes/collision_shapes.h"
#include "physics/shapes/kw_triangle_index_vertex_array.h"
#include "tests/physics/shifted_frame_client.h"

namespace {

// A frame shifted by `offset`, and a grid of tiles with the given ground
// height (no tile where `tiles` says so).
struct QueryTestClient : physicstest::ShiftedFrameClient {
  // Returned by GetTileGrid: false plays a world with no tile under the point. That is a different
  // case from heightfieldCovers being false, where a tile exists but gives no height, and the
  // ground queries answer the two differently.
  bool grid = true;
  bool heightfieldCovers = true;
  f32 ground = 0;
  vec3 normal{0, 1, 0};
  s32 material = kPMT_Grass;
  // Column and row of each tile lookup, in call order, so that a test can check which tile a point
  // was mapped to.
  std::vector<std::pair<s32, s32>> asked;
  char tiles[64] = {};

  // The outputs are filled even when the grid is reported missing, so a caller has to go by the
  // return value.
  bool GetTileGrid(vec3* origin, vec3* gridOffset, vec3* tileSize) const override {
    *origin = vec3(0, 0, 0);
    *gridOffset = vec3(1, 0, 1);
    *tileSize = vec3(64, 0, 64);
    return grid;
  }
  TerrainTile* GetTileObject(s32 column, s32 row) const override {
    // The interface makes this lookup const, so the record is written through a cast. That is
    // defined behaviour only while the client object itself is not declared const.
    const_cast<QueryTestClient*>(this)->asked.emplace_back(column, row);
    // The same address serves for every tile. It is only a non-null token: the methods below
    // ignore the tile they are given and answer from the fields.
    return reinterpret_cast<TerrainTile*>(const_cast<char*>(&tiles[0]));
  }
  bool GetTileHeight(TerrainTile*, const vec3&, f32* height) override {
    *height = ground;
    // The height is written before a refusal too, so a query that ignored the return value would
    // show up as reporting `ground`.
    return heightfieldCovers;
  }
  bool GetTileHeightAndNormal(TerrainTile*, const vec3&, vec3* n, f32* height) override {
    *n = normal;
    *height = ground;
    return heightfieldCovers;
  }
  s32 GetTileSurfaceMaterial(TerrainTile*, const vec3&) override { return material; }
};

// A game world without gravity; boxes and entities that own them.
struct QueryScene {
  // Members are destroyed in reverse order: the bodies go before the shape they point to, and the
  // world goes last. Keep the world first and the shape ahead of the bodies.
  PhysicsWorld physics{vec3(-500, -500, -500), vec3(500, 500, 500), 0};
  // Half extents of 1, so a face lies one unit from the centre: a box at x = 5 is struck at x = 4
  // by a ray along +x. All bodies without a shape of their own share it, so a word set on it shows
  // on each of them.
  btBoxShape shape{btVector3(1, 1, 1)};
  std::vector<std::unique_ptr<btRigidBody>> bodies;
  std::vector<Entity*> entities;

  QueryScene() {
    // Its word starts at 0, as for every shape the game makes.
    AdoptNewShape(&shape);
    physics.GetDynamicsWorld()->setGravity(btVector3(0, 0, 0));
  }
  ~QueryScene() {
    // Entities go first, while the bodies their components point to still exist. The flush then
    // finishes the destroyed components, and only after that are the bodies taken out of the
    // world; the vector frees them once this destructor's body has ended.
    for (Entity* entity : entities) delete entity;
    FlushDestroyedComponents();
    for (auto& body : bodies) physics.RemoveRigidBody(body.get());
  }
  // Adds a body straight to the world, with no component and so no owning entity. Mass 0 makes it
  // static in Bullet, which is why inertia is worked out only for a positive mass.
  btRigidBody* Box(const vec3& at, u32 word, f32 mass = 0) {
    btVector3 inertia(0, 0, 0);
    if (mass > 0) shape.calculateLocalInertia(mass, inertia);
    bodies.push_back(
        std::make_unique<btRigidBody>(btRigidBody::btRigidBodyConstructionInfo(mass, nullptr, &shape, inertia)));
    btRigidBody* body = bodies.back().get();
    // Set before the body is added, because Bullet computes the broadphase box from the transform
    // at that moment.
    body->setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(at.x, at.y, at.z)));
    physics.GetDynamicsWorld()->addRigidBody(body, CollisionWordGroupHalf(word), CollisionWordMaskHalf(word));
    return body;
  }
  // An entity whose CoPhysics carries a box at `at`.
  Entity* Owned(const vec3& at, u32 word, f32 mass = 0, btRigidBody** body = nullptr, btCollisionShape* own = nullptr) {
    // The position goes in through the component, in world coordinates, and before AddToWorld; the
    // body gets no transform here. `own` replaces the shared box and stays the caller's, so it has
    // to outlive the scene. `body`, if given, receives a pointer that the scene still owns.
    auto* entity = new Entity();
    entities.push_back(entity);
    auto* component = new CoPhysics();
    entity->AddComponent(component);
    component->SetWorldPosition(at);
    btVector3 inertia(0, 0, 0);
    btCollisionShape* carried = own != nullptr ? own : &shape;
    if (mass > 0) carried->calculateLocalInertia(mass, inertia);
    bodies.push_back(
        std::make_unique<btRigidBody>(btRigidBody::btRigidBodyConstructionInfo(mass, nullptr, carried, inertia)));
    component->SetBody(bodies.back().get(), CollisionWordGroupHalf(word), CollisionWordMaskHalf(word));
    component->AddToWorld(&physics, false);
    if (body != nullptr) *body = bodies.back().get();
    return entity;
  }
};

// The box's near face is at x = 104, nine units along a ray of twenty, hence the fraction 9 / 20 =
// 0.45. Ray and result are in world coordinates, although the simulation holds the box at x = 5.
TEST(PhysicsQueries, ARayReportsItsHitInWorldCoordinatesThroughTheShiftedFrame) {
  QueryScene scene;
  QueryTestClient client;
  client.grid = false;
  client.offset = vec3(100, 0, -50);
  scene.physics.SetTileClient(&client);
  // World (105, 0, -50) is local (5, 0, 0).
  Entity* target = scene.Owned(vec3(105, 0, -50), kLAYER_Fixed);
  const vec3 from(95, 0, -50), to(115, 0, -50);
  CastResult hit;
  ASSERT_TRUE(scene.physics.RayCastClosest(kQUERY_Static, from, to, &hit, nullptr));
  EXPECT_NEAR(hit.fraction, 0.45f, 1e-4f);
  // Compared exactly, so the world has to form the point from the two world ends and the fraction,
  // with the same weighting as here. A point shifted back from the local frame could differ in the
  // last bits.
  const vec3 expected = from * (1.0f - hit.fraction) + to * hit.fraction;
  EXPECT_EQ(hit.point, expected);
  EXPECT_NEAR(hit.point.x, 104, 1e-3f);
  // The whole way from start to end, neither normalised nor cut at the hit.
  EXPECT_EQ(hit.vector, vec3(20, 0, 0));
  EXPECT_NEAR(hit.normal.x, -1, 1e-4f);
  EXPECT_EQ(hit.entity.Get(), target);
  EXPECT_EQ(hit.material, kPMT_None) << "a base component without a material";
  hit.entity.Release();
  // The client was declared after the scene and is destroyed first, so the world must let go of it
  // here.
  scene.physics.SetTileClient(nullptr);
}

namespace {

// A shape's word holds its material from bit 16 up: a material of value 3 gives 0x30000. The lower
// 16 bits stay 0.
constexpr u32 MaterialWord(PhysicalMaterialType material) { return u32(material) << 16; }

// Shapes with materials in their words: a box; a compound of two boxes
// side by side; a compound whose second child is itself a compound; a
// mesh of two squares facing -z side by side, one sub-part each; a
// compound of that mesh and a box. Every square, box and child lies across
// x = -2 (first) or x = 2 (second), one unit thick, facing -z at z = -0.5.
struct HitWordShapes {
  // The children sit at their own origins; the compounds' child transforms move them to x = -2 and
  // x = 2.
  btBoxShape box{btVector3(1, 1, 0.5f)};
  btBoxShape left{btVector3(1, 1, 0.5f)};
  btBoxShape right{btVector3(1, 1, 0.5f)};
  btCompoundShape pair{true};
  btCompoundShape inner{true};
  btCompoundShape nested{true};
  // The indexed meshes point into these two arrays instead of holding copies, and the mesh shape
  // points to `parts`. The arrays therefore come before both, and the struct must not be copied or
  // moved once built.
  float vertices[8][3] = {{-3, -1, -0.5f}, {-1, -1, -0.5f}, {-1, 1, -0.5f}, {-3, 1, -0.5f},
                          {1, -1, -0.5f},  {3, -1, -0.5f},  {3, 1, -0.5f},  {1, 1, -0.5f}};
  int indices[2][6] = {{0, 1, 2, 0, 2, 3}, {4, 5, 6, 4, 6, 7}};
  KWTriangleIndexVertexArray parts;
  std::unique_ptr<btBvhTriangleMeshShape> mesh;
  btCompoundShape withMesh{true};

  HitWordShapes() {
    SetShapeUserWord(&box, MaterialWord(kPMT_Rock));
    SetShapeUserWord(&left, MaterialWord(kPMT_Wood));
    SetShapeUserWord(&right, MaterialWord(kPMT_Ice));
    for (btCompoundShape* compound : {&pair, &inner, &nested, &withMesh}) AdoptNewShape(compound);
    SetShapeUserWord(&pair, MaterialWord(kPMT_Metal));  // a compound's own word is never reported
    const btTransform atLeft(btQuaternion::getIdentity(), btVector3(-2, 0, 0));
    const btTransform atRight(btQuaternion::getIdentity(), btVector3(2, 0, 0));
    pair.addChildShape(atLeft, &left);
    pair.addChildShape(atRight, &right);
    // `right` is a child of both `pair` and `inner`. In `nested` it lies two levels down, so a hit
    // at x = 2 yields ice only if the search goes on through the inner compound.
    inner.addChildShape(btTransform::getIdentity(), &right);
    nested.addChildShape(atLeft, &left);
    nested.addChildShape(atRight, &inner);
    for (int part = 0; part < 2; ++part) {
      btIndexedMesh square;
      square.m_numTriangles = 2;
      square.m_triangleIndexBase = reinterpret_cast<const unsigned char*>(indices[part]);
      square.m_triangleIndexStride = 3 * sizeof(int);
      // Both parts see all eight vertices; only the indices differ. Part 0 uses vertices 0 to 3,
      // the square around x = -2, and part 1 uses 4 to 7, the square around x = 2.
      square.m_numVertices = 8;
      square.m_vertexBase = reinterpret_cast<const unsigned char*>(vertices);
      square.m_vertexStride = 3 * sizeof(float);
      parts.AddIndexedMeshWithWord(square, PHY_INTEGER, MaterialWord(part == 0 ? kPMT_Grass : kPMT_Sand));
    }
    // The last argument builds the bounding volume tree inside the constructor, so both parts have
    // to be in `parts` by now.
    mesh = std::make_unique<btBvhTriangleMeshShape>(&parts, true, true);
    // The mesh's own word carries no material, so a right answer can come only from the word of
    // the sub-part struck.
    AdoptNewShape(mesh.get());
    // Takes child index 0, which makes the mesh child 1. The box spans x from -1 to 1, so the cast
    // at x = 2 passes beside it and meets only the mesh.
    withMesh.addChildShape(btTransform(btQuaternion::getIdentity(), btVector3(0, 0, 10)), &box);
    withMesh.addChildShape(btTransform::getIdentity(), mesh.get());
  }
};

}  // namespace

// Casts a ray and then a sphere at each shape along +z and expects the same material from both,
// since a ray and a sweep report the struck child or sub-part through different library callbacks.
TEST(PhysicsQueries, AHitReportsTheMaterialOfTheConvexShapeCompoundChildOrMeshSubPartStruck) {
  HitWordShapes shapes;
  struct Case {
    const char* what;
    btCollisionShape* shape;
    f32 x;
    PhysicalMaterialType material;
  } cases[] = {
      {"a box", &shapes.box, 0, kPMT_Rock},
      {"a compound's first child", &shapes.pair, -2, kPMT_Wood},
      {"a compound's second child", &shapes.pair, 2, kPMT_Ice},
      {"a child of a nested compound", &shapes.nested, 2, kPMT_Ice},
      {"the first child beside a nested compound", &shapes.nested, -2, kPMT_Wood},
      {"a mesh's first sub-part", shapes.mesh.get(), -2, kPMT_Grass},
      {"a mesh's second sub-part", shapes.mesh.get(), 2, kPMT_Sand},
      {"a mesh inside a compound", &shapes.withMesh, 2, kPMT_Sand},
  };
  // Small against the faces, which are two units wide: swept along x = -2, 0 or 2 it meets the
  // middle of a face and never an edge or a neighbour.
  btSphereShape probe(0.25f);
  for (const Case& c : cases) {
    // Built anew for each case and gone before `shapes`, so the bodies never outlive the shape
    // they carry.
    QueryScene scene;
    // Placed at z = 20, so that the shapes face the casts at z = 19.5.
    Entity* owner = scene.Owned(vec3(0, 0, 20), kLAYER_Fixed, 0, nullptr, c.shape);
    CastResult ray;
    ASSERT_TRUE(scene.physics.RayCastClosest(kQUERY_Static, vec3(c.x, 0, 0), vec3(c.x, 0, 40), &ray, nullptr))
        << c.what;
    EXPECT_EQ(ray.material, c.material) << c.what;
    EXPECT_NEAR(ray.point.z, 19.5f, 1e-3f) << c.what;
    EXPECT_EQ(ray.entity.Get(), owner) << c.what;
    ray.entity.Release();
    CastResult sweep;
    ASSERT_TRUE(scene.physics.LinearCast(kQUERY_Static, &probe, vec3(c.x, 0, 0), quat(), vec3(c.x, 0, 40), quat(),
                                         &sweep))
        << c.what;
    EXPECT_EQ(sweep.material, c.material) << c.what << " (sweep)";
    sweep.entity.Release();
  }
}

// Walks down the order of precedence on one box: first only the shape has a material, then the
// component has one as well, then the component's is taken away again.
TEST(PhysicsQueries, TheComponentsMaterialComesBeforeTheShapesAndTheShapesBeforeTheDefault) {
  QueryScene scene;
  SetShapeUserWord(&scene.shape, MaterialWord(kPMT_Rock));
  Entity* owner = scene.Owned(vec3(0, 0, 5), kLAYER_Fixed);
  CastResult hit;
  ASSERT_TRUE(scene.physics.RayCastClosest(kQUERY_Static, vec3(0, 0, 0), vec3(0, 0, 10), &hit, nullptr));
  EXPECT_EQ(hit.material, kPMT_Rock);
  hit.entity.Release();
  owner->GetComponent<CoPhysics>()->SetPhysicalMaterial(kPMT_Glass);
  CastResult again;
  ASSERT_TRUE(scene.physics.RayCastClosest(kQUERY_Static, vec3(0, 0, 0), vec3(0, 0, 10), &again, nullptr));
  EXPECT_EQ(again.material, kPMT_Glass);
  again.entity.Release();
  // The component's own ray reports the same.
  CastResult own;
  ASSERT_TRUE(owner->GetComponent<CoPhysics>()->RayCastAgainst(vec3(0, 0, 0), vec3(0, 0, 10), &own));
  EXPECT_EQ(own.material, kPMT_Glass);
  // kPMT_None counts as having no material, not as a material to report, so the shape's rock shows
  // through again.
  owner->GetComponent<CoPhysics>()->SetPhysicalMaterial(kPMT_None);
  CastResult shapeOnly;
  ASSERT_TRUE(owner->GetComponent<CoPhysics>()->RayCastAgainst(vec3(0, 0, 0), vec3(0, 0, 10), &shapeOnly));
  EXPECT_EQ(shapeOnly.material, kPMT_Rock);
}

// The two boxes are struck at x = 4 and x = 9. Ignoring the front entity must let the ray go on to
// the one behind, not end the cast.
TEST(PhysicsQueries, AnIgnoredEntityIsSeenThroughAndGhostsNeedTheCastFlag) {
  QueryScene scene;
  Entity* front = scene.Owned(vec3(5, 0, 0), kLAYER_Character);
  Entity* behind = scene.Owned(vec3(10, 0, 0), kLAYER_Character);
  CastResult hit;
  ASSERT_TRUE(scene.physics.RayCastClosest(kQUERY_All, vec3(0, 0, 0), vec3(20, 0, 0), &hit, front));
  EXPECT_EQ(hit.entity.Get(), behind);
  hit.entity.Release();
  // An entity without a physics component cannot be ignored.
  Entity bystander;
  ASSERT_TRUE(scene.physics.RayCastClosest(kQUERY_All, vec3(0, 0, 0), vec3(20, 0, 0), &hit, &bystander));
  EXPECT_EQ(hit.entity.Get(), front);
  hit.entity.Release();

  // With 0x100 the ghost at x = 2 is struck at x = 1, before the front box. With 0 the ray passes
  // through it and reaches the front box at x = 4. The ghost has no owner, so its hit carries a
  // null entity.
  for (u32 flags : {0u, 0x100u}) {
    btGhostObject ghost;
    ghost.setCollisionShape(&scene.shape);
    ghost.setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(2, 0, 0)));
    ghost.setCollisionFlags(btCollisionObject::CF_NO_CONTACT_RESPONSE);
    PhysicsWorld::SetObjectFlags(&ghost, flags);
    scene.physics.GetDynamicsWorld()->addCollisionObject(&ghost, 0, kLAYER_Character);
    ASSERT_TRUE(scene.physics.RayCastClosest(kQUERY_All, vec3(0, 0, 0), vec3(20, 0, 0), &hit, nullptr));
    EXPECT_NEAR(hit.point.x, flags != 0 ? 1.0f : 4.0f, 1e-3f) << flags;
    EXPECT_EQ(hit.entity.Get(), flags != 0 ? nullptr : front) << flags;
    hit.entity.Release();
    // The ghost is local to the loop, so it has to leave the world before the round ends.
    scene.physics.GetDynamicsWorld()->removeCollisionObject(&ghost);
  }
}

// One word per side: the library's own group-and-mask test and ours
// disagree both ways, and every path follows ours.
TEST(PhysicsQueries, EveryPathFiltersWithTheCollisionTestInsteadOfTheLibrarysOwn) {
  struct Case {
    const char* what;
    u32 object, query;
    bool seen;
  } cases[] = {
      // Stock: group 0 & mask 21 is 0, refused; the table lets Fixed meet Static.
      {"fixed by a static query", kLAYER_Fixed, kQUERY_Static, true},
      // Stock: every bit set, accepted; one group whose part is the link.
      {"all bits", 0xFFFFFFFFu, 0xFFFFFFFFu, false},
  };
  for (const Case& c : cases) {
    // Only the group and mask matter here, not the bounds. Going through a proxy holds the two
    // halves in the integer type the library itself uses for them.
    const btBroadphaseProxy stockObject(btVector3(0, 0, 0), btVector3(0, 0, 0), nullptr,
                                        CollisionWordGroupHalf(c.object), CollisionWordMaskHalf(c.object));
    const bool stock = (stockObject.m_collisionFilterGroup & CollisionWordMaskHalf(c.query)) != 0 &&
                       (CollisionWordGroupHalf(c.query) & stockObject.m_collisionFilterMask) != 0;
    // Guards the case itself: if the stock test gave the same answer, the checks below could not
    // tell which of the two tests a path follows.
    ASSERT_NE(stock, c.seen) << c.what;

    QueryScene scene;
    btRigidBody* body = scene.Box(vec3(5, 0, 0), c.object);
    CastResult hit;
    EXPECT_EQ(scene.physics.RayCastClosest(c.query, vec3(0, 0, 0), vec3(10, 0, 0), &hit, nullptr), c.seen)
        << c.what << ": ray";
    btSphereShape ball(0.5f);
    EXPECT_EQ(scene.physics.LinearCast(c.query, &ball, vec3(0, 0, 0), quat(), vec3(10, 0, 0), quat(), &hit), c.seen)
        << c.what << ": sweep";
    Array<EntityInfo> found;
    // Runs before the second body is added, so the only possible find is the one box at the
    // sphere's centre.
    EXPECT_EQ(scene.physics.QuerySphere(c.query, Sphere{vec3(5, 0, 0), 2}, &found), c.seen ? 1u : 0u)
        << c.what << ": region";
    // A pair of bodies carrying the two words.
    btRigidBody* other = scene.Box(vec3(5.5f, 0, 0), c.query, 1);
    // The boxes at x = 5 and x = 5.5 overlap by 1.5 units. The second is dynamic and kept awake,
    // so the step handles a live pair, and the world's pair cache then shows whether the filter
    // let it in.
    other->setActivationState(DISABLE_DEACTIVATION);
    scene.physics.Step(1.0f / 30.0f);
    EXPECT_EQ(scene.physics.GetDynamicsWorld()->getPairCache()->getNumOverlappingPairs(), c.seen ? 1 : 0)
        << c.what << ": pair";
    (void)body;
  }
}

// The array starts with two entries and four boxes lie in reach, six in all. One entry each is
// left for `heavy`, for `fixed` and for nobody, so the count is 3. It covers the whole array, old
// entries included, not just the new finds.
TEST(PhysicsQueries, ARegionQueryKeepsTheLaterEntryOfEachEntityAndCountsOwnerlessAsOne) {
  QueryScene scene;
  Entity* heavy = scene.Owned(vec3(1, 0, 0), kLAYER_Character, 4.0f);
  Entity* fixed = scene.Owned(vec3(-1, 0, 0), kLAYER_Fixed);
  scene.Box(vec3(0, 1, 0), kLAYER_Fixed);
  scene.Box(vec3(0, -1, 0), kLAYER_Fixed);
  Array<EntityInfo> found;
  // An old entry for `heavy` and one for nobody.
  EntityInfo* old = new (found.PushBackSlot()) EntityInfo();
  old->entity.Assign(heavy);
  // A mass no body has, so that a surviving old entry would be noticed.
  old->mass = -7;
  new (found.PushBackSlot()) EntityInfo();
  const unsigned count = scene.physics.QuerySphere(kQUERY_All, Sphere{vec3(0, 0, 0), 1.5f}, &found);
  ASSERT_EQ(count, 3u);
  u32 heavyEntries = 0, nobody = 0, fixedEntries = 0;
  for (EntityInfo& info : found) {
    Entity* entity = info.entity.Get();
    if (entity == heavy) {
      ++heavyEntries;
      EXPECT_FLOAT_EQ(info.mass, 4.0f) << "the later entry survives";
      EXPECT_EQ(info.collisionWord, u32(kLAYER_Character));
    } else if (entity == fixed) {
      ++fixedEntries;
      EXPECT_EQ(info.mass, 0.0f) << "static: no mass";
    } else {
      ++nobody;
      // The entry left for nobody carries a box's word, so it describes a body that was found.
      EXPECT_EQ(info.collisionWord, u32(kLAYER_Fixed));
    }
  }
  EXPECT_EQ(heavyEntries, 1u);
  EXPECT_EQ(fixedEntries, 1u);
  EXPECT_EQ(nobody, 1u);
  ClearEntityInfos(&found);
  EXPECT_EQ(found.Count(), 0u);
}

// Masses 0 1 2 3 4 become 0 4 2 3 once index 1 is removed. Order is not kept, so a loop that
// removes while walking forward has to look at the same index again.
TEST(PhysicsQueries, RemovingAnEntryMovesTheLastIntoItsPlaceAndTrimsSpareRoom) {
  Array<EntityInfo> infos;
  infos.SetCapacity(64);
  for (int i = 0; i < 5; ++i) {
    EntityInfo* info = new (infos.PushBackSlot()) EntityInfo();
    info->mass = f32(i);
  }
  RemoveEntityInfoAt(&infos, 1);
  ASSERT_EQ(infos.Count(), 4u);
  EXPECT_EQ(infos[1].mass, 4.0f);
  EXPECT_EQ(infos.Capacity(), 4u) << "60 spare is more than twice the growth room of 4";
  // Removing the last entry has nothing to move: 0 4 2 remains.
  RemoveEntityInfoAt(&infos, 3);
  EXPECT_EQ(infos.Count(), 3u);
  EXPECT_EQ(infos[2].mass, 2.0f);
}

// The tile's height is the base answer, and a ray may raise it to a static object's top. A tile
// that gives no height ends the query without a ray, while a missing tile leaves the answer to the
// ray alone. When nothing is found, the height is the point's own y, 30 in these cases.
TEST(PhysicsQueries, AGroundRayIsCastOnlyClearlyAboveTheTerrainAndFallsBackAsTheTileSays) {
  struct Case {
    const char* what;
    bool grid, covers;
    f32 y;
    bool terrainOnly;
    bool found;
    f32 height;
  } cases[] = {
      {"0.001 above: no ray", true, true, 0.001f, false, true, 0.0f},
      {"0.0011 above: the prop", true, true, 0.0011f, false, true, 0.1f},
      {"well above: the prop", true, true, 30, false, true, 0.1f},
      {"terrain only", true, true, 30, true, true, 0.0f},
      {"heightfield does not cover", true, false, 30, false, false, 30.0f},
      {"no tile, above 0: the prop", false, true, 30, false, true, 0.1f},
      {"no tile, terrain only", false, true, 30, true, false, 30.0f},
  };
  for (const Case& c : cases) {
    QueryScene scene;
    QueryTestClient client;
    client.grid = c.grid;
    client.heightfieldCovers = c.covers;
    client.ground = 0;
    scene.physics.SetTileClient(&client);
    // A prop whose top is at 0.1, inside the 0.15 the ray starts above.
    scene.Box(vec3(3, -0.9f, 3), kLAYER_Fixed);
    // Starts at a value no case expects, so an output left unwritten fails the check.
    f32 height = -1;
    // In the 0.0011 case the point is below the prop's top at 0.1, but the ray starts at 0.0011 +
    // 0.15 = 0.1511 and still meets it.
    EXPECT_EQ(scene.physics.GetGroundHeight(vec3(3, c.y, 3), &height, c.terrainOnly, kQUERY_Static), c.found)
        << c.what;
    EXPECT_NEAR(height, c.height, 1e-4f) << c.what;
    scene.physics.SetTileClient(nullptr);
  }
}

TEST(PhysicsQueries, GroundAndNormalComeFromTheTileUnlessAStaticObjectIsHigher) {
  QueryScene scene;
  QueryTestClient client;
  client.ground = 2;
  client.normal = vec3(0.6f, 0.8f, 0);
  scene.physics.SetTileClient(&client);
  vec3 normal;
  f32 height = 0;
  EXPECT_TRUE(scene.physics.GetGroundHeightAndNormal(vec3(0, 5, 0), &normal, &height, false));
  EXPECT_EQ(height, 2.0f);
  EXPECT_EQ(normal, client.normal);
  scene.Box(vec3(0, 2, 0), kLAYER_Fixed);  // top at 3
  EXPECT_TRUE(scene.physics.GetGroundHeightAndNormal(vec3(0, 5, 0), &normal, &height, false));
  EXPECT_NEAR(height, 3.0f, 1e-4f);
  EXPECT_NEAR(normal.y, 1.0f, 1e-4f);
  // With the tile refusing, the box at height 3 is not used either: the result is the point's own
  // y and an upward normal.
  client.heightfieldCovers = false;
  EXPECT_FALSE(scene.physics.GetGroundHeightAndNormal(vec3(0, 5, 0), &normal, &height, false));
  EXPECT_EQ(height, 5.0f);
  EXPECT_EQ(normal, vec3(0, 1, 0));
  // Without a tile the ray must hit for an answer.
  client.grid = false;
  EXPECT_TRUE(scene.physics.GetGroundHeightAndNormal(vec3(0, 5, 0), &normal, &height, false));
  EXPECT_NEAR(height, 3.0f, 1e-4f);
  // No box lies under x = 40. Without a tile a miss gives height 0, not the point's y as in the
  // refusal above.
  EXPECT_FALSE(scene.physics.GetGroundHeightAndNormal(vec3(40, 5, 0), &normal, &height, false));
  EXPECT_EQ(height, 0.0f);
  scene.physics.SetTileClient(nullptr);
  EXPECT_EQ(scene.physics.GetSurfaceMaterial(vec3(0, 0, 0)), kPMT_Dirt) << "no tile manager";
  scene.physics.SetTileClient(&client);
  client.grid = true;
  EXPECT_EQ(scene.physics.GetSurfaceMaterial(vec3(0, 0, 0)), kPMT_Grass);
  scene.physics.SetTileClient(nullptr);
}

// Tiles 64 wide, the grid offset 1 (half of it taken away): tile c spans
// [64c - 31.5, 64c + 32.5), in single precision.
TEST(PhysicsQueries, TheTileOfAPointFollowsTheGridRuleAcrossTileBorders) {
  struct Case {
    f32 x, z;
    s32 column, row;
  } cases[] = {
      {0, 0, 0, 0},           {32.4f, -31.4f, 0, 0},    {32.5f, -31.5f, 1, 0},  {-31.5f, -31.6f, 0, -1},
      {-31.6f, 96.5f, -1, 2}, {-95.5f, 96.49f, -1, 1}, {-95.6f, 0, -2, 0},      {-63999.0f, 64000.0f, -1000, 1000},
  };
  for (const Case& c : cases) {
    QueryScene scene;
    QueryTestClient client;
    scene.physics.SetTileClient(&client);
    f32 height = 0;
    // Asking for terrain only keeps rays out of it, and ground level 0 has no part in the tile
    // choice. The tile is floor((x + 31.5) / 64): 32.5 gives 64 / 64 = 1, and -31.6 gives -0.1 /
    // 64, which floors to -1 where cutting toward zero would give 0.
    scene.physics.GetGroundHeight(vec3(c.x, 0, c.z), &height, true, kQUERY_Static);
    // Exactly one lookup per query, checked before the record is indexed.
    ASSERT_EQ(client.asked.size(), 1u);
    EXPECT_EQ(client.asked[0].first, c.column) << c.x;
    EXPECT_EQ(client.asked[0].second, c.row) << c.z;
    scene.physics.SetTileClient(nullptr);
  }
}

// A box sits at the origin, so the cases with a usable point and a bad radius would find it if the
// radius were accepted. For the radius 2e9 around x = 40 only its size rules it out.
TEST(PhysicsQueries, BadPositionsAndRadiiFindNothingAndNeverHang) {
  const f32 nan = std::numeric_limits<f32>::quiet_NaN();
  const f32 inf = std::numeric_limits<f32>::infinity();
  struct Case {
    vec3 point;
    f32 radius;
  } cases[] = {
      {vec3(nan, 0, 0), 1}, {vec3(0, inf, 0), 1}, {vec3(0, 0, -inf), 1}, {vec3(1e30f, 0, 0), 1},
      {vec3(0, 0, 0), nan}, {vec3(0, 0, 0), inf}, {vec3(0, 0, 0), -1},   {vec3(-1e30f, 1e30f, 0), 1e30f},
      {vec3(40, 0, 0), 2e9f},
  };
  QueryScene scene;
  QueryTestClient client;
  scene.physics.SetTileClient(&client);
  scene.Box(vec3(0, 0, 0), kLAYER_Fixed);
  for (const Case& c : cases) {
    CastResult hit;
    // Outside the 0 to 1 range of a real fraction, so any write to the result shows.
    hit.fraction = 7;
    // Written as a negated "within limits" because comparisons with NaN are false: `fabs(x) >
    // 1e9f` would let a NaN pass as a good point.
    const bool badPoint =
        !(std::fabs(c.point.x) <= 1e9f && std::fabs(c.point.y) <= 1e9f && std::fabs(c.point.z) <= 1e9f);
    btSphereShape ball(0.5f);
    if (badPoint) {
      EXPECT_FALSE(scene.physics.RayCastClosest(kQUERY_All, c.point, vec3(0, 0, 0), &hit, nullptr));
      EXPECT_FALSE(scene.physics.RayCastClosest(kQUERY_All, vec3(5, 5, 5), c.point, &hit, nullptr));
      EXPECT_FALSE(scene.physics.LinearCast(kQUERY_All, &ball, c.point, quat(), vec3(0, 0, 0), quat(), &hit));
      EXPECT_EQ(hit.fraction, 7.0f) << "untouched";
    }
    Array<EntityInfo> found;
    EXPECT_EQ(scene.physics.QuerySphere(kQUERY_All, Sphere{c.point, c.radius}, &found), 0u)
        << c.point.x << " " << c.radius;
    f32 height = 0;
    vec3 normal;
    // No values are checked for these three; they only have to return for each point.
    scene.physics.GetGroundHeight(c.point, &height, false, kQUERY_Static);
    scene.physics.GetGroundHeightAndNormal(c.point, &normal, &height, false);
    scene.physics.GetSurfaceMaterial(c.point);
    ClearEntityInfos(&found);
  }
  scene.physics.SetTileClient(nullptr);
}

// The last constructor argument, counted from 0, makes this the fourth world. The casts leave the
// preset fraction as it was, but the ground query does write its output: the point's own y, 3.
TEST(PhysicsQueries, TheFourthWorldsQueriesFindNothingAndLeaveTheResultAlone) {
  PhysicsWorld arena(vec3(-10, -10, -10), vec3(10, 10, 10), 3);
  CastResult hit;
  hit.fraction = 0.25f;
  EXPECT_FALSE(arena.RayCastClosest(kQUERY_All, vec3(0, 5, 0), vec3(0, -5, 0), &hit, nullptr));
  btSphereShape ball(1);
  EXPECT_FALSE(arena.LinearCast(kQUERY_All, &ball, vec3(0, 5, 0), quat(), vec3(0, -5, 0), quat(), &hit));
  EXPECT_EQ(hit.fraction, 0.25f);
  Array<EntityInfo> found;
  EXPECT_EQ(arena.QuerySphere(kQUERY_All, Sphere{vec3(0, 0, 0), 5}, &found), 0u);
  f32 height = 0;
  EXPECT_FALSE(arena.GetGroundHeight(vec3(0, 3, 0), &height, false, kQUERY_Static));
  EXPECT_EQ(height, 3.0f);
  EXPECT_EQ(arena.GetSurfaceMaterial(vec3(0, 0, 0)), kPMT_Dirt);
}

TEST(PhysicsQueries, RaysCastFromFourThreadsAtOnceMatchTheSerialAnswers) {
  QueryScene scene;
  // Eight columns from x = -16 to 12 and five rows from y = -8 to 8. A ray from above meets the
  // top row first, whose upper faces are at y = 9.
  for (int i = 0; i < 40; ++i) scene.Owned(vec3(f32(i % 8) * 4 - 16, f32(i / 8) * 4 - 8, 0), kLAYER_Fixed);
  struct Answer {
    bool hit = false;
    f32 y = 0;
    vec3 normal;
    const Entity* entity = nullptr;
    // Exact comparison is meant: the same ray through an unchanged world has to give the same bits
    // on any thread.
    bool operator==(const Answer& o) const {
      return hit == o.hit && y == o.y && normal == o.normal && entity == o.entity;
    }
  };
  constexpr int kRays = 2000;
  auto cast = [&](int i, Answer* answer) {
    CastResult hit;
    // The periods 67 and 5 share no factor, so they give 335 different rays, each cast about six
    // times. z stays within -0.8 to 0.8, inside the boxes' depth.
    const f32 x = f32(i % 67) * 0.5f - 16.5f;
    const f32 z = f32(i % 5) * 0.4f - 0.8f;
    answer->hit = scene.physics.RayCastClosest(kQUERY_Static, vec3(x, 30, z), vec3(x, -30, z), &hit, nullptr);
    // A miss leaves the other fields at their defaults, which compare equal between the two runs.
    if (!answer->hit) return;
    answer->y = hit.point.y;
    answer->normal = hit.normal;
    // Kept as a plain pointer for comparison, since the handle is released next. The scene holds
    // the entities until the test ends.
    answer->entity = hit.entity.Get();
    hit.entity.Release();
  };
  // Sized before the threads start, so the storage never moves while they write to it.
  std::vector<Answer> serial(kRays), parallel(kRays);
  for (int i = 0; i < kRays; ++i) cast(i, &serial[size_t(i)]);
  // The threads wait for each other so that their walks overlap.
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  // `t` is captured by value because the loop goes on changing it while the threads run.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < 4) std::this_thread::yield();
      // Thread t takes the rays t, t + 4, t + 8 and so on, so no two threads write to the same
      // element and no lock is needed.
      for (int i = t; i < kRays; i += 4) cast(i, &parallel[size_t(i)]);
    });
  // The threads refer to this test's locals, so they have to end before the answers are read or
  // anything goes out of scope.
  for (std::thread& thread : threads) thread.join();
  int hits = 0;
  for (int i = 0; i < kRays; ++i) {
    EXPECT_TRUE(serial[size_t(i)] == parallel[size_t(i)]) << "ray " << i;
    hits += serial[size_t(i)].hit ? 1 : 0;
  }
  // Keeps the comparison from passing on misses alone. Each column is struck by at least three x
  // steps, so at least 24 of the 67 steps hit, above the quarter asked for; the gaps between
  // columns keep it below all.
  EXPECT_GT(hits, kRays / 4);
  EXPECT_LT(hits, kRays);
}

}  // namespace

namespace {

// Compares the tag's count of live blocks before and after, so nothing else may allocate or free
// under that tag while this runs.
TEST(PhysicsAllocation, TheLibrarysBlocksComeFromTheEngineAllocatorUnderItsTags) {
  const s32 bulletBefore = g_memTagStats[kMEMTAG_Bullet].count.load();
  void* narrow = btAlignedAlloc(24, 2);
  void* wide = btAlignedAlloc(24, 64);
  ASSERT_NE(narrow, nullptr);
  EXPECT_EQ(g_memTagStats[kMEMTAG_Bullet].count.load(), bulletBefore + 2);
  // The bytes just before a block hold its bookkeeping: the alignment four bytes back and the tag
  // one byte back.
  EXPECT_EQ(static_cast<u8*>(narrow)[-4], 4u) << "alignment raised to 4";
  EXPECT_EQ(static_cast<u8*>(narrow)[-1], u8(kMEMTAG_Bullet));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(wide) % 64, 0u);
  btAlignedFree(narrow);
  btAlignedFree(wide);
  // Freeing null must leave the count alone; the check below would otherwise come out one short.
  btAlignedFree(nullptr);
  EXPECT_EQ(g_memTagStats[kMEMTAG_Bullet].count.load(), bulletBefore);
  {
    // In a scope of its own so that the world is destroyed before the last check, which then shows
    // that it gave back each library block it took.
    PhysicsWorld world(vec3(-1, -1, -1), vec3(1, 1, 1), 0);
    EXPECT_GT(g_memTagStats[kMEMTAG_Bullet].count.load(), bulletBefore) << "the context's library objects";
  }
  EXPECT_EQ(g_memTagStats[kMEMTAG_Bullet].count.load(), bulletBefore);
}

}  // namespace
