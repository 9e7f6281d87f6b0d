// CoRenderFoliage: a render mesh that sways in the wind. It carries the
// wind response the foliage renderer reads (FoliageInstance::SimParams:
// the wind direction 1, 0, 0 and the response, flutter, frequency, bend
// and wavelength settings), exposed as a whole ("Params", read from the
// defaults when the text starts a fresh record) and field by field; it
// hands the record to the frame with its mesh.
//
// Ownership, threads and failures: those of CoRenderMesh.
#pragma once

#include "effects/co_render_mesh.h"
#include "render/scene/mesh_instance.h"

class CoRenderFoliage : public CoRenderMesh {
public:
  static constexpr const char* kTypeName = "CoRenderFoliage";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  CoRenderFoliage();

  RenderMeshSource GetMeshSource() override;

  FoliageInstance::SimParams params;
};
