#include "effects/co_render_mesh.h"

#include "object/reflection/typed_attribute.h"
#include "object/values/reference_value_kinds.h"
#include "render/scene/mesh_set.h"

RTTIType* CoRenderMesh::GetStaticType() {
  return StaticTypeRecord<CoRenderMesh>(&Component::GetStaticType, &ClassFactory<CoRenderMesh>,
                                        &CoRenderMesh::GetAttributes, kMEMTAG_Gameplay);
}

Array<Attribute*>* CoRenderMesh::GetAttributes() {
  return ClassAttributeList<CoRenderMesh, Component>([](Array<Attribute*>& list) {
    AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<RsRef<::MeshSet>, CoRenderMesh>(
                           "MeshSet", &CoRenderMesh::GetMeshSet, &CoRenderMesh::SetMeshSet));
    AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(CoRenderMesh, CelShaded), "CelShaded");
  });
}

CoRenderMesh::CoRenderMesh() { Type = GetStaticType(); }
