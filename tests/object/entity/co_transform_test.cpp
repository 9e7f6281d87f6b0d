/*
 * Checks a transform hierarchy in which a node keeps local values and works out its world pose on
 * demand. Writes and parent changes mark a node and its clean descendants dirty and raise their
 * change counts, and reading a world pose brings the chain up to date again. The tests therefore
 * often read a world position first to start from a clean state. A probe subclass records the
 * order of callbacks, and a fixture owns the nodes so that they can be deleted in different
 * orders. Further tests cover refused parent loops, the entity's transform slot and the view
 * matrix.
 */
#include "object/entity/co_transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/log/log.h"
#include "core/math/mat4.h"
#include "core/math/quat.h"
#include "tests/object/object_test_support.h"

namespace {

// A transform that logs its change callbacks.
class TransformCallbackProbe : public CoTransform {
public:
  std::vector<std::string> calls;

protected:
  // A dash stands for a part that did not change, so a position-only write logs "changed:p-".
  void OnTransformChanged(bool position, bool rotation) override {
    calls.push_back(std::string("changed:") + (position ? "p" : "-") + (rotation ? "r" : "-"));
  }
  // The entry is logged before the base class runs, so a change callback raised by the base lands
  // after it in calls.
  void OnParentChanged(CoTransform* parent, const Transform* local) override {
    calls.push_back(std::string("parent:") + (parent ? "set" : "null") + (local ? ",local" : ""));
    CoTransform::OnParentChanged(parent, local);
  }
};

// Takes degrees. A positive quarter turn carries +Z to +X, the convention behind the expected
// positions in these tests.
quat TransformTurnY(f32 degrees) { return quat::FromAxisAngle({vec3(0, 1, 0), degrees}); }

// A tolerance of 0 asks for exact equality, which the tests use where the arithmetic has no
// rounding.
void ExpectTransformNear(const vec3& a, const vec3& b, f32 tolerance = 1e-5f) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

void ExpectTransformRotation(const quat& a, const quat& b, f32 tolerance = 1e-5f) {
  // q and -q are the same rotation.
  const f32 sign = quat::Dot(a, b) < 0 ? -1.0f : 1.0f;
  EXPECT_NEAR(a.x, sign * b.x, tolerance);
  EXPECT_NEAR(a.y, sign * b.y, tolerance);
  EXPECT_NEAR(a.z, sign * b.z, tolerance);
  EXPECT_NEAR(a.w, sign * b.w, tolerance);
}

// Fresh transforms, deleted at the end of each test (children first is not
// needed: a transform detaches its children when it goes).
class CoTransformTest : public ::testing::Test {
protected:
  template <class T = CoTransform>
  T* New() {
    // The fixture keeps ownership, and tests must not delete the pointer themselves but go through
    // Delete.
    T* t = new T();
    owned.push_back(t);
    return t;
  }
  // Clears the entry in owned before deleting, so TearDown meets a null there and does not delete
  // the node twice.
  void Delete(CoTransform* t) {
    for (auto& p : owned)
      if (p == t) p = nullptr;
    delete t;
  }
  void TearDown() override {
    // Nodes go in creation order, so a parent is often deleted while its children are still
    // attached.
    for (CoTransform* t : owned) delete t;
  }
  std::vector<CoTransform*> owned;
};

TEST_F(CoTransformTest, StartsAtTheOriginWithTheIdentityAndNoChanges) {
  CoTransform* t = New();
  EXPECT_EQ(t->GetType()->Name, objtest::N("CoTransform"));
  EXPECT_EQ(t->GetType()->Parent, Component::GetStaticType());
  EXPECT_TRUE(t->GetLocalPosition() == vec3(0, 0, 0));
  EXPECT_TRUE(t->GetLocalRotation() == quat::Identity());
  EXPECT_EQ(t->GetChangeCount(), 0u);
  EXPECT_FALSE(t->IsDirty());
  EXPECT_EQ(t->GetParent(), nullptr);
}

TEST_F(CoTransformTest, AttachingWithoutLocalTransformKeepsTheWorldPlacement) {
  CoTransform* parent = New();
  CoTransform* child = New();
  parent->SetLocalPosition(vec3(10, 0, 0));
  child->SetLocalPosition(vec3(1, 0, 0));
  child->SetParent(parent);
  EXPECT_EQ(child->GetParent(), parent);
  EXPECT_EQ(parent->GetFirstChild(), child);
  // The local position is recomputed to hold the world one: 1 - 10 = -9.
  ExpectTransformNear(child->GetLocalPosition(), vec3(-9, 0, 0), 0);
  ExpectTransformNear(child->GetWorldPosition(), vec3(1, 0, 0), 0);

  // A turned parent: the child's world pose is still where it was.
  CoTransform* turned = New();
  turned->SetLocalTransform(vec3(0, 5, 0), TransformTurnY(90));
  CoTransform* rider = New();
  // The rider faces 30 degrees in the world and its new parent 90, so its local turn becomes 30 -
  // 90 = -60 degrees.
  rider->SetLocalTransform(vec3(3, 0, 1), TransformTurnY(30));
  rider->SetParent(turned);
  ExpectTransformNear(rider->GetWorldPosition(), vec3(3, 0, 1));
  ExpectTransformRotation(rider->GetWorldRotation(), TransformTurnY(30));
  ExpectTransformRotation(rider->GetLocalRotation(), TransformTurnY(-60));
}

TEST_F(CoTransformTest, AttachingWithLocalTransformTakesItAsTheLocalValues) {
  CoTransform* parent = New();
  parent->SetLocalTransform(vec3(10, 0, 0), TransformTurnY(90));
  auto* child = New<TransformCallbackProbe>();
  Transform local;
  local.position = vec3(0, 0, 2);
  local.rotation = quat::Identity();
  child->SetParent(parent, &local);
  EXPECT_TRUE(child->GetLocalPosition() == vec3(0, 0, 2));
  // (0, 0, 2) turned 90 degrees about Y is (2, 0, 0).
  ExpectTransformNear(child->GetWorldPosition(), vec3(12, 0, 0));
  // With local values supplied there is one change report, after the parent callback. Without them
  // an extra report comes first, as the next test shows.
  EXPECT_EQ(child->calls, (std::vector<std::string>{"parent:set,local", "changed:pr"}));

  // The same parent again with a local transform: stored and invalidated,
  // no callbacks; without one: nothing at all.
  child->calls.clear();
  local.position = vec3(0, 0, 4);
  const u64 count = child->GetChangeCount();
  child->SetParent(parent, &local);
  // Dirtiness has to be checked before the world position is read, because that read cleans the
  // node.
  EXPECT_TRUE(child->IsDirty());
  EXPECT_EQ(child->GetChangeCount(), count + 1);
  ExpectTransformNear(child->GetWorldPosition(), vec3(14, 0, 0));
  child->SetParent(parent);
  EXPECT_FALSE(child->IsDirty());
  EXPECT_EQ(child->GetChangeCount(), count + 1);
  EXPECT_TRUE(child->calls.empty());
}

TEST_F(CoTransformTest, AttachingWithoutLocalTransformReportsTheMoveThenTheNewParent) {
  CoTransform* parent = New();
  auto* child = New<TransformCallbackProbe>();
  child->SetParent(parent);
  // The first report comes from rewriting the local values to hold the world pose, and the second
  // follows the switch to the new parent.
  EXPECT_EQ(child->calls, (std::vector<std::string>{"changed:pr", "parent:set", "changed:pr"}));
}

TEST_F(CoTransformTest, SetLocalRotationWithTheCurrentValueChangesNothing) {
  auto* t = New<TransformCallbackProbe>();
  // A new transform already holds the identity, so the write is dropped before it can dirty the
  // node or raise the count.
  t->SetLocalRotation(quat::Identity());
  EXPECT_FALSE(t->IsDirty());
  EXPECT_EQ(t->GetChangeCount(), 0u);
  EXPECT_TRUE(t->calls.empty());

  t->SetLocalRotation(TransformTurnY(45));
  EXPECT_TRUE(t->IsDirty());
  EXPECT_EQ(t->GetChangeCount(), 1u);
  EXPECT_EQ(t->calls, (std::vector<std::string>{"changed:-r"}));
}

TEST_F(CoTransformTest, WritesRaiseTheCountByOneAndReportWhatChanged) {
  auto* t = New<TransformCallbackProbe>();
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*write)(CoTransform*);
    const char* call;
  };
  // The rows run in order on one transform. Each rotation written differs from the one before, so
  // the shortcut for an unchanged rotation does not hide a write.
  const Case cases[] = {
      {"SetLocalTransform", [](CoTransform* x) { x->SetLocalTransform(vec3(1, 2, 3), TransformTurnY(10)); }, "changed:pr"},
      {"SetLocalPosition", [](CoTransform* x) { x->SetLocalPosition(vec3(4, 5, 6)); }, "changed:p-"},
      {"SetLocalRotation", [](CoTransform* x) { x->SetLocalRotation(TransformTurnY(20)); }, "changed:-r"},
      {"SetWorldTransform", [](CoTransform* x) { x->SetWorldTransform(vec3(1, 1, 1), TransformTurnY(30)); }, "changed:pr"},
      {"SetWorldMatrix",
       [](CoTransform* x) { x->SetWorldMatrix(mat4::FromQuatPosition(TransformTurnY(40), vec3(2, 2, 2))); },
       "changed:pr"},
      {"SetWorldPositionRotation",
       [](CoTransform* x) { x->SetWorldPositionRotation(TransformTurnY(50), vec3(3, 3, 3)); }, "changed:pr"},
      {"SetWorldPosition", [](CoTransform* x) { x->SetWorldPosition(vec3(4, 4, 4)); }, "changed:p-"},
      {"SetWorldRotation", [](CoTransform* x) { x->SetWorldRotation(TransformTurnY(60)); }, "changed:-r"},
      {"Move 1", [](CoTransform* x) { x->Move(vec3(1, 0, 0), TransformTurnY(5), kMOVE_OffsetAndRotation); }, "changed:pr"},
      {"Move 2", [](CoTransform* x) { x->Move(vec3(1, 0, 0), TransformTurnY(5), kMOVE_Offset); }, "changed:p-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this read the node would still be dirty from the previous row, and the IsDirty check
    // below would prove nothing.
    t->GetWorldPosition();  // clean
    t->calls.clear();
    const u64 before = t->GetChangeCount();
    c.write(t);
    EXPECT_TRUE(t->IsDirty());
    EXPECT_EQ(t->GetChangeCount(), before + 1);
    EXPECT_EQ(t->calls, std::vector<std::string>{c.call});
  }

  // The quiet form moves the transform without a callback.
  t->calls.clear();
  const u64 before = t->GetChangeCount();
  t->SetWorldTransformQuiet(TransformTurnY(70), vec3(9, 9, 9));
  EXPECT_TRUE(t->calls.empty());
  // The count still rises, so code that compares counts notices a quiet move even though no
  // callback ran.
  EXPECT_EQ(t->GetChangeCount(), before + 1);
  EXPECT_TRUE(t->GetWorldPosition() == vec3(9, 9, 9));
  // Move with neither flag does nothing.
  t->Move(vec3(1, 0, 0), TransformTurnY(5), 0);
  EXPECT_TRUE(t->calls.empty());
  EXPECT_EQ(t->GetChangeCount(), before + 1);
}

