#include "object/prototype/prototype_compiler.h"

void DestroyCompiledPrototypes() {}
