// The scene with 0.15 of the bloom added. The scene is the destination's
// size, so its texel is fetched; the bloom, smaller, is filtered up.
in vec2 vTexCoord;

void main() {
  ivec2 size = textureSize(g_samSourceA, 0);
  vec3 scene = texelFetch(g_samSourceA, clamp(ivec2(vTexCoord * vec2(size)), ivec2(0), size - 1), 0).rgb;
  vec3 colour = scene + 0.15 * texture(g_samSourceB, vTexCoord).rgb;
  kwColor = vec4(clamp(colour, 0.0, 1.0), 1.0);
}
