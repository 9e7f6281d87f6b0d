// A particle billboard: the screen quad's corner (0..1) moved to the pivot
// and turned by the particle's rotation, spread along the camera's right
// and up vectors by the particle's two sizes around its place (relative
// to the emitter), then to clip space. The instance rows are the 64-byte
// billboard records: position and age, sizes, incandescence and user
// value, velocity and rotation, colour and alpha.
layout(location = KW_POSITION) in vec4 aCorner;
layout(location = KW_BINORMAL) in vec4 aPositionAge;
layout(location = KW_BINORMAL1) in vec4 aSizes;
layout(location = KW_BINORMAL2) in vec4 aVelocityRotation;
layout(location = KW_BINORMAL4) in vec4 aColour;
out vec2 vTexCoord;
out vec4 vColour;
out float vIncandescence;

#define KW_ROWS(m) mat4(m(0), m(1), m(2), m(3))

void main() {
  vec2 corner = aCorner.xy + g_vPivotCenter.xy;
  float c = cos(aVelocityRotation.w);
  float s = sin(aVelocityRotation.w);
  vec2 turned = vec2(corner.x * c - corner.y * s, corner.x * s + corner.y * c);
  vec3 camWorld = g_vEmitterPosition.xyz + aPositionAge.xyz - g_vCameraPosition.xyz;
  camWorld += g_vCameraRight.xyz * (turned.x * aSizes.x) + g_vCameraUp.xyz * (turned.y * aSizes.y);
  gl_Position = KW_ROWS(g_mCamWorldToProject) * vec4(camWorld, 1.0);
  vTexCoord = vec2(aCorner.x, 1.0 - aCorner.y);
  vColour = aColour * g_vParticleTintColor;
  vIncandescence = aSizes.z;
}
