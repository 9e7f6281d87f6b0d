// The sun's shadow over each pixel of the screen, from the shadow atlas
// (two taps each way).
#define KW_SHADOW_TAPS 2
in vec2 vTexCoord;

#define KW_ROWS(m) mat4(m(0), m(1), m(2), m(3))

// The share of the taps around `uv` whose caster lies nearer the sun
// than `depth`. A surface's own depth in the atlas differs from `depth`
// by its slope across the taps: that much (and a little) is not shadow.
float kwShadowedShare(vec2 uv, float depth) {
  vec2 atlasSize = vec2(textureSize(g_samShadowMapAtlas, 0));
  vec2 texel = 1.0 / atlasSize;
  float slope = fwidth(depth) / max(length(fwidth(uv * atlasSize)), 1e-3);
  depth -= slope * (0.5 * float(KW_SHADOW_TAPS) + 1.0) + 2e-3;
  float shadowed = 0.0;
  for (int y = 0; y < KW_SHADOW_TAPS; ++y)
    for (int x = 0; x < KW_SHADOW_TAPS; ++x) {
      vec2 offset = (vec2(float(x), float(y)) - 0.5 * float(KW_SHADOW_TAPS - 1)) * texel;
      if (texture(g_samShadowMapAtlas, uv + offset).r < depth) shadowed += 1.0;
    }
  return shadowed / float(KW_SHADOW_TAPS * KW_SHADOW_TAPS);
}

void main() {
  kwColor = vec4(1.0);
  float d = texture(g_samScreenDepth, vTexCoord).r;
  // Nothing was drawn here (the depth pass clears to 1): the sky.
  if (!(d < 1.0)) return;
  // Back through the projection (rows are registers: element (r, c) is
  // register r's component c), without assuming its handedness.
  vec4 r0 = g_mViewToProject(0), r1 = g_mViewToProject(1), r2 = g_mViewToProject(2), r3 = g_mViewToProject(3);
  float below = r2.z - d * r2.w;
  if (abs(below) < 1e-12) return;
  float zView = (d * r3.w - r3.z) / below;
  float w = zView * r2.w + r3.w;
  vec2 ndc = vec2(vTexCoord.x * 2.0 - 1.0, 1.0 - vTexCoord.y * 2.0);
  vec4 position = vec4((ndc.x * w - zView * r2.x - r3.x) / r0.x, (ndc.y * w - zView * r2.y - r3.y) / r1.y, zView, 1.0);
  float distance = abs(zView);
  // Shadows start at the first cascade's near distance and end at the
  // last one's far distance.
  if (!(distance >= g_vShadowFade.z) || !(distance < g_vShadowFarDist.z)) return;
  vec4 shadowTexture;
  if (distance < g_vShadowFarDist.x) shadowTexture = KW_ROWS(g_mViewToShadowTexture0) * position;
  else if (distance < g_vShadowFarDist.y) shadowTexture = KW_ROWS(g_mViewToShadowTexture1) * position;
  else shadowTexture = KW_ROWS(g_mViewToShadowTexture2) * position;
  float share = kwShadowedShare(shadowTexture.xy, shadowTexture.z);
  // Faded out over the last part of the far cascade.
  float fadeOut = clamp(distance * g_vShadowFade.x - g_vShadowFade.y, 0.0, 1.0);
  float amount = share * (1.0 - fadeOut) * clamp(g_fShadowMapStrength.x, 0.0, 1.0);
  kwColor = vec4(mix(vec3(1.0), g_vShadowColor.rgb, amount), 1.0);
}
