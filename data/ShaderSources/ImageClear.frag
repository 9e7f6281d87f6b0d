// Fills the target with one colour (kwColor is the prelude's output).
void main() { kwColor = g_vImageClearColor; }
