#include "utils/RowTiles.h"

#include <algorithm>
#include <optional>

#include "utils/ProgressLine.h"
#include "utils/RunCancellation.h"
#include "utils/WorkerThreadGroup.h"

namespace tarnella {

std::atomic<int> LibraryThreadLimit{0};

namespace {

thread_local RowTileThreadScope* innermost_scope = nullptr;

}  // namespace

RowTileThreadScope::RowTileThreadScope() : outer_(innermost_scope) { innermost_scope = this; }

RowTileThreadScope::~RowTileThreadScope() { innermost_scope = outer_; }

int LibraryThreadCount() {
  const int usable = UsableCpuCount();
  const int limit = LibraryThreadLimit.load(std::memory_order_relaxed);
  return limit > 0 ? std::min(usable, limit) : usable;
}

std::size_t RowTileCount(std::size_t rows, std::size_t tile_rows) {
  tile_rows = std::max<std::size_t>(1, tile_rows);
  return (rows + tile_rows - 1) / tile_rows;
}

void ForEachRowTile(std::size_t rows, std::size_t tile_rows, double work_per_row,
                    const std::function<void(std::size_t, std::size_t, std::size_t)>& body) {
  tile_rows = std::max<std::size_t>(1, tile_rows);
  const std::size_t tiles = RowTileCount(rows, tile_rows);
  if (tiles == 0) return;
  const double work = work_per_row * static_cast<double>(rows);
  // A pass this long (forming the similarity of many items takes most of a run) shows its tiles done
  // of all on the progress line, which estimates what is left from them.
  std::optional<ProgressPhase> blocks;
  if (work >= kProgressWorthyPassWork && tiles > 1) blocks.emplace("block", static_cast<long long>(tiles));
  const auto run_tiles = [&](std::size_t first, std::size_t last) {
    for (std::size_t t = first; t < last; ++t) {
      // Between tiles, a call asked to stop stops; the pass's first exception reaches its caller.
      ThrowIfRunCancelled();
      body(t, t * tile_rows, std::min(rows, (t + 1) * tile_rows));
      if (blocks) blocks->AdvanceFromAnyThread();
    }
  };
  int threads = work < kSmallestThreadedPassWork ? 1 : LibraryThreadCount();
  threads = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(std::max(1, threads)), tiles));
  if (threads == 1) {
    run_tiles(0, tiles);
    return;
  }
  RowTileThreadScope* const scope = RowTileThreadScope::Idle();
  if (scope == nullptr) {
    WorkerThreadGroup group(threads);
    group.ParallelFor(0, tiles, 1, run_tiles);
    return;
  }
  // The scope's group has the threads the library may use now; a pass of fewer tiles leaves some idle.
  scope->ParallelFor(0, tiles, 1, run_tiles);
}

void ParallelForOnSharedThreads(WorkerThreadGroup& own, std::size_t begin, std::size_t end, std::size_t chunk,
                                const std::function<void(std::size_t, std::size_t)>& body) {
  RowTileThreadScope* const scope = RowTileThreadScope::Idle();
  if (scope != nullptr && own.Threads() == LibraryThreadCount()) {
    scope->ParallelFor(begin, end, chunk, body);
  } else {
    own.ParallelFor(begin, end, chunk, body);
  }
}

RowTileThreadScope* RowTileThreadScope::Idle() {
  RowTileThreadScope* const scope = innermost_scope;
  return scope == nullptr || scope->busy_ ? nullptr : scope;
}

void RowTileThreadScope::ParallelFor(std::size_t begin, std::size_t end, std::size_t chunk,
                                     const std::function<void(std::size_t, std::size_t)>& body) {
  const int count = LibraryThreadCount();
  if (!group_ || group_->Threads() != count) group_ = std::make_unique<WorkerThreadGroup>(count);
  // A loop called from the caller's share of this one starts threads of its own.
  struct Busy {
    bool& busy;
    explicit Busy(bool& b) : busy(b) { busy = true; }
    ~Busy() { busy = false; }
  } busy(busy_);
  group_->ParallelFor(begin, end, chunk, body);
}

}  // namespace tarnella
