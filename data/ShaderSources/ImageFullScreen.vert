// A full-screen quad from the vertex number alone (a strip of four), so
// image passes need no vertex stream: texture coordinates run from the
// upper-left corner.
out vec2 vTexCoord;

void main() {
  vec2 corner = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
  vTexCoord = vec2(corner.x, 1.0 - corner.y);
  gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
