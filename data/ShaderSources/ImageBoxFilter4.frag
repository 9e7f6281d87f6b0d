// The mean of the four source texels around the destination texel.
in vec2 vTexCoord;

void main() {
  vec2 half_texel = g_vSourceAPixelToTexel.xy * 0.5;
  kwColor = 0.25 * (texture(g_samSourceA, vTexCoord + vec2(-half_texel.x, -half_texel.y)) +
                    texture(g_samSourceA, vTexCoord + vec2(half_texel.x, -half_texel.y)) +
                    texture(g_samSourceA, vTexCoord + vec2(-half_texel.x, half_texel.y)) +
                    texture(g_samSourceA, vTexCoord + vec2(half_texel.x, half_texel.y)));
}
