// A light's shape: its albedo times its diffuse colour, faded by its
// transparency, added over what is drawn.
in vec2 vTexCoord;
in vec3 vNormal;

void main() {
  vec4 albedo = texture(g_samAlbedo, vTexCoord);
  kwColor = vec4(albedo.rgb * g_vDiffuseColor.rgb * g_vTransparencyFloats.x, albedo.a);
}
