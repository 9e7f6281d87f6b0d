// Edges found by the luminance in alpha: where the four neighbours'
// luminance differs by more than 0.125 (and 0.0833 at least), the texel is
// blended with them by how strong the edge is.
// The source is the destination's size, so each tap lands on a texel's
// centre: the taps fetch texels (clamped at the edges, as the sampler's
// addressing would) rather than filter them, which is the same value for
// much less work on a software rasteriser.
in vec2 vTexCoord;

void main() {
  ivec2 last = textureSize(g_samSourceA, 0) - 1;
  ivec2 at = clamp(ivec2(vTexCoord * vec2(last + 1)), ivec2(0), last);
  vec4 centre = texelFetch(g_samSourceA, at, 0);
  vec4 left = texelFetch(g_samSourceA, ivec2(max(at.x - 1, 0), at.y), 0);
  vec4 right = texelFetch(g_samSourceA, ivec2(min(at.x + 1, last.x), at.y), 0);
  vec4 up = texelFetch(g_samSourceA, ivec2(at.x, max(at.y - 1, 0)), 0);
  vec4 down = texelFetch(g_samSourceA, ivec2(at.x, min(at.y + 1, last.y)), 0);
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
