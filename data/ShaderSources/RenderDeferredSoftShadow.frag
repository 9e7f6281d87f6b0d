// One sphere of a soft contact shadow over the screen's shadow mask. The
// screen depth under the pixel goes back through the projection into a
// view position, and from there into the offset from the sphere's centre
// along the world's axes (cam-world space has them; the vertical offset
// divided by the sphere's vertical stretch). The shadow is the sphere's
// strength (g_vSoftShadowParams.x over the squared radius) at the centre,
// fading smoothly to nothing at the radius, and only below the sphere's
// top. The mask is multiplied by one less the shadow; the sky keeps it.
in vec3 vScreen;

#define KW_ROWS(m) mat4(m(0), m(1), m(2), m(3))

void main() {
  kwColor = vec4(1.0);
  vec2 ndc = vScreen.xy / max(abs(vScreen.z), 1e-6) * sign(vScreen.z);
  vec2 uv = vec2(ndc.x * 0.5 + 0.5, 0.5 - ndc.y * 0.5);
  float d = texture(g_samScreenDepth, uv).r;
  if (!(d < 1.0) || vScreen.z <= 1e-6) return;
  vec4 r0 = g_mViewToProject(0), r1 = g_mViewToProject(1), r2 = g_mViewToProject(2), r3 = g_mViewToProject(3);
  float below = r2.z - d * r2.w;
  if (abs(below) < 1e-12) return;
  float zView = (d * r3.w - r3.z) / below;
  float w = zView * r2.w + r3.w;
  vec3 position = vec3((ndc.x * w - zView * r2.x - r3.x) / r0.x, (ndc.y * w - zView * r2.y - r3.y) / r1.y, zView);
  mat4 camWorldToView = KW_ROWS(g_mCamWorldToView);
  vec3 centre = (camWorldToView * vec4(g_vSoftShadowSphere.xyz, 1.0)).xyz;
  vec3 offset = transpose(mat3(camWorldToView)) * (position - centre);
  float radius = g_vSoftShadowParams.z;
  if (!(radius > 0.0)) return;
  offset.y /= max(g_vSoftShadowSphere.w, 1e-4);
  float t = length(offset) / radius;
  float strength = g_vSoftShadowParams.x / (radius * radius);
  float under = clamp(1.0 - offset.y / radius, 0.0, 1.0);
  float shadow = clamp(strength * (1.0 - smoothstep(0.0, 1.0, t)) * under, 0.0, 1.0);
  kwColor = vec4(vec3(1.0 - shadow), 1.0);
}
