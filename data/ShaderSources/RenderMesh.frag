// The mesh's albedo times its diffuse colour, lit by the sky light and
// the sun; translucent permutations take their alpha from the
// transparency. The sun is dimmed by the screen shadow mask where one was
// composed this frame (g_bShadowOverlay).
// Depth permutations write the albedo's alpha alone (for the alpha test
// of cut-outs); the depth-as-colour one (the screen depth) and the
// shadow casters' one (the shadow atlas) also write the fragment's depth
// into red, which is all a one-channel float target keeps.
in vec2 vTexCoord;
in vec3 vNormal;
in vec3 vScreen;

void main() {
  vec4 albedo = texture(g_samAlbedo, vTexCoord);
#ifdef BRANCH_Dep
#if defined(BRANCH_DpC) || defined(BRANCH_Shd)
  kwColor = vec4(gl_FragCoord.z, gl_FragCoord.z, gl_FragCoord.z, albedo.a);
#else
  kwColor = vec4(0.0, 0.0, 0.0, albedo.a);
#endif
#else
  // g_vSunLightDir points from the surface toward the sun.
  float facing = 0.0;
  if (dot(vNormal, vNormal) > 1e-8) facing = max(dot(normalize(vNormal), g_vSunLightDir.xyz), 0.0);
  vec3 sun = g_vSunLightDiffuseColor.rgb * facing;
  if (g_bShadowOverlay && vScreen.z > 1e-6) {
    // Clip space to the mask's texture coordinates (upper-left origin).
    vec2 screen = vec2(vScreen.x / vScreen.z * 0.5 + 0.5, 0.5 - vScreen.y / vScreen.z * 0.5);
    sun *= texture(g_samShadowOverlay, screen).rgb;
  }
  vec3 light = g_vSkyLightDiffuseColor.rgb + sun;
  float alpha = albedo.a;
#ifdef BRANCH_Trn
  alpha *= g_vTransparencyFloats.x;
#endif
  kwColor = vec4(albedo.rgb * g_vDiffuseColor.rgb * light, alpha);
#endif
}
