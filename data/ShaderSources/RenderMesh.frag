// The mesh's albedo times its diffuse colour, lit by the sky light and
// the sun; translucent permutations take their alpha from the
// transparency, depth permutations write the albedo's alpha alone (for
// the alpha test of cut-outs).
in vec2 vTexCoord;
in vec3 vNormal;

void main() {
  vec4 albedo = texture(g_samAlbedo, vTexCoord);
#ifdef BRANCH_Dep
  kwColor = vec4(0.0, 0.0, 0.0, albedo.a);
#else
  float facing = 0.0;
  if (dot(vNormal, vNormal) > 1e-8) facing = max(dot(normalize(vNormal), -g_vSunLightDir.xyz), 0.0);
  vec3 light = g_vSkyLightDiffuseColor.rgb + g_vSunLightDiffuseColor.rgb * facing;
  float alpha = albedo.a;
#ifdef BRANCH_Trn
  alpha *= g_vTransparencyFloats.x;
#endif
  kwColor = vec4(albedo.rgb * g_vDiffuseColor.rgb * light, alpha);
#endif
}
