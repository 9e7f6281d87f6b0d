// A particle's texel times its colour and the technique's diffuse colour,
// brightened by its incandescence, shaped into a soft disc; the blend
// mode the system names (set by the draw) lays it over the scene.
in vec2 vTexCoord;
in vec4 vColour;
in float vIncandescence;

void main() {
  vec4 albedo = texture(g_samParticleAlbedo, vTexCoord);
  vec2 d = vTexCoord * 2.0 - 1.0;
  float disc = clamp(1.0 - dot(d, d), 0.0, 1.0);
  vec3 colour = albedo.rgb * vColour.rgb * g_vDiffuseColor.rgb * (1.0 + vIncandescence);
  kwColor = vec4(colour, albedo.a * vColour.a * disc);
}
