// Mesh vertices (kVERTTYPE_Mesh_Console: half-float position and texture
// coordinates, packed normal) to clip space: position x
// g_mModelToCamWorld x g_mCamWorldToProject (row vectors). Skinned
// vertices (kVERTTYPE_Skin_Console) carry normalised positions inside the
// subset's box and up to four bones of three registers each.
layout(location = KW_POSITION) in vec4 aPosition;
layout(location = KW_NORMAL) in vec4 aNormal;
layout(location = KW_TEXCOORD0) in vec4 aTexCoord;
#ifdef BRANCH_Skn
layout(location = KW_BLENDINDICES) in vec4 aBones;
layout(location = KW_BLENDWEIGHT) in vec4 aWeights;
#endif
out vec2 vTexCoord;
out vec3 vNormal;
// The clip position's x, y and w, for the screen-space shadow mask.
out vec3 vScreen;
// The cam-world position, for the local point lights.
out vec3 vCamWorld;

#define KW_ROWS(m) mat4(m(0), m(1), m(2), m(3))

// The packed normal (signed 10-10-10 in one word) arrives as the bits of
// one float: the declaration knows no packed form for it.
vec3 kwUnpackNormal(float word) {
  uint bits = floatBitsToUint(word);
  ivec3 v = ivec3(int(bits << 22u) >> 22, int(bits << 12u) >> 22, int(bits << 2u) >> 22);
  return max(vec3(v) / 511.0, vec3(-1.0));
}

void main() {
  vec4 position = vec4(aPosition.xyz, 1.0);
  vec4 normal = vec4(kwUnpackNormal(aNormal.x), 0.0);
#ifdef BRANCH_Skn
  position.xyz = g_vSubsetCenter.xyz + aPosition.xyz * g_vSubsetRange.xyz;
  vec4 skinnedPosition = vec4(0.0, 0.0, 0.0, 1.0);
  vec4 skinnedNormal = vec4(0.0);
  for (int i = 0; i < 4; ++i) {
    int r = int(aBones[i]) * 3;
    // Each bone's three registers are the rows of its transposed 3 x 4.
    mat4 bone = mat4(g_avSkinningMatrices(r), g_avSkinningMatrices(r + 1), g_avSkinningMatrices(r + 2),
                     vec4(0.0, 0.0, 0.0, 1.0));
    skinnedPosition.xyz += (position * bone).xyz * aWeights[i];
    skinnedNormal.xyz += (normal * bone).xyz * aWeights[i];
  }
  position = skinnedPosition;
  normal = skinnedNormal;
#endif
  vec4 world = KW_ROWS(g_mModelToCamWorld) * position;
  vNormal = (KW_ROWS(g_mModelToCamWorld) * normal).xyz;
  vTexCoord = aTexCoord.xy;
  gl_Position = KW_ROWS(g_mCamWorldToProject) * world;
  vScreen = gl_Position.xyw;
  vCamWorld = world.xyz;
}