TEST_F(CoTransformTest, WorldWritesUnderAParentLandWhereAsked) {
  CoTransform* parent = New();
  // The parent is both shifted and turned, so a world write stored as local values without
  // conversion would land somewhere else.
  parent->SetLocalTransform(vec3(10, 0, 0), TransformTurnY(90));
  CoTransform* child = New();
  child->SetParent(parent);

  child->SetWorldTransform(vec3(1, 2, 3), TransformTurnY(45));
  ExpectTransformNear(child->GetWorldPosition(), vec3(1, 2, 3));
  ExpectTransformRotation(child->GetWorldRotation(), TransformTurnY(45));

  // Writing one part must keep the other: the 45 degree turn survives this call, and the position
  // set here survives the rotation write that follows.
  child->SetWorldPosition(vec3(-4, 0, 7));
  ExpectTransformNear(child->GetWorldPosition(), vec3(-4, 0, 7));
  ExpectTransformRotation(child->GetWorldRotation(), TransformTurnY(45));

  child->SetWorldRotation(TransformTurnY(-30));
  ExpectTransformNear(child->GetWorldPosition(), vec3(-4, 0, 7));
  ExpectTransformRotation(child->GetWorldRotation(), TransformTurnY(-30));

  child->SetWorldMatrix(mat4::FromQuatPosition(TransformTurnY(120), vec3(5, 6, 7)));
  ExpectTransformNear(child->GetWorldPosition(), vec3(5, 6, 7));
  ExpectTransformRotation(child->GetWorldRotation(), TransformTurnY(120));

  // This call takes the rotation first and the position second, the reverse of SetWorldTransform.
  child->SetWorldTransformQuiet(TransformTurnY(15), vec3(0, 1, 0));
  ExpectTransformNear(child->GetWorldPosition(), vec3(0, 1, 0));
  ExpectTransformRotation(child->GetWorldRotation(), TransformTurnY(15));
}

