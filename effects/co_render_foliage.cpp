/*
 * Adds a wind response record to a render mesh: the attributes fill it as a whole or field by
 * field, and GetMeshSource lets the base class describe the mesh and then attaches the record.
 */
#include "effects/co_render_foliage.h"

#include "object/reflection/typed_attribute.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/record_value_kinds.h"

RTTIType* CoRenderFoliage::GetStaticType() {
  return StaticTypeRecord<CoRenderFoliage>(&CoRenderMesh::GetStaticType, &ClassFactory<CoRenderFoliage>,
                                           &CoRenderFoliage::GetAttributes, kMEMTAG_Gameplay);
}

Array<Attribute*>* CoRenderFoliage::GetAttributes() {
  return ClassAttributeList<CoRenderFoliage, CoRenderMesh>([](Array<Attribute*>& list) {
    using C = CoRenderFoliage;
    using P = FoliageInstance::SimParams;
    // The whole record and the fields below share the same storage, so where both are given, the
    // one written last decides a field's value.
    AddReferenceAttribute<P>(list, KW_ATTRIBUTE_OFFSET(C, params), "Params");
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, params.WindResponseMag), "WindResponseMag");
    AddReferenceAttribute<vec2>(list, KW_ATTRIBUTE_OFFSET(C, params.WindResponseFreq), "WindResponseFreq");
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, params.BranchFreq), "BranchFreq");
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, params.LeafFreq), "LeafFreq");
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, params.BranchWindResponseMag), "BranchWindResponseMag");
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, params.BranchFlutter), "BranchFlutter");
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, params.LeafFlutter), "LeafFlutter");
    AddReferenceAttribute<vec2>(list, KW_ATTRIBUTE_OFFSET(C, params.BranchBendRange), "BranchBendRange");
    AddReferenceAttribute<vec2>(list, KW_ATTRIBUTE_OFFSET(C, params.LeafBendRange), "LeafBendRange");
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, params.BranchWavelength), "BranchWavelength");
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, params.LeafWavelength), "LeafWavelength");
  });
}

CoRenderFoliage::CoRenderFoliage() { Type = GetStaticType(); }

RenderMeshSource CoRenderFoliage::GetMeshSource() {
  RenderMeshSource source = CoRenderMesh::GetMeshSource();
  // A pointer, not a copy: changes to params show through a source already handed out, and the
  // source must not be used once this component is gone.
  source.foliage = &params;
  return source;
}
