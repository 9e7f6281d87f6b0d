// The weighted sum of four cube maps, each read along the direction
// turned by its rotation (row vector times matrix).
in vec3 vDirection;

vec3 Source(samplerCube cube, mat4 rotation, vec4 colour) {
  return texture(cube, (rotation * vec4(vDirection, 0.0)).xyz).rgb * colour.rgb;
}

#define KW_ROWS(m) mat4(m(0), m(1), m(2), m(3))

void main() {
  vec3 sum = Source(g_samSourceACubemap, KW_ROWS(g_mSourceACubemapRotation), g_vSourceACubemapColor) +
             Source(g_samSourceBCubemap, KW_ROWS(g_mSourceBCubemapRotation), g_vSourceBCubemapColor) +
             Source(g_samSourceCCubemap, KW_ROWS(g_mSourceCCubemapRotation), g_vSourceCCubemapColor) +
             Source(g_samSourceDCubemap, KW_ROWS(g_mSourceDCubemapRotation), g_vSourceDCubemapColor);
  kwColor = vec4(sum, 1.0);
}
