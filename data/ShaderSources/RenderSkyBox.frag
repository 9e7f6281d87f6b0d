// From the horizon colour (at and below the horizon) to the zenith colour
// (straight up) by the direction's height, under the global light scale
// (g_vSkyPixelConstants.x). Blending skies mixes in the material's
// picture, read around the dome by direction, by its alpha.
in vec3 vDirection;

void main() {
  vec3 direction = normalize(vDirection);
  vec3 sky = mix(g_vSkyColorHorizon.rgb, g_vSkyColorZenith.rgb, clamp(direction.y, 0.0, 1.0));
#ifdef BRANCH_Lrp
  vec2 around = vec2(atan(direction.z, direction.x) * 0.15915494 + 0.5, 1.0 - clamp(direction.y, 0.0, 1.0));
  vec4 picture = texture(g_samAlbedo, around);
  sky = mix(sky, picture.rgb, picture.a);
#endif
  kwColor = vec4(sky * g_vSkyPixelConstants.x, 1.0);
}
