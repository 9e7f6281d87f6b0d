// The water from its shallow colour at the near edge to its deep colour
// at the far edge.
in float vFar;

void main() { kwColor = vec4(mix(g_vOceanShallowColor.rgb, g_vOceanDeepColor.rgb, vFar), 1.0); }
