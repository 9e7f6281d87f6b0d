// SettleReadTable: a name-keyed table read from text, rebuilt so that
// writing it gives the same text whatever order the text listed it in.
//
// A HashTable's slots follow the order its entries were set in, and tables
// are written in slot order: read back, a written table could take other
// slots and write another text. Rebuilt from its keys in name order into a
// size that depends only on how many there are, a table read from any text
// takes the same slots, so writing what was read is stable.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/containers/hash_table.h"
#include "core/text/name.h"

template <class V>
void SettleReadTable(HashTable<Name, V>& table) {
  struct Entry {
    Name key;
    V value;
  };
  std::vector<Entry> entries;
  entries.reserve(table.Count());
  for (u32 i = 0; i < table.Capacity(); ++i)
    if (table.IsUsed(i)) entries.push_back(Entry{table.KeyAt(i), table.ValueAt(i)});
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    const char* x = a.key.Text() != nullptr ? a.key.Text() : "";
    const char* y = b.key.Text() != nullptr ? b.key.Text() : "";
    return std::strcmp(x, y) < 0;
  });
  table.Clear();
  u32 slots = 8;
  while (u64(slots) * 7 <= u64(entries.size()) * 8) slots <<= 1;
  table.Rehash(slots);
  for (const Entry& entry : entries) table.Set(entry.key, entry.value);
}
