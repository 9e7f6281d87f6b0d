// The source's alpha shown as grey.
in vec2 vTexCoord;

void main() { kwColor = vec4(texture(g_samSourceA, vTexCoord).aaa, 1.0); }
