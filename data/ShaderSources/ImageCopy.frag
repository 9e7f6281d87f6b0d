// Copies the source image (kwColor is the prelude's output).
in vec2 vTexCoord;

void main() { kwColor = texture(g_samSourceA, vTexCoord); }
