// A decal: its albedo times its diffuse colour, unlit, blended over what
// is drawn by the albedo's alpha times the decal's fading transparency.
in vec2 vTexCoord;
in vec3 vNormal;

void main() {
  vec4 albedo = texture(g_samAlbedo, vTexCoord);
  kwColor = vec4(albedo.rgb * g_vDiffuseColor.rgb, albedo.a * g_vTransparencyFloats.x);
}