TEST_F(CoTransformTest, MatrixRotationsOfEveryBranchComeBackAsTheirQuaternion) {
  // The matrix-to-quaternion step takes a different branch for rotations
  // near a half turn about each axis.
  const quat rotations[] = {
      TransformTurnY(10),
      quat::FromAxisAngle({vec3(1, 0, 0), 179}),
      quat::FromAxisAngle({vec3(0, 1, 0), 179}),
      quat::FromAxisAngle({vec3(0, 0, 1), 179}),
      quat::FromAxisAngle({vec3(1, 2, 3), -100}),
  };
  for (const quat& q : rotations) {
    // At 179 degrees w is about 0.009 and the matrix trace is about -1, so recovering the
    // quaternion by dividing by w would lose precision. That is why the half turns need branches
    // of their own.
    const quat n = quat::Normalize(q);
    ExpectTransformRotation(QuatFromMatrixRotation(mat4::FromQuatPosition(n, vec3())), n);
  }
}

TEST_F(CoTransformTest, MovingAParentDirtiesAndCountsEveryDescendantButStopsAtDirtySubtrees) {
  CoTransform* root = New();
  CoTransform* a = New();
  CoTransform* b = New();
  CoTransform* c = New();
  a->SetParent(root);
  b->SetParent(a);
  c->SetParent(b);
  c->GetWorldPosition();  // cleans the whole chain
  for (CoTransform* t : {root, a, b, c}) EXPECT_FALSE(t->IsDirty());

  const u64 a0 = a->GetChangeCount(), b0 = b->GetChangeCount(), c0 = c->GetChangeCount();
  root->SetLocalPosition(vec3(0, 1, 0));
  for (CoTransform* t : {root, a, b, c}) EXPECT_TRUE(t->IsDirty());
  EXPECT_EQ(a->GetChangeCount(), a0 + 1);
  EXPECT_EQ(b->GetChangeCount(), b0 + 1);
  EXPECT_EQ(c->GetChangeCount(), c0 + 1);
  // This read also cleans the chain again, which the next step needs: a must be clean when b is
  // written.
  ExpectTransformNear(c->GetWorldPosition(), vec3(0, 1, 0));

  // b dirty on its own (c with it); then a moves: b counts, c is not visited.
  b->SetLocalPosition(vec3(1, 0, 0));
  EXPECT_FALSE(a->IsDirty());
  EXPECT_TRUE(c->IsDirty());
  const u64 b1 = b->GetChangeCount(), c1 = c->GetChangeCount();
  a->SetLocalPosition(vec3(0, 0, 1));
  // Invalidation stops below b because c is already dirty. A node's count can therefore stay the
  // same while an ancestor moves, if the node has not been read in between.
  EXPECT_EQ(b->GetChangeCount(), b1 + 1);
  EXPECT_EQ(c->GetChangeCount(), c1);
  // Skipping c loses nothing, since the read rebuilds it from the chain: (0, 1, 0) + (0, 0, 1) +
  // (1, 0, 0).
  ExpectTransformNear(c->GetWorldPosition(), vec3(1, 1, 1));
}

