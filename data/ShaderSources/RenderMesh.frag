// The mesh's albedo times its diffuse colour, lit by the sky light and
// the sun; translucent permutations take their alpha from the
// transparency. The lit permutations also write the surface's cam-world
// normal (rgb, 0.5 + n / 2) and brightness (alpha) as the second colour,
// for the light volumes. The sun is dimmed by the screen shadow mask where one was
// composed this frame (g_bShadowOverlay).
// Depth permutations write the albedo's alpha alone (for the alpha test
// of cut-outs); the depth-as-colour one (the screen depth) and the
// shadow casters' one (the shadow atlas) also write the fragment's depth
// into red, which is all a one-channel float target keeps.
in vec2 vTexCoord;
in vec3 vNormal;
in vec3 vScreen;
in vec3 vCamWorld;

#if !defined(BRANCH_Dep) && defined(BRANCH_Pnt)
// One local point light at cam-world position `position`: its outer
// colour fading to nothing from the inner radius out to the outer one,
// plus the inner term towards the centre, turned by the surface's facing.
vec3 kwPointLight(vec3 position, vec3 colour, vec3 inner, float inverseInner, float outer, float inverseDelta,
                  vec3 normal) {
  vec3 toLight = position - vCamWorld;
  float d = length(toLight);
  float reach = clamp((outer - d) * inverseDelta, 0.0, 1.0);
  float core = clamp(1.0 - d * inverseInner, 0.0, 1.0);
  float facing = 1.0;
  if (d > 1e-5 && dot(normal, normal) > 1e-8) facing = max(dot(normalize(normal), toLight / d), 0.0);
  return (colour + inner * core) * reach * facing;
}
#endif

#ifndef BRANCH_Dep
// How much of the fog colour covers a surface: none up to the range's
// start, then thickening with the density (1/256 of the surface is left
// ln 256 / density beyond the start) and complete at the range's end.
// Above the height fade's start the density thins to its minimum at the
// fade's end. A density of 0 switches fog off.
float kwFogAmount() {
  float density = g_vFogRange.w;
  if (density <= 0.0) return 0.0;
  float height = vCamWorld.y + g_vCameraPosition.y;
  float thin = clamp((height - g_vFogHeightFade.x) * g_vFogHeightFade.z, 0.0, 1.0);
  if (g_vFogHeightFade.z <= 0.0 && height > g_vFogHeightFade.x) thin = 1.0;
  density = mix(density, g_vFogHeightFade.w, thin);
  float beyond = max(length(vCamWorld) - g_vFogRange.x, 0.0);
  float amount = 1.0 - exp(-density * beyond);
  if (g_vFogRange.z > 0.0) amount = max(amount, clamp(beyond * g_vFogRange.z, 0.0, 1.0));
  return amount;
}
#endif

void main() {
  vec4 albedo = texture(g_samAlbedo, vTexCoord);
#ifdef BRANCH_Dep
#if defined(BRANCH_DpC) || defined(BRANCH_Shd)
  kwColor = vec4(gl_FragCoord.z, gl_FragCoord.z, gl_FragCoord.z, albedo.a);
#else
  kwColor = vec4(0.0, 0.0, 0.0, albedo.a);
#endif
#else
  // g_vSunLightDir points from the surface toward the sun.
  float facing = 0.0;
  if (dot(vNormal, vNormal) > 1e-8) facing = max(dot(normalize(vNormal), g_vSunLightDir.xyz), 0.0);
  vec3 sun = g_vSunLightDiffuseColor.rgb * facing;
  if (g_bShadowOverlay && vScreen.z > 1e-6) {
    // Clip space to the mask's texture coordinates (upper-left origin).
    vec2 screen = vec2(vScreen.x / vScreen.z * 0.5 + 0.5, 0.5 - vScreen.y / vScreen.z * 0.5);
    sun *= texture(g_samShadowOverlay, screen).rgb;
  }
  vec3 light = g_vSkyLightDiffuseColor.rgb + sun;
#ifdef BRANCH_Pnt
  // The local point lights bound for this object, in order A to D: a light
  // is on only when the ones before it are. Only see-through surfaces
  // (transparency below 1) take them here: the rest laid their depth in
  // the depth pass and are lit by the light volumes drawn over the
  // finished opaque scene, which would otherwise light them twice.
  if (g_bPointLightA && g_vTransparencyFloats.x < 1.0) {
    light += kwPointLight(g_vPointLightPosA.xyz, g_vPointLightColorA.rgb, g_vPointLightInnerColorA.rgb,
                          g_vPointLightInvInnerRadius.x, g_vPointLightOuterRadius.x, g_vPointLightInvRadiusDelta.x,
                          vNormal);
    if (g_bPointLightB) {
      light += kwPointLight(g_vPointLightPosB.xyz, g_vPointLightColorB.rgb, g_vPointLightInnerColorB.rgb,
                            g_vPointLightInvInnerRadius.y, g_vPointLightOuterRadius.y, g_vPointLightInvRadiusDelta.y,
                            vNormal);
      if (g_bPointLightC) {
        light += kwPointLight(g_vPointLightPosC.xyz, g_vPointLightColorC.rgb, g_vPointLightInnerColorC.rgb,
                              g_vPointLightInvInnerRadius.z, g_vPointLightOuterRadius.z,
                              g_vPointLightInvRadiusDelta.z, vNormal);
        if (g_bPointLightD)
          light += kwPointLight(g_vPointLightPosD.xyz, g_vPointLightColorD.rgb, g_vPointLightInnerColorD.rgb,
                                g_vPointLightInvInnerRadius.w, g_vPointLightOuterRadius.w,
                                g_vPointLightInvRadiusDelta.w, vNormal);
      }
    }
  }
#endif
  float alpha = albedo.a;
#ifdef BRANCH_Trn
  alpha *= g_vTransparencyFloats.x;
#endif
#ifdef BRANCH_Glw
  // An incandescent surface shines by itself: its colour times the
  // incandescence, whatever light reaches it.
  light += vec3(max(g_vGlowColor.w, 0.0));
#endif
  kwColor = vec4(mix(albedo.rgb * g_vDiffuseColor.rgb * light, g_vFogColor.rgb, kwFogAmount()), alpha);
  // The second target of the opaque passes: the cam-world normal and the
  // surface's brightness, which the light volumes drawn afterwards light.
  vec3 surfaceColour = clamp(albedo.rgb * g_vDiffuseColor.rgb, 0.0, 1.0);
  if (dot(vNormal, vNormal) > 1e-8)
    kwColor1 = vec4(normalize(vNormal) * 0.5 + 0.5, dot(surfaceColour, vec3(0.299, 0.587, 0.114)));
#endif
}
