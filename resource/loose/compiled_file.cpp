/*
 * Builds a compiled file image as header, extra part and main part, replacing whatever the output
 * vector held.
 */
#include "resource/loose/compiled_file.h"

#include "resource/loose/compiled_header.h"
#include "resource/loose/content_class.h"

void AssembleCompiledFile(const RsTypeDescriptor* type, const std::string& name, const Array<u8>& extra,
                          const Array<u8>& main, std::vector<u8>* file, const u32* params) {
  CompiledHeader head = MakeCompiledHeader(type);
  head.contentClass = u8(ContentClassOf(name.c_str()));
  head.compression = 1;
  head.extraSize = extra.Count();
  head.mainSize = main.Count();
  // Nothing is compressed, so the stored size is the plain sum: 16 extra and 100 main bytes give
  // 116.
  head.storedSize = extra.Count() + main.Count();
  if (params != nullptr)
    for (u32 i = 0; i < 3; ++i) head.params[i] = params[i];
  file->assign(kCompiledHeaderSize, 0);
  EncodeCompiledHeader(head, file->data());
  file->insert(file->end(), extra.begin(), extra.end());
  file->insert(file->end(), main.begin(), main.end());
}
