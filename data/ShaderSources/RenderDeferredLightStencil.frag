// The stencil mark of a light volume: its technique writes no colour and
// no depth, so the pixel's value is never kept.
void main() { kwColor = vec4(0.0); }
