// CoDummyPhysics: the component that holds an entity's static rigid
// bodies (terrain, placed collision). Adding a body makes the component
// the body's owner; clearing detaches every body (owner reset) and empties
// the list.
//
// Ownership: the component does not own its bodies: whoever created them
// removes them from the physics world and deletes them, after clearing
// the component. Threads: the thread that steps the worlds. Failures:
// none reported.
#pragma once

#include "core/containers/array.h"
#include "object/entity/component.h"

class btRigidBody;

class CoDummyPhysics : public Component {
public:
  static constexpr const char* kTypeName = "CoDummyPhysics";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  CoDummyPhysics();
  ~CoDummyPhysics() override;

  void AddBody(btRigidBody* body);
  void ClearBodies();

  u32 GetBodyCount() const { return m_bodies.Count(); }
  btRigidBody* GetBody(u32 index) const { return m_bodies[index]; }

private:
  Array<btRigidBody*> m_bodies{kMEMTAG_PhysicsRuntime};
};
