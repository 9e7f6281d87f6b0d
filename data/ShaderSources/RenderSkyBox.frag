// From the horizon colour (at and below the horizon) to the zenith colour
// (straight up) by the direction's height, under the global light scale
// (g_vSkyPixelConstants.x).
// The sun's texture sits where the sun stands: g_vSunVisualsDir is the way
// its light travels, so the sun lies the other way. The texture is laid on
// a square facing the eye whose half width grows with the sun scale
// (g_vSkyVertexConstants.y); its colour is added by its alpha under the
// sun colour, which is zero when the climate names no sun texture.
// Blending skies (_Lrp) mixes the four sun textures by their weights;
// otherwise the first alone is shown.
in vec3 vDirection;

const float kSunHalfWidth = 0.06;

vec4 kwSunTexel(vec2 uv) {
#ifdef BRANCH_Lrp
  return texture(g_samSunTextureA, uv) * g_vSunTextureWeights.x + texture(g_samSunTextureB, uv) * g_vSunTextureWeights.y +
         texture(g_samSunTextureC, uv) * g_vSunTextureWeights.z + texture(g_samSunTextureD, uv) * g_vSunTextureWeights.w;
#else
  return texture(g_samSunTextureA, uv);
#endif
}

vec3 kwSun(vec3 direction) {
  vec3 towardSun = -g_vSunVisualsDir.xyz;
  if (dot(towardSun, towardSun) < 1e-8) return vec3(0.0);
  towardSun = normalize(towardSun);
  float facing = dot(direction, towardSun);
  if (facing <= 1e-3) return vec3(0.0);
  vec3 side = abs(towardSun.y) < 0.999 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0);
  vec3 right = normalize(cross(side, towardSun));
  vec3 up = cross(towardSun, right);
  float halfWidth = kSunHalfWidth * max(g_vSkyVertexConstants.y, 0.05);
  vec2 offset = vec2(dot(direction, right), dot(direction, up)) / (facing * halfWidth);
  if (abs(offset.x) >= 1.0 || abs(offset.y) >= 1.0) return vec3(0.0);
  vec4 texel = kwSunTexel(offset * vec2(0.5, -0.5) + 0.5);
  return g_vSunColor.rgb * texel.rgb * texel.a;
}

void main() {
  vec3 direction = normalize(vDirection);
  vec3 sky = mix(g_vSkyColorHorizon.rgb, g_vSkyColorZenith.rgb, clamp(direction.y, 0.0, 1.0));
  sky += kwSun(direction);
  kwColor = vec4(sky * g_vSkyPixelConstants.x, 1.0);
}
