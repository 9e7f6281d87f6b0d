// The source tinted by the blend colour (kwColor is the prelude's output).
in vec2 vTexCoord;

void main() { kwColor = texture(g_samSourceA, vTexCoord) * g_vImageBlendColor; }
