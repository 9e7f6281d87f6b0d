// A full-screen pass's quad from the vertex number alone (a strip of
// four), so image passes need no vertex stream. It covers the pass's
// destination rectangle (g_vDestPixelRect, in pixels of the destination,
// with 1 / its size in g_vDestPixelToTexel), the whole destination when
// the pass names none. Texture coordinates run from the upper-left corner
// of the quad.
out vec2 vTexCoord;

void main() {
  vec2 corner = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
  vTexCoord = vec2(corner.x, 1.0 - corner.y);
  vec2 destination = (g_vDestPixelRect.xy + vTexCoord * g_vDestPixelRect.zw) * g_vDestPixelToTexel.xy;
  gl_Position = vec4(destination.x * 2.0 - 1.0, 1.0 - destination.y * 2.0, 0.0, 1.0);
}
