/*
 * Lower-cases the start of a name into a fixed buffer and compares it with two tables of folder
 * prefixes, the class 3 table first.
 */
#include "resource/loose/content_class.h"

#include <cstring>

u32 ContentClassOf(const char* name) {
  // Each prefix ends in a slash, so "props/box" is class 2 but "propshop/box" is class 1.
  static const char* const kClass3[] = {"buildings/", "environments/", "lighting/", "particles/", "worlds/"};
  static const char* const kClass2[] = {"characters/", "encounters/", "interactions/", "props/", "vehicles/"};
  if (name == nullptr) return 1;
  char lower[260];
  u32 n = 0;
  for (; n < sizeof(lower) - 1 && name[n] != '\0'; ++n) {
    const char c = name[n];
    lower[n] = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  }
  lower[n] = '\0';
  for (const char* prefix : kClass3)
    if (std::strncmp(lower, prefix, std::strlen(prefix)) == 0) return 3;
  for (const char* prefix : kClass2)
    if (std::strncmp(lower, prefix, std::strlen(prefix)) == 0) return 2;
  return 1;
}
