#include "resource/cache/rs_cache_mgr.h"

Rs_CacheMgr::~Rs_CacheMgr() = default;

bool Rs_CacheMgr::Lookup(s32, u64*, u32*) { return false; }
