// One point light (bound as light A) over the opaque scene. The screen
// depth under the pixel goes back through the projection into a view
// position; the surface's facing comes from how that position changes
// across the pixel. The light's outer colour fades to nothing from the
// inner radius out to the outer one, its inner term grows towards the
// centre, both turned by the facing, as RenderMesh's forward lights are.
// The scene keeps no albedo of its own, so the light falls on a mid grey.
// Pixels the light does not reach (or the sky) add nothing (alpha 0).
in vec3 vScreen;

#define KW_ROWS(m) mat4(m(0), m(1), m(2), m(3))

const float kLightVolumeAlbedo = 0.5;

void main() {
  vec2 ndc = vScreen.xy / max(abs(vScreen.z), 1e-6) * sign(vScreen.z);
  vec2 uv = vec2(ndc.x * 0.5 + 0.5, 0.5 - ndc.y * 0.5);
  float d = texture(g_samScreenDepth, uv).r;
  vec4 r0 = g_mViewToProject(0), r1 = g_mViewToProject(1), r2 = g_mViewToProject(2), r3 = g_mViewToProject(3);
  float below = r2.z - d * r2.w;
  float zView = (d * r3.w - r3.z) / (abs(below) < 1e-12 ? 1e-12 : below);
  float w = zView * r2.w + r3.w;
  vec3 position = vec3((ndc.x * w - zView * r2.x - r3.x) / r0.x, (ndc.y * w - zView * r2.y - r3.y) / r1.y, zView);
  // Derivatives first, while every pixel of the quad still runs.
  vec3 normal = cross(dFdx(position), dFdy(position));
  bool surface = d < 1.0 && vScreen.z > 1e-6 && abs(below) >= 1e-12 && dot(normal, normal) > 1e-20;
  normal = surface ? normalize(normal) : vec3(0.0);
  if (dot(normal, position) > 0.0) normal = -normal;
  vec3 lightPosition = (KW_ROWS(g_mCamWorldToView) * vec4(g_vPointLightPosA.xyz, 1.0)).xyz;
  vec3 toLight = lightPosition - position;
  float distance = length(toLight);
  float reach = clamp((g_vPointLightOuterRadius.x - distance) * g_vPointLightInvRadiusDelta.x, 0.0, 1.0);
  float core = clamp(1.0 - distance * g_vPointLightInvInnerRadius.x, 0.0, 1.0);
  float facing = distance > 1e-5 ? max(dot(normal, toLight / distance), 0.0) : 1.0;
  vec3 light = (g_vPointLightColorA.rgb + g_vPointLightInnerColorA.rgb * core) * reach * facing;
  // Subtractive lights take their magnitude away (their blend subtracts).
  kwColor = vec4(abs(light) * kLightVolumeAlbedo, surface ? 1.0 : 0.0);
}
