// The few collective steps a run across processes needs, behind an interface, so that the library
// does not depend on MPI: utils/MpiCommunicator implements it in quellmix-mpi only.
#ifndef TARNELLA_UTILS_PROCESSGROUP_H
#define TARNELLA_UTILS_PROCESSGROUP_H

#include <vector>

namespace tarnella {

class ProcessGroup {
 public:
  virtual ~ProcessGroup() = default;
  virtual int Rank() const = 0;
  virtual int Size() const = 0;
  // Every process ends with the element-wise maximum of everyone's `values` (same length on all).
  virtual void AllReduceMax(std::vector<float>& values) = 0;
  // The smallest of everyone's `value`.
  virtual int AllReduceMin(int value) = 0;
  // Every process ends with the element-wise sum of everyone's `values` (same length on all), added
  // in rank order, so that the bits depend neither on timing nor on how the transport combines them.
  virtual void AllReduceSumInRankOrder(std::vector<double>& values) = 0;
  // Every process's `bytes` (any length), in rank order, on every process.
  virtual std::vector<std::vector<char>> AllGather(const std::vector<char>& bytes) = 0;
  // A message of bytes to one process, and the next one from one process.
  virtual void Send(int to, const std::vector<char>& bytes) = 0;
  virtual std::vector<char> Receive(int from) = 0;
};

}  // namespace tarnella

#endif  // TARNELLA_UTILS_PROCESSGROUP_H
