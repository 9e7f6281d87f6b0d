// A ribbon point's side of the strip: its world place moved sideways by
// the signed half width, across the emitter's up vector
// (g_eRibbonOrientation 0) or across the view (1), the direction along
// the ribbon at the point; the texture runs along the ribbon by its
// distance over the ribbon's length. Vertex rows: world position and
// age, direction and distance, signed half width, incandescence and user
// value, up vector and rotation, colour and alpha.
layout(location = KW_POSITION) in vec4 aPositionAge;
layout(location = KW_TEXCOORD0) in vec4 aDirectionDistance;
layout(location = KW_TEXCOORD1) in vec4 aSide;
layout(location = KW_TEXCOORD2) in vec4 aUpRotation;
layout(location = KW_COLOR0) in vec4 aColour;
out vec2 vTexCoord;
out vec4 vColour;
out float vIncandescence;

#define KW_ROWS(m) mat4(m(0), m(1), m(2), m(3))

void main() {
  vec3 camWorld = aPositionAge.xyz - g_vCameraPosition.xyz;
  vec3 across = aUpRotation.xyz;
  if (g_eRibbonOrientation.x > 0.5) across = cross(aDirectionDistance.xyz, camWorld);
  float size = length(across);
  across = size > 1e-6 ? across / size : vec3(0.0);
  camWorld += across * aSide.x;
  gl_Position = KW_ROWS(g_mCamWorldToProject) * vec4(camWorld, 1.0);
  vTexCoord = vec2(aDirectionDistance.w * g_fInvRibbonLength.x, float(gl_VertexID & 1));
  vColour = aColour * g_vParticleTintColor;
  vIncandescence = aSide.y;
}
