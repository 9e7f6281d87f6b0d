// The larger of the two images, channel by channel.
in vec2 vTexCoord;

void main() { kwColor = max(texture(g_samSourceA, vTexCoord), texture(g_samSourceB, vTexCoord)); }
