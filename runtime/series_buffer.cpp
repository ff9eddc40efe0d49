// Series buffers: the node table and the write barrier on code. The memory
// manager fills the node table (memory.cpp); the barrier's check, in checked
// builds, keeps a fingerprint of every block it marks.
#include "runtime/series_buffer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "runtime/code_write_hook.h"

namespace kiv {

namespace detail {
uintptr_t* g_node_table = nullptr;
uint32_t g_node_slot_count[kMaxNodeFrames];
}  // namespace detail

// ---------------------------------------------------------------------------
// The write barrier on code

namespace detail {
uint64_t g_code_epoch = 1;
}  // namespace detail

namespace {
CodeWriteHook g_code_write_hook = nullptr;
}  // namespace

void set_code_write_hook(CodeWriteHook hook) { g_code_write_hook = hook; }

#if defined(KIV_CHECKS)
namespace {
// The cells of a block as the check last saw them, with where they lay.
struct Snapshot {
  uint32_t head = 0, tail = 0;
  std::vector<uint8_t> bytes;
  bool operator==(const Snapshot&) const = default;
};
struct BarrierCheck {
  bool on = false;
  std::unordered_map<uint32_t, Snapshot> seen;  // by node, of blocks marked by the check
};
BarrierCheck& barrier() {
  static BarrierCheck check = [] {
    BarrierCheck c;
    const char* v = std::getenv("KIV_BARRIER_CHECK");
    c.on = v && v[0] == '1' && v[1] == 0;
    return c;
  }();
  return check;
}
Snapshot snapshot(const SeriesBuffer* b) {
  return Snapshot{b->head, b->tail, std::vector<uint8_t>(b->data() + b->head, b->data() + b->tail)};
}
void report_bypass(uint32_t node, const Snapshot& was, const Snapshot& now) {
  std::fprintf(stderr, "write barrier: the cells of block node %u changed while it was marked planned\n", node);
  std::fprintf(stderr, "  head %u -> %u, tail %u -> %u\n", was.head, now.head, was.tail, now.tail);
  size_t n = std::min(was.bytes.size(), now.bytes.size()) / sizeof(Cell);
  for (size_t i = 0; i < n; ++i) {
    Cell a, c;
    std::memcpy(&a, was.bytes.data() + i * sizeof(Cell), sizeof(Cell));
    std::memcpy(&c, now.bytes.data() + i * sizeof(Cell), sizeof(Cell));
    if (std::memcmp(&a, &c, sizeof(Cell)) == 0) continue;
    std::fprintf(stderr, "  cell %zu: %08x %08x %08x %08x -> %08x %08x %08x %08x\n", i, a.header, a.data1, a.data2,
                 a.data3, c.header, c.data1, c.data2, c.data3);
  }
}
}  // namespace

bool barrier_check_on() { return barrier().on; }

void barrier_check(uint32_t node) {
  BarrierCheck& check = barrier();
  if (!check.on || !node_valid_q(node)) return;
  SeriesBuffer* b = node_buffer(node);
  if (b->unit() != sizeof(Cell)) return;
  Snapshot now = snapshot(b);
  auto it = check.seen.find(node);
  if ((b->flags & kSeriesPlanned) && it != check.seen.end() && !(it->second == now)) {
    report_bypass(node, it->second, now);
    std::abort();
  }
  b->flags |= kSeriesPlanned;
  check.seen[node] = std::move(now);
}

void barrier_check_all() {
  BarrierCheck& check = barrier();
  if (!check.on) return;
  for (auto it = check.seen.begin(); it != check.seen.end();) {
    uint32_t node = it->first;
    SeriesBuffer* b = node_valid_q(node) ? node_buffer(node) : nullptr;
    // An entry of a block no longer marked is stale: marking fingerprints anew.
    if (!b || !(b->flags & kSeriesPlanned) || b->unit() != sizeof(Cell)) {
      it = check.seen.erase(it);
      continue;
    }
    Snapshot now = snapshot(b);
    if (!(it->second == now)) {
      report_bypass(node, it->second, now);
      std::abort();
    }
    ++it;
  }
}
#endif

void barrier_bypassed(uint32_t node) {
  std::fprintf(stderr, "write barrier: block node %u is written without a note while marked planned\n", node);
  std::abort();
}

void detail::cells_written(SeriesBuffer* b) {
  b->flags &= ~(kSeriesPlanned | kSeriesWalked);
  ++g_code_epoch;
  if (g_code_write_hook) g_code_write_hook(b->node);
}

uint64_t mark_planned(uint32_t node) {
#if defined(KIV_CHECKS)
  // The check compares what it last saw of a marked block: it sees the cells
  // now, not what an earlier block at this node (since collected) held.
  BarrierCheck& check = barrier();
  if (check.on && node_buffer(node)->unit() == sizeof(Cell)) check.seen[node] = snapshot(node_buffer(node));
#endif
  node_buffer(node)->flags |= kSeriesPlanned;
  return detail::g_code_epoch;
}

}  // namespace kiv
