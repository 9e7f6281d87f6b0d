// One projected light over the opaque scene: the screen depth under the
// pixel back into a view position and on into cam-world space, where the
// light's texture matrix (g_mCamWorldToProjectedLight) finds the texel it
// throws there. Along the light's direction the light grows over its
// fade-in distance, holds to its near distance and fades out by its far
// one (g_vProjectedLightAttenuation: near, 1 / (far - near), 1 / fade-in).
// Facing and brightness come from the scene's normal target as for the
// point lights (a mid grey facing the light where nothing was written).
in vec3 vScreen;

#define KW_ROWS(m) mat4(m(0), m(1), m(2), m(3))

const float kProjectedLightGrey = 0.5;

void main() {
  vec2 ndc = vScreen.xy / max(abs(vScreen.z), 1e-6) * sign(vScreen.z);
  vec2 uv = vec2(ndc.x * 0.5 + 0.5, 0.5 - ndc.y * 0.5);
  float d = texture(g_samScreenDepth, uv).r;
  vec4 r0 = g_mViewToProject(0), r1 = g_mViewToProject(1), r2 = g_mViewToProject(2), r3 = g_mViewToProject(3);
  float below = r2.z - d * r2.w;
  float zView = (d * r3.w - r3.z) / (abs(below) < 1e-12 ? 1e-12 : below);
  float w = zView * r2.w + r3.w;
  vec3 position = vec3((ndc.x * w - zView * r2.x - r3.x) / r0.x, (ndc.y * w - zView * r2.y - r3.y) / r1.y, zView);
  vec4 stored = texture(g_samScreenNormal, uv);
  mat4 camWorldToView = KW_ROWS(g_mCamWorldToView);
  vec3 camWorld = (inverse(camWorldToView) * vec4(position, 1.0)).xyz;
  vec3 toLight = g_vProjectedLightPos.xyz - camWorld;
  float distance = length(toLight);
  float facing = 1.0;
  float albedo = kProjectedLightGrey;
  if (stored.r + stored.g + stored.b > 0.01) {
    vec3 normal = stored.rgb * 2.0 - 1.0;
    facing = dot(normal, normal) > 1e-8 && distance > 1e-5 ? max(dot(normalize(normal), toLight / distance), 0.0)
                                                          : 0.0;
    albedo = stored.a;
  }
  vec3 axis = dot(g_vProjectedLightDir.xyz, g_vProjectedLightDir.xyz) > 1e-12 ? normalize(g_vProjectedLightDir.xyz)
                                                                            : vec3(0.0, -1.0, 0.0);
  float along = dot(camWorld - g_vProjectedLightPos.xyz, axis);
  vec4 attenuation = g_vProjectedLightAttenuation;
  float fade = clamp(1.0 - (along - attenuation.x) * attenuation.y, 0.0, 1.0) * clamp(along * attenuation.z, 0.0, 1.0);
  vec4 texel = KW_ROWS(g_mCamWorldToProjectedLight) * vec4(camWorld, 1.0);
  bool surface = d < 1.0 && vScreen.z > 1e-6 && abs(below) >= 1e-12 && texel.w > 1e-6 && along > 0.0;
  vec2 at = texel.xy / (texel.w > 1e-6 ? texel.w : 1e-6);
  vec3 picture = surface ? textureLod(g_samProjectedLightWrap, at, 0.0).rgb : vec3(0.0);
  vec3 light = g_vProjectedLightColor.rgb * picture * fade * facing;
  // Subtractive lights take their magnitude away (their blend subtracts).
  kwColor = vec4(abs(light) * albedo, surface ? 1.0 : 0.0);
}
