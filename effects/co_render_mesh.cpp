#include "effects/co_render_mesh.h"

#include "object/reflection/typed_attribute.h"
#include "object/values/reference_value_kinds.h"
#include "render/scene/mesh_set_ref.h"

RTTIType* CoRenderMesh::GetStaticType() {
  return StaticTypeRecord<CoRenderMesh>(&Component::GetStaticType, &ClassFactory<CoRenderMesh>,
                                        &CoRenderMesh::GetAttributes, kMEMTAG_Gameplay);
}

Array<Attribute*>* CoRenderMesh::GetAttributes() {
  return ClassAttributeList<CoRenderMesh, Component>([](Array<Attribute*>& list) {
    AddReferenceAttribute<RsRef<::MeshSet>>(list, KW_ATTRIBUTE_OFFSET(CoRenderMesh, MeshSet), "MeshSet");
    AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(CoRenderMesh, CelShaded), "CelShaded");
  });
}

CoRenderMesh::CoRenderMesh() { Type = GetStaticType(); }

void CoRenderMesh::SetMaterialOverride(RsRef<Material> material, RsRef<Material> replacement) {
  overrides.Insert(material, replacement);
}

void CoRenderMesh::RemoveMaterialOverride(RsRef<Material> material) {
  const s32 at = overrides.FindIndex(material);
  if (at >= 0) overrides.RemoveAt(u32(at));
}
