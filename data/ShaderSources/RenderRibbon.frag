// A ribbon's texel times its colour and the technique's diffuse colour,
// brightened by its incandescence and softened toward both edges.
in vec2 vTexCoord;
in vec4 vColour;
in float vIncandescence;

void main() {
  vec4 albedo = texture(g_samRibbonAlbedo, vTexCoord);
  float edge = clamp(1.0 - abs(vTexCoord.y * 2.0 - 1.0), 0.0, 1.0);
  vec3 colour = albedo.rgb * vColour.rgb * g_vDiffuseColor.rgb * (1.0 + vIncandescence);
  kwColor = vec4(colour, albedo.a * vColour.a * (0.25 + 0.75 * edge));
}
