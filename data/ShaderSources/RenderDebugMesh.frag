// One flat colour.
void main() { kwColor = g_vDebugColor; }
