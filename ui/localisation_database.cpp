/*
 * Keeps string table handles in the order added, repeats included, and charges the list and the
 * object to one memory tag.
 */
#include "ui/localisation_database.h"

#include "core/memory/memory.h"

LocalisationDatabase::LocalisationDatabase() : m_tables(kMEMTAG_TitleMisc) {}

void LocalisationDatabase::AddStringTable(s32 handle) { m_tables.PushBack(handle); }

void* LocalisationDatabase::operator new(size_t size) noexcept { return MemNew(size, kMEMTAG_TitleMisc); }

void LocalisationDatabase::operator delete(void* block) noexcept { MemDelete(block); }