TEST_F(CoTransformTest, ChangeStampSumsTheCountsOfTheChain) {
  CoTransform* root = New();
  CoTransform* child = New();
  child->SetParent(root);
  const u64 stamp = child->GetChangeStamp();
  EXPECT_EQ(stamp, root->GetChangeCount() + child->GetChangeCount());
  root->SetLocalPosition(vec3(1, 0, 0));
  // The root counts its write, the child its invalidation.
  EXPECT_EQ(child->GetChangeStamp(), stamp + 2);
  // With no ancestors the sum is the node's own count.
  EXPECT_EQ(root->GetChangeStamp(), root->GetChangeCount());
}

TEST_F(CoTransformTest, DestroyingAParentLeavesItsChildrenInPlaceWithoutParent) {
  CoTransform* parent = New();
  parent->SetLocalTransform(vec3(10, 0, 0), TransformTurnY(90));
  CoTransform* a = New();
  CoTransform* b = New();
  Transform local;
  local.position = vec3(0, 0, 1);
  local.rotation = quat::Identity();
  a->SetParent(parent, &local);
  b->SetParent(parent, &local);
  // Copied by value before the parent goes. The offset (0, 0, 1) turned 90 degrees is (1, 0, 0),
  // so both children stand at (11, 0, 0).
  const vec3 where = a->GetWorldPosition();
  Delete(parent);
  for (CoTransform* t : {a, b}) {
    EXPECT_EQ(t->GetParent(), nullptr);
    EXPECT_EQ(t->GetNextSibling(), nullptr);
    ExpectTransformNear(t->GetWorldPosition(), where);
    // Without a parent, local and world agree, so the old world pose must have been written back
    // into the local values.
    ExpectTransformNear(t->GetLocalPosition(), where);
    ExpectTransformRotation(t->GetWorldRotation(), TransformTurnY(90));
  }

  // A child that goes first leaves its parent's list.
  CoTransform* p = New();
  CoTransform* x = New();
  CoTransform* y = New();
  x->SetParent(p);
  y->SetParent(p);
  // As the newest child, y heads the list, so removing it must make x the first child again.
  Delete(y);
  EXPECT_EQ(p->GetFirstChild(), x);
  EXPECT_EQ(x->GetNextSibling(), nullptr);
}

