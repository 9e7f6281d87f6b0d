// A sprite: the unit quad (a strip of four, from the vertex number) placed
// on the destination rectangle, reading the source rectangle; both are in
// pixels of their textures, with 1 / size beside them. Texture
// coordinates run from the upper-left corner. The rotated form turns the
// clip-space corner by g_mBlitRotation (row vector times matrix).
out vec2 vTexCoord;

void main() {
  vec2 corner = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
  vec2 destination = (g_vDestPixelRect.xy + corner * g_vDestPixelRect.zw) * g_vDestPixelToTexel.xy;
  vTexCoord = (g_vSourceAPixelRect.xy + corner * g_vSourceAPixelRect.zw) * g_vSourceAPixelToTexel.xy;
  gl_Position = vec4(destination.x * 2.0 - 1.0, 1.0 - destination.y * 2.0, 0.0, 1.0);
#ifdef g_mBlitRotation
  gl_Position = mat4(g_mBlitRotation(0), g_mBlitRotation(1), g_mBlitRotation(2), g_mBlitRotation(3)) * gl_Position;
#endif
}
