// The scene with 0.15 of the bloom added.
in vec2 vTexCoord;

void main() {
  vec3 colour = texture(g_samSourceA, vTexCoord).rgb + 0.15 * texture(g_samSourceB, vTexCoord).rgb;
  kwColor = vec4(clamp(colour, 0.0, 1.0), 1.0);
}
