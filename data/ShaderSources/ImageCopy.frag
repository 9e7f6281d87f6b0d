// Copies the source image.
in vec2 vTexCoord;
out vec4 kwColor;

void main() { kwColor = texture(g_samSourceA, vTexCoord); }
