#include "world/scope/object_scope.h"

#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "world/objects/object_data.h"

RTTIType* ObjectScope::GetStaticType() {
  return StaticTypeRecord<ObjectScope>(&RTTIObject::GetStaticType, &ClassFactory<ObjectScope>,
                                       &ObjectScope::GetAttributes, kMEMTAG_Object);
}

Array<Attribute*>* ObjectScope::GetAttributes() { return RTTIObject::GetAttributes(); }

ObjectScope::ObjectScope() : m_position(0, 0, 0) {
  Type = GetStaticType();
  m_sceneKey[0] = kSceneKey_UnnamedScope;
  m_sceneKey[1] = kSceneKey_UnnamedScope;
}

ObjectScope::ObjectScope(RsRef<ObjectData> data, const Name& name)
    : m_name(name), m_position(0, 0, 0), m_data(data) {
  Type = GetStaticType();
  m_sceneKey[0] = name.IsEmpty() ? kSceneKey_UnnamedScope : kSceneKey_NamedScope;
  m_sceneKey[1] = data.Handle() >> 4;
}

ObjectScope::~ObjectScope() {
  ReleaseEffects();
  ReleaseStaticObjects();
  if (m_domain != nullptr && !m_domain->IsReleased()) m_domain->Release();
  m_domain = nullptr;
}

void ObjectScope::CreatePlacedObjects() {}
void ObjectScope::SpawnStaticObjectsFromData() {}
void ObjectScope::SpawnStaticObjects(RsRef<CollisionShape>, s32, Domain*, const Name&) {}
void ObjectScope::ReleaseStaticObjects() {}
void ObjectScope::SpawnVisualsAndEffects() {}
void ObjectScope::SpawnEffects(const Name&, Domain*) {}
void ObjectScope::ReleaseEffects() {}
