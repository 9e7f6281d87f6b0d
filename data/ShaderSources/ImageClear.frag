// Fills the target with one colour.
out vec4 kwColor;

void main() { kwColor = g_vImageClearColor; }
