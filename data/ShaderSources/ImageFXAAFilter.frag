// Edges found by the luminance in alpha: where the four neighbours'
// luminance differs by more than 0.125 (and 0.0833 at least), the texel is
// blended with them by how strong the edge is.
in vec2 vTexCoord;

void main() {
  vec2 texel = g_vSourceAPixelToTexel.xy;
  vec4 centre = texture(g_samSourceA, vTexCoord);
  vec4 left = texture(g_samSourceA, vTexCoord + vec2(-texel.x, 0.0));
  vec4 right = texture(g_samSourceA, vTexCoord + vec2(texel.x, 0.0));
  vec4 up = texture(g_samSourceA, vTexCoord + vec2(0.0, -texel.y));
  vec4 down = texture(g_samSourceA, vTexCoord + vec2(0.0, texel.y));
  float lowest = min(centre.a, min(min(left.a, right.a), min(up.a, down.a)));
  float highest = max(centre.a, max(max(left.a, right.a), max(up.a, down.a)));
  float range = highest - lowest;
  vec3 colour = centre.rgb;
  if (range >= max(0.0833, highest * 0.125)) {
    float amount = clamp(range * 0.75, 0.0, 0.5);
    colour = mix(centre.rgb, 0.25 * (left.rgb + right.rgb + up.rgb + down.rgb), amount);
  }
  kwColor = vec4(colour, 1.0);
}
