// CoDebugRender: the debug-shape component, one shape drawn at its entity:
// a sphere, cylinder, box, cone, directed cone, camera frustum or line, with
// a colour, an alpha, the draw groups it belongs to (one bit per group) and
// the size values of its shape. It is pure data: attaching, detaching and
// stepping do nothing.
//
// The reflected attributes: "Type" reads and writes the shape by its
// RenderType name (compiled as its 32-bit value), "TypeI" the same word as
// a number, so the one read last wins; "Group" the group: SetGroup keeps
// one bit only, the value's low five bits (32 is group 0, -1 group 31), and
// GetGroup reads the lowest set bit, 24 when none is set. "Color" replaces
// red, green and blue and keeps alpha, "Alpha" the alpha alone. "NearZ",
// "FarZ", "Radius", "LineStart" and "LineEnd" are the fields themselves.
// No setter rejects anything.
//
// What the drawing reads: Radius for spheres, NearZ and FarZ for the
// camera frustum, LineStart and LineEnd (in the entity's frame) for lines.
// The values without attributes keep what construction gives them; the
// debug-world renderer interprets them as it sees fit.
//
// Ownership: the entity owns the component. Threads: the thread that
// steps the worlds. Failures: none.
#pragma once

#include "core/math/vector.h"
#include "core/text/enum_registry.h"
#include "core/types.h"
#include "object/entity/component.h"
#include "object/reflection/type_identity.h"

enum RenderType : s32 {
  RT_Sphere = 0,
  RT_Cylinder = 1,
  RT_Box = 2,
  RT_Cone = 3,
  RT_DirectedCone = 4,
  RT_Camera = 5,
  RT_Line = 6,
};
KW_TYPE_NAME(RenderType, "RenderType");

// The enum registry's key of RenderType, its names "RT_Sphere" ...
// "RT_Line" registered on the first call.
EnumTypeKey RenderTypeEnum();

class CoDebugRender : public Component {
public:
  static constexpr const char* kTypeName = "CoDebugRender";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  // The group read when no bit of the mask is set.
  static constexpr s32 kNoGroup = 24;

  CoDebugRender();

  s32 GetRenderType() const { return renderType; }
  void SetRenderType(const s32& type) { renderType = type; }
  s32 GetGroup() const;
  void SetGroup(const s32& group);
  vec3 GetColor() const { return vec3(color.r, color.g, color.b); }
  void SetColor(const vec3& rgb);
  f32 GetAlpha() const { return color.a; }
  void SetAlpha(const f32& alpha) { color.a = alpha; }

  // In declaration order, with their values after construction.
  u32 groupMask = 1;          // bit g: draw group g
  s32 renderType = RT_Sphere;
  Color color{1.0f, 1.0f, 1.0f, 1.0f};
  s32 drawStyle = 1;
  vec3 centre{0.0f, 0.0f, 0.0f};  // offset from the entity
  f32 Radius = 1.0f;
  vec3 axis{0.0f, 0.0f, 0.0f};
  f32 height = 1.0f;
  f32 topRadius = 1.0f;
  vec3 boxMin{-1.0f, -1.0f, -1.0f};
  vec3 boxMax{1.0f, 1.0f, 1.0f};
  f32 NearZ = 0.0f;
  f32 FarZ = 0.85f;
  vec3 LineStart{0.0f, 0.0f, 0.0f};
  vec3 LineEnd{0.0f, 0.0f, 0.0f};
  vec3 direction{0.0f, 0.0f, 0.0f};
  f32 arrowLength = 3.0f;
  f32 arrowWidth = 1.0f;
  bool depthTested = true;

private:
  // The enum view of the same word, for the "Type" attribute.
  RenderType GetRenderTypeName() const { return static_cast<RenderType>(renderType); }
  void SetRenderTypeName(const RenderType& type) { renderType = type; }
};

// Registers the RenderType names and CoDebugRender (at start-up, before
// prototype files are read).
void RegisterDebugRenderTypes();