TEST_F(CoTransformTest, AParentlessTransformReportsItsLocalValuesEvenWhileDirty) {
  CoTransform* parent = New();
  parent->SetLocalPosition(vec3(10, 0, 0));
  CoTransform* t = New();
  t->SetParent(parent);
  t->SetLocalPosition(vec3(1, 0, 0));
  ExpectTransformNear(t->GetWorldPosition(), vec3(11, 0, 0));  // the cache holds (11, 0, 0)

  Transform local;
  local.position = vec3(2, 0, 0);
  local.rotation = TransformTurnY(30);
  t->SetParent(nullptr, &local);
  // Still dirty here, so the cached (11, 0, 0) is out of date. The reads below must return the new
  // local values instead.
  EXPECT_TRUE(t->IsDirty());
  EXPECT_TRUE(t->GetWorldPosition() == vec3(2, 0, 0));
  EXPECT_TRUE(t->GetWorldRotation() == TransformTurnY(30));
}

TEST_F(CoTransformTest, MoveTurnsTheOffsetByTheRotationFromBeforeTheMove) {
  CoTransform* t = New();
  t->SetLocalRotation(TransformTurnY(90));
  const quat before = t->GetLocalRotation();
  t->Move(vec3(0, 0, 1), TransformTurnY(90), kMOVE_OffsetAndRotation);
  // (0, 0, 1) turned by the old 90 degrees is (1, 0, 0), not the (0, 0, -1)
  // of the new 180.
  ExpectTransformNear(t->GetLocalPosition(), vec3(1, 0, 0));
  ExpectTransformRotation(t->GetLocalRotation(), quat::Normalize(quat::Multiply(before, TransformTurnY(90))));

  // The turn is now 180 degrees, so the offset becomes (0, 0, -1) and adds to (1, 0, 0). The
  // rotation argument is ignored without its flag, which keeps the turn at 180.
  t->Move(vec3(0, 0, 1), TransformTurnY(90), kMOVE_Offset);
  ExpectTransformNear(t->GetLocalPosition(), vec3(1, 0, -1));
  ExpectTransformRotation(t->GetLocalRotation(), TransformTurnY(180));
}

