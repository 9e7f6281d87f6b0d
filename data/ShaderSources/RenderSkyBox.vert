// The sky around the camera: the position is the direction. Only the
// model's turn applies, not its place: the dome is drawn with the model
// matrix the mesh draws give every model (the identity in the world,
// carried into cam-world space), and wherever that puts the model, the
// sky stays centred on the eye. The vertex goes onto the far plane, so
// that the sky stays behind everything.
// The dome's rim is pulled below the horizon so that no gap opens between
// it and the ground; the pixels there take the horizon colour.
layout(location = KW_POSITION) in vec4 aPosition;
out vec3 vDirection;

#define KW_ROWS(m) mat4(m(0), m(1), m(2), m(3))

void main() {
  vec3 position = aPosition.xyz;
  if (abs(position.y) < 1e-3 && dot(position.xz, position.xz) > 0.25) position.y = -0.5;
  vDirection = position;
  vec3 around = (KW_ROWS(g_mModelToCamWorld) * vec4(position, 0.0)).xyz;
  vec4 clip = KW_ROWS(g_mCamWorldToProject) * vec4(around, 1.0);
  gl_Position = vec4(clip.xy, clip.w * 0.99999, clip.w);
}
