// The bright part of the scene: what lies above 0.9, stretched back to 0..1.
in vec2 vTexCoord;

void main() {
  vec3 colour = texture(g_samSourceA, vTexCoord).rgb;
  kwColor = vec4(max(colour - vec3(0.9), vec3(0.0)) * 10.0, 1.0);
}
