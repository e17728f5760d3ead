// The one unit that calls MPI (built only when CMake finds MPI, into quellmix-mpi): start and end of
// MPI, the collectives of ProcessGroup over MPI_COMM_WORLD, and the abort that ends every process.
// Every wait for other processes is a loop that tests the operation and sleeps between tests, so
// that a waiting process leaves the CPUs to the working ones, and that counts time: a wait that sees
// no progress for the time-out asks every process whether it is alive. A helper thread answers for
// a process that is busy computing; a process that does not answer (stopped, swapped out, its host
// gone) is named on standard error and the run ends with status 1.
#ifndef TARNELLA_UTILS_MPICOMMUNICATOR_H
#define TARNELLA_UTILS_MPICOMMUNICATOR_H

#include <atomic>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

#include "utils/ProcessGroup.h"

namespace tarnella {

class MpiCommunicator final : public ProcessGroup {
 public:
  // MPI_Init; errors are returned by the calls (MPI_ERRORS_RETURN) and thrown as std::runtime_error.
  // `timeout_seconds` (0: none) bounds MPI's start-up too: a start-up that does not end within it
  // is reported on standard error and ends the process with status 1.
  MpiCommunicator(int* argc, char*** argv, double timeout_seconds);
  // MPI_Finalize, unless Abort was called; bounded by the time-out as the start-up is.
  ~MpiCommunicator() override;
  MpiCommunicator(const MpiCommunicator&) = delete;
  MpiCommunicator& operator=(const MpiCommunicator&) = delete;

  // The time-out of every later wait (0: none), and the descriptor its report is written to.
  void SetTimeout(double seconds, int report_fd);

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
  // Waits for `request` politely, answering other processes' questions, and ends the run when some
  // process makes no progress for the time-out.
  void Wait(void* request);
  // Answers the questions that other processes have sent; the caller holds `mpi_`.
  void AnswerQuestions();
  // Asks every process whether it is alive; ends the run naming those that do not answer, when this
  // process is the lowest-ranked waiting one that does.
  void EndIfSomeProcessIsStalled(double waited);

  int rank_ = 0;
  int size_ = 1;
  double timeout_ = 0;
  int report_fd_ = 2;
  std::mutex mpi_;  // MPI is called by one thread at a time (MPI_THREAD_SERIALIZED)
  std::atomic<bool> waiting_{false};
  std::atomic<bool> stop_answering_{false};
  std::thread answerer_;
  void* control_ = nullptr;  // the communicator of the questions, apart from the program's messages
};

}  // namespace tarnella

#endif  // TARNELLA_UTILS_MPICOMMUNICATOR_H
