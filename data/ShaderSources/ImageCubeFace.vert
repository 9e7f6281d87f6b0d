// One face of a cube target: g_mCamWorldToProject holds the face's view
// (looking down -z); the sky-box cube is projected onto the face with a
// 90-degree field of view. The face views are right-handed while cube
// maps are addressed left-handed: a corner's direction is its position
// mirrored in x, which puts each face's picture into that face the right
// way round.
layout(location = KW_POSITION) in vec4 aPosition;
out vec3 vDirection;

void main() {
  vec4 view = mat4(g_mCamWorldToProject(0), g_mCamWorldToProject(1), g_mCamWorldToProject(2),
                   g_mCamWorldToProject(3)) * vec4(aPosition.xyz, 1.0);
  vDirection = vec3(-aPosition.x, aPosition.yz);
  gl_Position = vec4(view.xy, -0.5 * view.z, -view.z);
}
