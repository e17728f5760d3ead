// The one unit that calls MPI (built only when CMake finds MPI, into quellmix-mpi): start and end of
// MPI, the collectives of ProcessGroup over MPI_COMM_WORLD, and the abort that ends every process.
#ifndef TARNELLA_UTILS_MPICOMMUNICATOR_H
#define TARNELLA_UTILS_MPICOMMUNICATOR_H

#include <cstddef>
#include <vector>

#include "utils/ProcessGroup.h"

namespace tarnella {

class MpiCommunicator final : public ProcessGroup {
 public:
  // MPI_Init; errors are returned by the calls (MPI_ERRORS_RETURN) and thrown as std::runtime_error.
  MpiCommunicator(int* argc, char*** argv);
  // MPI_Finalize, unless Abort was called.
  ~MpiCommunicator() override;
  MpiCommunicator(const MpiCommunicator&) = delete;
  MpiCommunicator& operator=(const MpiCommunicator&) = delete;

  int Rank() const override { return rank_; }
  int Size() const override { return size_; }
  void AllReduceMax(std::vector<float>& values) override;
  int AllReduceMin(int value) override;
  void AllReduceSumInRankOrder(std::vector<double>& values) override;
  std::vector<std::vector<char>> AllGather(const std::vector<char>& bytes) override;
  void Send(int to, const std::vector<char>& bytes) override;
  std::vector<char> Receive(int from) override;
  // Collective: the `bytes` of every process on this host (the same length on all), in the order of
  // their ranks, and in `self` where this process's are.
  std::vector<std::vector<char>> AllGatherOnHost(const std::vector<char>& bytes, size_t* self);
  // Ends every process of the run with `status`.
  [[noreturn]] void Abort(int status);

 private:
  int rank_ = 0;
  int size_ = 1;
};

}  // namespace tarnella

#endif  // TARNELLA_UTILS_MPICOMMUNICATOR_H