TEST_F(CoTransformTest, DirectionsFollowTheWorldRotation) {
  CoTransform* parent = New();
  parent->SetLocalRotation(TransformTurnY(90));
  CoTransform* t = New();
  // Alone with the identity: forward is -Z.
  ExpectTransformNear(t->GetForward(), vec3(0, 0, -1));
  ExpectTransformNear(t->GetUp(), vec3(0, 1, 0));
  ExpectTransformNear(t->GetRight(), vec3(1, 0, 0));
  Transform local;
  local.position = vec3();
  local.rotation = quat::Identity();
  t->SetParent(parent, &local);
  // The parent's quarter turn carries -Z to -X and +X to -Z, while the Y axis it turns about stays
  // put.
  ExpectTransformNear(t->GetForward(), vec3(-1, 0, 0));
  ExpectTransformNear(t->GetZAxis(), vec3(1, 0, 0));
  ExpectTransformNear(t->GetRight(), vec3(0, 0, -1));
  ExpectTransformNear(t->GetLeft(), vec3(0, 0, 1));
  ExpectTransformNear(t->GetUp(), vec3(0, 1, 0));
}

TEST_F(CoTransformTest, CollectDescendantsIsDepthFirstInListOrder) {
  CoTransform* root = New();
  CoTransform* a = New();
  CoTransform* b = New();
  CoTransform* c = New();
  CoTransform* d = New();
  a->SetParent(root);
  b->SetParent(root);  // the list is b, a: newest first
  c->SetParent(a);
  d->SetParent(b);
  Array<CoTransform*> out;
  // The root itself is not in the output. A child's whole subtree is listed before its sibling, so
  // d comes ahead of a.
  root->CollectDescendants(out);
  ASSERT_EQ(out.Count(), 4u);
  EXPECT_EQ(out[0], b);
  EXPECT_EQ(out[1], d);
  EXPECT_EQ(out[2], a);
  EXPECT_EQ(out[3], c);
}

TEST_F(CoTransformTest, RotationsAreRenormalisedExactlyAsTheTransformDoesIt) {
  // The transform's own normalisation: e = |q|²/2, f = 1.5 - e,
  // f = f(1.5 - f²e), then w clamped.
  const quat inputs[] = {quat(0, 0, 0, 1.1f), quat(0.3f, 0.4f, 0.1f, 0.95f), quat(0, 0.8f, 0, 0.5f)};
  // These are two Newton steps toward 1 / |q|, starting from 1. For w = 1.1, e = 0.605 gives f =
  // 0.895, then about 0.9088, so w ends near 0.9996 rather than exactly 1.
  for (const quat& q : inputs) {
    const f32 e = (q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w) / 2;
    f32 f = 1.5f - e;
    f = f * (1.5f - f * f * e);
    const quat expected(q.x * f, q.y * f, q.z * f, std::fmin(1.0f, std::fmax(-1.0f, q.w * f)));
    const quat got = NormalizeTransformRotation(q);
    // The comparison is exact, so the expected value repeats the same float operations in the same
    // order. Even an equivalent rearrangement could differ in the last bit.
    EXPECT_EQ(got.x, expected.x);
    EXPECT_EQ(got.y, expected.y);
    EXPECT_EQ(got.z, expected.z);
    EXPECT_EQ(got.w, expected.w);

    CoTransform* t = New();
    t->SetLocalRotation(q);
    // The stored rotation is the renormalised one, not the quaternion that was passed in.
    EXPECT_TRUE(t->GetLocalRotation() == got);
  }

  // The world rotation of a child: Combine's product and renormalisation,
  // then the transform's own once more.
  CoTransform* parent = New();
  parent->SetLocalTransform(vec3(1, 2, 3), quat(0.1f, 0.7f, 0.1f, 0.7f));
  CoTransform* child = New();
  Transform local;
  local.position = vec3(1, 0, 0);
  local.rotation = quat(0.2f, 0.1f, 0.6f, 0.77f);
  child->SetParent(parent, &local);
  Transform parentWorld;
  parentWorld.position = parent->GetLocalPosition();
  // Reads back what the parent holds instead of reusing the literal, because the child's world
  // pose is built from the stored values.
  parentWorld.rotation = parent->GetLocalRotation();
  const Transform combined = Transform::Combine(parentWorld, local);
  const quat expected = NormalizeTransformRotation(combined.rotation);
  const quat got = child->GetWorldRotation();
  EXPECT_EQ(got.x, expected.x);
  EXPECT_EQ(got.y, expected.y);
  EXPECT_EQ(got.z, expected.z);
  EXPECT_EQ(got.w, expected.w);
  EXPECT_TRUE(child->GetWorldPosition() == combined.position);
}

