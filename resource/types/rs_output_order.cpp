/*
 * Keeps the switch in one relaxed atomic flag: access is atomic but orders no other memory.
 */
#include "resource/types/rs_output_order.h"

#include <atomic>

namespace {
std::atomic<bool> g_rsBigEndianOutput{false};
}  // namespace

bool Rs_IsBigEndianOutput() { return g_rsBigEndianOutput.load(std::memory_order_relaxed); }
void Rs_SetBigEndianOutput(bool on) { g_rsBigEndianOutput.store(on, std::memory_order_relaxed); }
