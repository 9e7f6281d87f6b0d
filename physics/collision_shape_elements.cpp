/*
 * Flattens a shape tree's root into a list of placed elements and hands that list out. Only the
 * root's direct children are looked at, so a compound nested inside a compound stays one element.
 */
#include "physics/collision_shape_elements.h"

#include <btBulletDynamicsCommon.h>

#include "physics/collision_shape.h"
#include "physics/sampled_height_field_shape.h"
#include "physics/shapes/collision_shapes.h"
#include "physics/shapes/stitched_heightfield_shape.h"

void BuildCollisionShapeElements(CollisionShapeNode* node) {
  if (node == nullptr) return;
  // Cleared first, so a repeated call rebuilds the list instead of appending duplicates.
  node->elements.SetCount(0);
  node->heightField = nullptr;
  btCollisionShape* root = node->root;
  if (root == nullptr) return;
  if (root->getShapeType() == kSHAPE_Compound) {
    auto* compound = static_cast<btCompoundShape*>(root);
    for (int i = 0; i < compound->getNumChildShapes(); ++i) {
      CollisionShapeElement element;
      element.transform = BodyTransform::FromBullet(compound->getChildTransform(i));
      element.shape = compound->getChildShape(i);
      node->elements.PushBack(element);
    }
    return;
  }
  CollisionShapeElement element;
  element.shape = root;
  node->elements.PushBack(element);
  // The user pointer is read only once the cast confirms the class; otherwise heightField stays
  // null.
  if (root->getShapeType() == kSHAPE_HeightField)
    if (auto* stitched = dynamic_cast<btStitchedHeightfieldShape*>(root))
      node->heightField = static_cast<KWSampledHeightFieldShape*>(stitched->getUserPointer());
}

const Array<CollisionShapeElement>* GetCollisionShapeElements(const CollisionShape* shape) {
  // An empty list counts as none, so a non-null result has at least one element.
  if (shape == nullptr || shape->shape == nullptr || shape->shape->elements.Count() == 0) return nullptr;
  return &shape->shape->elements;
}
