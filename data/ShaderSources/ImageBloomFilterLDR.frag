// The bright part of the scene: what lies above 0.8, stretched back to 0..1.
in vec2 vTexCoord;

void main() {
  vec3 colour = texture(g_samSourceA, vTexCoord).rgb;
  kwColor = vec4(max(colour - vec3(0.8), vec3(0.0)) * 5.0, 1.0);
}
