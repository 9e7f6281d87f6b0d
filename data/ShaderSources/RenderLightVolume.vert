// A light volume's vertex (position only) to clip space: position x
// g_mModelToCamWorld x g_mCamWorldToProject (row vectors); the clip
// position's x, y and w go on for finding the pixel's screen depth.
layout(location = KW_POSITION) in vec4 aPosition;
out vec3 vScreen;

#define KW_ROWS(m) mat4(m(0), m(1), m(2), m(3))

void main() {
  vec4 clip = KW_ROWS(g_mCamWorldToProject) * (KW_ROWS(g_mModelToCamWorld) * vec4(aPosition.xyz, 1.0));
  vScreen = clip.xyw;
  gl_Position = clip;
}
