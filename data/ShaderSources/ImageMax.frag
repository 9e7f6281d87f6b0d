// The larger of the two images, channel by channel. Source A, the level
// below, is filtered up; source B is the destination's size, so its texel
// is fetched.
in vec2 vTexCoord;

void main() {
  ivec2 size = textureSize(g_samSourceB, 0);
  vec4 b = texelFetch(g_samSourceB, clamp(ivec2(vTexCoord * vec2(size)), ivec2(0), size - 1), 0);
  kwColor = max(texture(g_samSourceA, vTexCoord), b);
}
