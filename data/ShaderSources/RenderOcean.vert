// The ocean grid's vertex (u across, v from the near row to the far one)
// placed between the four corners of the visible water (world positions:
// 0 and 1 the near edge, 2 and 3 the far edge), then to clip space as the
// meshes are: g_mModelToCamWorld, then g_mCamWorldToProject (row vectors).
layout(location = KW_POSITION) in vec4 aPosition;
out float vFar;

#define KW_ROWS(m) mat4(m(0), m(1), m(2), m(3))

void main() {
  float u = aPosition.x;
  float v = aPosition.z;
  vec3 nearEdge = mix(g_vOceanCorner0.xyz, g_vOceanCorner1.xyz, u);
  vec3 farEdge = mix(g_vOceanCorner2.xyz, g_vOceanCorner3.xyz, u);
  vec4 world = vec4(mix(nearEdge, farEdge, v), 1.0);
  gl_Position = KW_ROWS(g_mCamWorldToProject) * (KW_ROWS(g_mModelToCamWorld) * world);
  vFar = v;
}
