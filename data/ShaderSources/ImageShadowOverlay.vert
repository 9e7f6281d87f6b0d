// The shadow overlay's full-screen quad (as ImageFullScreen.vert), laid at
// the depth of a point a hundredth beyond the last cascade's far distance.
// The overlay tests depth "greater" against the scene depth: a pixel whose
// depth lies at or behind the quad (the sky, which the depth pass leaves
// at 1, and everything past the shadows' reach) runs no shader, and the
// overlay would have multiplied it by white. Without a perspective
// projection, or when that point would lie past the far plane, the quad
// lies on the far plane and only the sky is passed over.
out vec2 vTexCoord;

void main() {
  vec2 corner = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
  vTexCoord = vec2(corner.x, 1.0 - corner.y);
  vec2 destination = (g_vDestPixelRect.xy + vTexCoord * g_vDestPixelRect.zw) * g_vDestPixelToTexel.xy;
  // Rows are registers: element (r, c) is register r's component c.
  vec4 r2 = g_mViewToProject(2), r3 = g_mViewToProject(3);
  float depth = 1.0;
  if (r2.w != 0.0) {
    float zView = sign(r2.w) * g_vShadowFarDist.z * 1.01;
    float w = zView * r2.w + r3.w;
    if (w > 0.0) depth = (zView * r2.z + r3.z) / w;
  }
  if (!(depth < 1.0)) depth = 1.0;
  gl_Position = vec4(destination.x * 2.0 - 1.0, 1.0 - destination.y * 2.0, depth, 1.0);
}
