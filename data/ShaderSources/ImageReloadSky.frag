// The sky, drawn at half size, brought into the scene colour: each pixel
// filtered from the four half-size texels around it.
in vec2 vTexCoord;

void main() { kwColor = vec4(texture(g_samSourceA, vTexCoord).rgb, 1.0); }
