// WaitForComponentAction: waits until a component of another entity has
// finished its queued actions: it runs while the current state of that
// component's machine has an unfinished action in its root queue and
// succeeds as soon as it has none (possibly on its first tick). The
// component is the entity's first of the class named at construction.
//
// Record "WaitForComponentAction" (parent Action, a factory, no
// attributes). Ownership, threads: as Action; it holds a counted reference
// on the entity. Failures: a missing entity, an unknown class name or an
// entity without a component of that class fail it at once.
#pragma once

#include "core/text/name.h"
#include "object/entity/entity_ref.h"
#include "object/simulation/action.h"

class Entity;

class WaitForComponentAction : public Action {
public:
  static constexpr const char* kTypeName = "WaitForComponentAction";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  WaitForComponentAction() { Type = GetStaticType(); }
  WaitForComponentAction(Entity* entity, const Name& componentType);

  s32 OnChildrenDone(f32 dt) override;

private:
  EntityRef m_entity;
  Name m_componentType;
};
