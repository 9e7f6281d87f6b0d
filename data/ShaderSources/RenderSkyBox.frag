// From the horizon colour (at and below the horizon) to the zenith colour
// (straight up) by the direction's height, under the global light scale
// (g_vSkyPixelConstants.x). Blending skies mixes in the material's
// picture, read around the dome by direction, by its alpha.
// The sun's disc sits where the sun stands: g_vSunVisualsDir is the way
// its light travels, so the disc lies the other way. Its angular radius
// grows with the sun scale (g_vSkyVertexConstants.y); a soft rim and a
// faint glow around it keep the edge from stepping.
in vec3 vDirection;

const float kSunDiscRadius = 0.035;

vec3 kwSunDisc(vec3 direction) {
  vec3 towardSun = -g_vSunVisualsDir.xyz;
  if (dot(towardSun, towardSun) < 1e-8) return vec3(0.0);
  float cosine = dot(direction, normalize(towardSun));
  float angle = acos(clamp(cosine, -1.0, 1.0));
  float radius = kSunDiscRadius * max(g_vSkyVertexConstants.y, 0.05);
  float disc = 1.0 - smoothstep(radius * 0.85, radius, angle);
  float glow = pow(max(cosine, 0.0), 64.0) * 0.35;
  return g_vSunColor.rgb * (disc + glow);
}

void main() {
  vec3 direction = normalize(vDirection);
  vec3 sky = mix(g_vSkyColorHorizon.rgb, g_vSkyColorZenith.rgb, clamp(direction.y, 0.0, 1.0));
#ifdef BRANCH_Lrp
  vec2 around = vec2(atan(direction.z, direction.x) * 0.15915494 + 0.5, 1.0 - clamp(direction.y, 0.0, 1.0));
  vec4 picture = texture(g_samAlbedo, around);
  sky = mix(sky, picture.rgb, picture.a);
#endif
  sky += kwSunDisc(direction);
  kwColor = vec4(sky * g_vSkyPixelConstants.x, 1.0);
}
