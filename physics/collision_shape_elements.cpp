#include "physics/collision_shape_elements.h"

#include "physics/collision_shape.h"

const Array<CollisionShapeElement>* GetCollisionShapeElements(const CollisionShape* shape) {
  if (shape == nullptr || shape->shape == nullptr || shape->shape->elements.Count() == 0) return nullptr;
  return &shape->shape->elements;
}