class CoTransformParentLoop : public CoTransformTest {
protected:
  // The listener receives this fixture as its context, so it must be registered and removed within
  // the fixture's lifetime.
  void SetUp() override { Log::AddListener(&Collect, this); }
  void TearDown() override {
    // Removed before the base deletes the nodes, so nothing logged during teardown reaches the
    // fixture. The arguments are in the opposite order to AddListener.
    Log::RemoveListener(this, &Collect);
    CoTransformTest::TearDown();
  }
  // Static so that it can serve as a plain callback, with the fixture arriving through context.
  // Other severities are skipped, and the line is copied into a string, so its buffer need not
  // outlive the call.
  static void Collect(void* context, int, int severity, const char* line) {
    if (severity == kLOG_Warning) static_cast<CoTransformParentLoop*>(context)->warnings.push_back(line);
  }
  std::vector<std::string> warnings;
};

TEST_F(CoTransformParentLoop, SetParentRefusesItselfAndItsDescendantsWithAWarning) {
  CoTransform* root = New();
  CoTransform* a = New();
  CoTransform* b = New();
  a->SetParent(root);
  b->SetParent(a);
  // The stamp covers b, a and root, so comparing it later shows that the refused calls changed no
  // count along the chain.
  const u64 stamp = b->GetChangeStamp();

  // The first pass tries a as its own parent, the second tries its child b.
  for (CoTransform* loop : {a, b}) {
    warnings.clear();
    a->SetParent(loop);
    // Must be an ASSERT, because the next line indexes the first warning.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("WARN"), std::string::npos);
  }
  EXPECT_EQ(a->GetParent(), root);
  EXPECT_EQ(b->GetParent(), a);
  EXPECT_EQ(root->GetFirstChild(), a);
  EXPECT_EQ(a->GetFirstChild(), b);
  EXPECT_EQ(b->GetChangeStamp(), stamp);
  // Moving the root still ends (no loop was made).
  root->SetLocalPosition(vec3(1, 0, 0));
  ExpectTransformNear(b->GetWorldPosition(), vec3(1, 0, 0));
}

// On an entity the transform fills the transform slot.
class CoTransformOnEntity : public objtest::ObjectModelTest {};

TEST_F(CoTransformOnEntity, FillsTheEntityTransformSlot) {
  Entity* e = NewEntity();
  // Created through the runtime type, which returns a base pointer, hence the cast. This fixture
  // is not CoTransformTest, so the node is not in an owned list.
  auto* t = static_cast<CoTransform*>(CoTransform::GetStaticType()->CreateObject());
  ASSERT_NE(t, nullptr);
  e->AddComponent(t);
  EXPECT_EQ(e->GetCachedComponent(kSLOT_Transform), t);
  EXPECT_EQ(e->GetComponent<CoTransform>(), t);
}

}  // namespace

TEST_F(CoTransformTest, TheViewMatrixUndoesTheWorldMatrixOfAChildTransform) {
  CoTransform* parent = New();
  CoTransform* child = New();
  parent->SetLocalTransform(vec3(1, 2, 3), TransformTurnY(90.0f));
  child->SetParent(parent);
  // Set after attaching, so these values are relative to the parent. The offset (0, 0, -4) turned
  // 90 degrees is (-4, 0, 0), placing the child at (-3, 2, 3) with a world turn of 120 degrees.
  child->SetLocalTransform(vec3(0, 0, -4), TransformTurnY(30.0f));
  mat4 world, view;
  child->GetWorldMatrix(world);
  child->GetViewMatrix(view);
  // The translation sits in the last row, so points multiply from the left and world * view
  // applies the world matrix first.
  ExpectTransformNear(world.Row3(3), child->GetWorldPosition());
  ExpectTransformNear(mat4::TransformPoint3(view, child->GetWorldPosition()), vec3(0, 0, 0));
  const mat4 product = world * view;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(product.m[i][j], i == j ? 1.0f : 0.0f, 1e-5f);
}
