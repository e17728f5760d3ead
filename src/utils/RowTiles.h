// One way for the library's passes over large matrices to use the CPUs: the rows are split into
// tiles whose bounds depend only on the row count and the tile height, never on the thread count, and
// each tile is computed by one thread exactly as a single thread would compute it. A pass whose
// tiles write disjoint rows, and whose reductions keep one partial per tile combined afterwards in
// tile order, therefore gives the same bits on one thread as on many.
#ifndef TARNELLA_UTILS_ROWTILES_H
#define TARNELLA_UTILS_ROWTILES_H

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>

namespace tarnella {

// A positive value caps the threads of the library's tiled passes (the program's -numlibthreads);
// 0 or less leaves them at the CPUs the process may run on.
extern std::atomic<int> LibraryThreadLimit;

// The threads a tiled pass may use now: UsableCpuCount() capped by a positive LibraryThreadLimit.
int LibraryThreadCount();

// How many tiles of `tile_rows` rows cover `rows` rows (the last tile holds what remains).
std::size_t RowTileCount(std::size_t rows, std::size_t tile_rows);

// Below this many operations a pass stays on the calling thread: starting threads costs more than
// they save.
constexpr double kSmallestThreadedPassWork = 4.0e6;

// From this many operations on, a pass called on the thread that owns the progress line shows it as
// a phase "block <tile> of <tiles>" (a second or so of work).
constexpr double kProgressWorthyPassWork = 1.0e9;

// Calls body(tile, begin, end) once for every tile [tile * tile_rows, min(rows, (tile + 1) * tile_rows))
// of [0, rows), on up to LibraryThreadCount() threads (the caller among them) when the pass's work,
// `work_per_row` operations a row, is worth threads; else on the caller alone, in tile order. Tiles
// run concurrently, so bodies must write disjoint memory. Returns when every tile is done; the first
// exception thrown by a body stops the handing out of tiles and is rethrown here. A tile height of 0
// counts as 1. A pass of kProgressWorthyPassWork operations or more counts its tiles done on the
// progress line.
void ForEachRowTile(std::size_t rows, std::size_t tile_rows, double work_per_row,
                    const std::function<void(std::size_t tile, std::size_t begin, std::size_t end)>& body);

class WorkerThreadGroup;

// While one lives, the tiled passes (and the loops of ParallelForOnSharedThreads) called on the
// thread that made it share one group of worker threads, started by the first pass worth threads and
// joined when the scope ends, instead of each pass starting and joining threads of its own: where
// starting a thread costs a fraction of a millisecond, a transform of a dozen short passes pays that a
// dozen times over. Which thread computes a tile changes no bit. A pass called from inside another's
// tiles starts its own threads, as without a scope. The innermost of nested scopes serves. Not to be
// held across fork().
class RowTileThreadScope {
 public:
  RowTileThreadScope();
  ~RowTileThreadScope();
  RowTileThreadScope(const RowTileThreadScope&) = delete;
  RowTileThreadScope& operator=(const RowTileThreadScope&) = delete;

 private:
  friend void ForEachRowTile(std::size_t, std::size_t, double,
                             const std::function<void(std::size_t, std::size_t, std::size_t)>&);
  friend void ParallelForOnSharedThreads(WorkerThreadGroup&, std::size_t, std::size_t, std::size_t,
                                         const std::function<void(std::size_t, std::size_t)>&);
  // The innermost scope of the calling thread when no loop of its is running, else null.
  static RowTileThreadScope* Idle();
  // A loop on the scope's group, made or remade for LibraryThreadCount() threads.
  void ParallelFor(std::size_t begin, std::size_t end, std::size_t chunk,
                   const std::function<void(std::size_t, std::size_t)>& body);

  RowTileThreadScope* const outer_;
  std::unique_ptr<WorkerThreadGroup> group_;
  bool busy_ = false;  // a loop of this scope's is running on the group
};

// own.ParallelFor(begin, end, chunk, body) for loops that are not row tiles (the greedy's gain
// evaluations): run on the group of the innermost scope living on the calling thread when no loop of
// that scope is running and the library may use own.Threads() threads now, so that a run starts one
// group of threads for its passes and its selection; else on `own`, which then starts its threads.
// Which thread takes a chunk is all that differs.
void ParallelForOnSharedThreads(WorkerThreadGroup& own, std::size_t begin, std::size_t end, std::size_t chunk,
                                const std::function<void(std::size_t, std::size_t)>& body);

}  // namespace tarnella

#endif  // TARNELLA_UTILS_ROWTILES_H
