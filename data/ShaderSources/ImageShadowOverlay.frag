// The sun's shadow over each pixel of the screen, from the shadow atlas,
// filtered over a box KW_SHADOW_WIDTH texels wide: two, or what the
// technique defines (the wide form's three).
#ifndef KW_SHADOW_WIDTH
#define KW_SHADOW_WIDTH 2
#endif
in vec2 vTexCoord;

#define KW_ROWS(m) mat4(m(0), m(1), m(2), m(3))

// The share of a box KW_SHADOW_WIDTH texels wide around `uv` (in the
// atlas) whose caster lies nearer the sun than `depth`: each texel the
// box covers counts by how much of it the box covers, so the share
// changes smoothly as the box slides over a caster's edge instead of
// stepping texel by texel. The taps stay in cascade `index`'s band of the
// atlas (the bands are square and stacked, cascade 0 lowest). A surface's
// own depth in the atlas differs from `depth` by its slope across the box
// (`slope`, the depth's change over one atlas texel): that much (and a
// little) is not shadow.
float kwShadowedShare(vec2 uv, float depth, float slope, int index) {
  ivec2 atlasSize = textureSize(g_samShadowMapAtlas, 0);
  int band = atlasSize.x;
  int top = (2 - index) * band;
  float width = float(KW_SHADOW_WIDTH);
  depth -= slope * (0.5 * width + 1.0) + 2e-3;
  // Texel k's centre lies at k in these coordinates; the box starts half
  // its width before the point, and its first and last texels count by
  // the parts of them it covers.
  vec2 start = uv * vec2(atlasSize) - 0.5 - 0.5 * width + 0.5;
  vec2 first = floor(start);
  vec2 part = start - first;
  float shadowed = 0.0;
  for (int y = 0; y <= KW_SHADOW_WIDTH; ++y) {
    float wy = y == 0 ? 1.0 - part.y : (y == KW_SHADOW_WIDTH ? part.y : 1.0);
    for (int x = 0; x <= KW_SHADOW_WIDTH; ++x) {
      float wx = x == 0 ? 1.0 - part.x : (x == KW_SHADOW_WIDTH ? part.x : 1.0);
      ivec2 texel = ivec2(first) + ivec2(x, y);
      texel = clamp(texel, ivec2(0, top), ivec2(band - 1, top + band - 1));
      if (texelFetch(g_samShadowMapAtlas, texel, 0).r < depth) shadowed += wx * wy;
    }
  }
  return shadowed / (width * width);
}

// A 4 x 4 ordered pattern of thresholds in (0, 1), one per pixel: where
// two cascades overlap, the pixels whose threshold lies below the next
// cascade's weight take it, so the overlap blends the two by degrees.
float kwDitherThreshold(ivec2 pixel) {
  int x = pixel.x & 3, y = pixel.y & 3, d = x ^ y;
  int order = ((d & 1) << 3) | ((y & 1) << 2) | (d & 2) | ((y >> 1) & 1);
  return (float(order) + 0.5) / 16.0;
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
  // The position's change to the next pixels, taken before any pixel
  // picks its cascade (neighbours may pick another).
  vec3 acrossX = dFdx(position.xyz), acrossY = dFdy(position.xyz);
  float distance = abs(zView);
  // Shadows start at the first cascade's near distance and end at the
  // last one's far distance.
  if (!(distance >= g_vShadowFade.z) || !(distance < g_vShadowFarDist.z)) return;
  int index = distance < g_vShadowFarDist.x ? 0 : (distance < g_vShadowFarDist.y ? 1 : 2);
  // Over the last g_vShadowFade.w of a cascade the next one takes over by
  // degrees, so that no line marks where the texels grow: one cascade a
  // pixel, the next one's share of the pixels growing across the overlap.
  // (A pixel's shader costs the same whichever way it branches on a
  // software rasteriser, so one lookup a pixel is half the cost of
  // looking both cascades up and mixing them.)
  float far = index == 0 ? g_vShadowFarDist.x : g_vShadowFarDist.y;
  float band = g_vShadowFade.w;
  if (index < 2 && band > 0.0 && clamp((distance - (far - band)) / band, 0.0, 1.0) > kwDitherThreshold(ivec2(gl_FragCoord.xy)))
    ++index;
  mat4 toShadow = index == 0 ? KW_ROWS(g_mViewToShadowTexture0)
                             : (index == 1 ? KW_ROWS(g_mViewToShadowTexture1) : KW_ROWS(g_mViewToShadowTexture2));
  vec4 shadowTexture = toShadow * position;
  // The depth's change over one atlas texel, from the cascade's own
  // mapping of the position's change.
  vec3 stepX = (toShadow * vec4(acrossX, 0.0)).xyz, stepY = (toShadow * vec4(acrossY, 0.0)).xyz;
  float texels = length((abs(stepX.xy) + abs(stepY.xy)) * vec2(textureSize(g_samShadowMapAtlas, 0)));
  float slope = (abs(stepX.z) + abs(stepY.z)) / max(texels, 1e-3);
  float share = kwShadowedShare(shadowTexture.xy, shadowTexture.z, slope, index);
  // Faded out over the last part of the far cascade.
  float fadeOut = clamp(distance * g_vShadowFade.x - g_vShadowFade.y, 0.0, 1.0);
  float amount = share * (1.0 - fadeOut) * clamp(g_fShadowMapStrength.x, 0.0, 1.0);
  kwColor = vec4(mix(vec3(1.0), g_vShadowColor.rgb, amount), 1.0);
}
