// Writing a whole compiled loose file in memory, for the tools that make
// sample data: the header with the type's check words, the content class
// of the resource's name and the manager's parameter words, stored
// uncompressed, followed by the extra part and then the main part.
// Threads: any. Failures: none.
#pragma once

#include <string>
#include <vector>

#include "core/containers/array.h"
#include "core/types.h"

struct RsTypeDescriptor;

// `name` is the resource's name (no extension); `params`, when given, holds
// the manager's first three parameter words.
void AssembleCompiledFile(const RsTypeDescriptor* type, const std::string& name, const Array<u8>& extra,
                          const Array<u8>& main, std::vector<u8>* file, const u32* params = nullptr);
