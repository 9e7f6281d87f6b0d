// The scene with a quarter of the bloom added.
in vec2 vTexCoord;

void main() {
  vec3 colour = texture(g_samSourceA, vTexCoord).rgb + 0.25 * texture(g_samSourceB, vTexCoord).rgb;
  kwColor = vec4(clamp(colour, 0.0, 1.0), 1.0);
}
