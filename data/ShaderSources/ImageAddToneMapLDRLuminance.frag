// The scene with 0.15 of the bloom added, its luminance in alpha.
in vec2 vTexCoord;

void main() {
  vec3 colour = clamp(texture(g_samSourceA, vTexCoord).rgb + 0.15 * texture(g_samSourceB, vTexCoord).rgb, 0.0, 1.0);
  kwColor = vec4(colour, dot(colour, vec3(0.299, 0.587, 0.114)));
}
