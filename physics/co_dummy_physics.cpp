/*
 * Keeps a list of rigid bodies and marks this component as their owner, so that code holding a
 * body can find the component.
 */
#include "physics/co_dummy_physics.h"

#include "physics/rigid_body.h"

RTTIType* CoDummyPhysics::GetStaticType() {
  return StaticTypeRecord<CoDummyPhysics>(&Component::GetStaticType, &ClassFactory<CoDummyPhysics>,
                                          &CoDummyPhysics::GetAttributes, kMEMTAG_PhysicsRuntime);
}

Array<Attribute*>* CoDummyPhysics::GetAttributes() { return Component::GetAttributes(); }

CoDummyPhysics::CoDummyPhysics() { Type = GetStaticType(); }

CoDummyPhysics::~CoDummyPhysics() { ClearBodies(); }

void CoDummyPhysics::AddBody(btRigidBody* body) {
  if (body == nullptr) return;
  SetRigidBodyOwner(body, this);
  m_bodies.PushBack(body);
}

void CoDummyPhysics::ClearBodies() {
  // A body that has meanwhile been given another owner keeps that owner; only marks pointing here
  // are reset.
  for (u32 i = 0; i < m_bodies.Count(); ++i)
    if (GetRigidBodyOwner(m_bodies[i]) == this) SetRigidBodyOwner(m_bodies[i], nullptr);
  m_bodies.SetCount(0);
}
