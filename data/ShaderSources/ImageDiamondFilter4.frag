// The mean of the four source texels one texel left, right, above and below.
in vec2 vTexCoord;

void main() {
  vec2 texel = g_vSourceAPixelToTexel.xy;
  kwColor = 0.25 * (texture(g_samSourceA, vTexCoord + vec2(-texel.x, 0.0)) +
                    texture(g_samSourceA, vTexCoord + vec2(texel.x, 0.0)) +
                    texture(g_samSourceA, vTexCoord + vec2(0.0, -texel.y)) +
                    texture(g_samSourceA, vTexCoord + vec2(0.0, texel.y)));
}
