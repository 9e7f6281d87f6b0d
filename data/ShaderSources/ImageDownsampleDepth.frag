// The screen's depth, read from its colour copy, into the bound depth target.
in vec2 vTexCoord;

void main() {
  gl_FragDepth = clamp(texture(g_samSourceA, vTexCoord).r, 0.0, 1.0);
  kwColor = vec4(0.0);
}
