// The sky around the camera: the position is the direction; the vertex
// goes onto the far plane, so that the sky stays behind everything.
layout(location = KW_POSITION) in vec4 aPosition;
out vec3 vDirection;

#define KW_ROWS(m) mat4(m(0), m(1), m(2), m(3))

void main() {
  vDirection = aPosition.xyz;
  vec4 clip = KW_ROWS(g_mCamWorldToProject) * (KW_ROWS(g_mModelToCamWorld) * vec4(aPosition.xyz, 1.0));
  gl_Position = vec4(clip.xy, clip.w * 0.99999, clip.w);
}
