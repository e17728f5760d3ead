#include "utils/RowTiles.h"

#include <algorithm>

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
  const auto run_tiles = [&](std::size_t first, std::size_t last) {
    for (std::size_t t = first; t < last; ++t) body(t, t * tile_rows, std::min(rows, (t + 1) * tile_rows));
  };
  const double work = work_per_row * static_cast<double>(rows);
  int threads = work < kSmallestThreadedPassWork ? 1 : LibraryThreadCount();
  threads = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(std::max(1, threads)), tiles));
  if (threads == 1) {
    run_tiles(0, tiles);
    return;
  }
  RowTileThreadScope* const scope = innermost_scope;
  if (scope == nullptr || scope->busy_) {
    WorkerThreadGroup group(threads);
    group.ParallelFor(0, tiles, 1, run_tiles);
    return;
  }
  // The scope's group has the threads the library may use now; a pass of fewer tiles leaves some idle.
  const int count = LibraryThreadCount();
  if (!scope->group_ || scope->group_->Threads() != count)
    scope->group_ = std::make_unique<WorkerThreadGroup>(count);
  struct Busy {
    bool& busy;
    explicit Busy(bool& b) : busy(b) { busy = true; }
    ~Busy() { busy = false; }
  } busy(scope->busy_);
  scope->group_->ParallelFor(0, tiles, 1, run_tiles);
}

}  // namespace tarnella
