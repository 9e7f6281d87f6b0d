// The mean of the four source texels one texel left, right, above and
// below. The source is the destination's size, so the taps fetch those
// texels (clamped at the edges, as the sampler's addressing would) rather
// than filter at their centres, the same values for less work.
in vec2 vTexCoord;

void main() {
  ivec2 last = textureSize(g_samSourceA, 0) - 1;
  ivec2 at = clamp(ivec2(vTexCoord * vec2(last + 1)), ivec2(0), last);
  kwColor = 0.25 * (texelFetch(g_samSourceA, ivec2(max(at.x - 1, 0), at.y), 0) +
                    texelFetch(g_samSourceA, ivec2(min(at.x + 1, last.x), at.y), 0) +
                    texelFetch(g_samSourceA, ivec2(at.x, max(at.y - 1, 0)), 0) +
                    texelFetch(g_samSourceA, ivec2(at.x, min(at.y + 1, last.y)), 0));
}
