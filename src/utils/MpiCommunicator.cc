#include "utils/MpiCommunicator.h"

#include <mpi.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarnella {
namespace {

void Check(int code, const char* what) {
  if (code == MPI_SUCCESS) return;
  char text[MPI_MAX_ERROR_STRING];
  int length = 0;
  MPI_Error_string(code, text, &length);
  throw std::runtime_error(std::string("MPI ") + what + " failed: " + std::string(text, length));
}

constexpr int kTag = 63;

}  // namespace

MpiCommunicator::MpiCommunicator(int* argc, char*** argv) {
  Check(MPI_Init(argc, argv), "initialisation");
  MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_RETURN);
  Check(MPI_Comm_rank(MPI_COMM_WORLD, &rank_), "rank query");
  Check(MPI_Comm_size(MPI_COMM_WORLD, &size_), "size query");
}

MpiCommunicator::~MpiCommunicator() { MPI_Finalize(); }

void MpiCommunicator::AllReduceMax(std::vector<float>& values) {
  Check(MPI_Allreduce(MPI_IN_PLACE, values.data(), static_cast<int>(values.size()), MPI_FLOAT, MPI_MAX,
                      MPI_COMM_WORLD),
        "maximum reduction");
}

int MpiCommunicator::AllReduceMin(int value) {
  int result = value;
  Check(MPI_Allreduce(&value, &result, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD), "minimum reduction");
  return result;
}

void MpiCommunicator::AllReduceSumInRankOrder(std::vector<double>& values) {
  // MPI's own sum may associate the terms differently from run to run (by message size, by
  // transport); every process gathers all the vectors and adds them from rank 0 up instead.
  if (values.size() > static_cast<size_t>(std::numeric_limits<int>::max() / size_)) {
    throw std::runtime_error("MPI sum reduction failed: " + std::to_string(values.size()) +
                             " values are too many.");
  }
  const int count = static_cast<int>(values.size());
  std::vector<double> all(values.size() * static_cast<size_t>(size_));
  Check(MPI_Allgather(values.data(), count, MPI_DOUBLE, all.data(), count, MPI_DOUBLE, MPI_COMM_WORLD),
        "sum reduction");
  for (size_t i = 0; i < values.size(); ++i) {
    double sum = all[i];
    for (int r = 1; r < size_; ++r) sum += all[static_cast<size_t>(r) * values.size() + i];
    values[i] = sum;
  }
}

std::vector<std::vector<char>> MpiCommunicator::AllGather(const std::vector<char>& bytes) {
  if (bytes.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
    throw std::runtime_error("MPI gather failed: a message of " + std::to_string(bytes.size()) +
                             " bytes is above 2 GiB.");
  }
  const int count = static_cast<int>(bytes.size());
  std::vector<int> counts(static_cast<size_t>(size_));
  Check(MPI_Allgather(&count, 1, MPI_INT, counts.data(), 1, MPI_INT, MPI_COMM_WORLD), "gather of sizes");
  std::vector<int> offsets(static_cast<size_t>(size_));
  int64_t total = 0;
  for (int r = 0; r < size_; ++r) {
    offsets[static_cast<size_t>(r)] = static_cast<int>(total);
    total += counts[static_cast<size_t>(r)];
    if (total > std::numeric_limits<int>::max()) {
      throw std::runtime_error("MPI gather failed: the messages add up to more than 2 GiB.");
    }
  }
  std::vector<char> all(static_cast<size_t>(total));
  Check(MPI_Allgatherv(bytes.data(), count, MPI_BYTE, all.data(), counts.data(), offsets.data(), MPI_BYTE,
                       MPI_COMM_WORLD),
        "gather");
  std::vector<std::vector<char>> parts(static_cast<size_t>(size_));
  for (int r = 0; r < size_; ++r) {
    const char* begin = all.data() + offsets[static_cast<size_t>(r)];
    parts[static_cast<size_t>(r)].assign(begin, begin + counts[static_cast<size_t>(r)]);
  }
  return parts;
}

void MpiCommunicator::Send(int to, const std::vector<char>& bytes) {
  if (bytes.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
    throw std::runtime_error("MPI send failed: a message of " + std::to_string(bytes.size()) +
                             " bytes is above 2 GiB.");
  }
  Check(MPI_Send(bytes.data(), static_cast<int>(bytes.size()), MPI_BYTE, to, kTag, MPI_COMM_WORLD), "send");
}

std::vector<char> MpiCommunicator::Receive(int from) {
  MPI_Status status;
  Check(MPI_Probe(from, kTag, MPI_COMM_WORLD, &status), "probe");
  int count = 0;
  Check(MPI_Get_count(&status, MPI_BYTE, &count), "count");
  std::vector<char> bytes(static_cast<size_t>(count));
  Check(MPI_Recv(bytes.data(), count, MPI_BYTE, from, kTag, MPI_COMM_WORLD, MPI_STATUS_IGNORE), "receive");
  return bytes;
}

std::vector<std::vector<char>> MpiCommunicator::AllGatherOnHost(const std::vector<char>& bytes,
                                                                size_t* self) {
  MPI_Comm host = MPI_COMM_NULL;
  Check(MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, rank_, MPI_INFO_NULL, &host), "host split");
  int host_rank = 0, host_size = 1;
  MPI_Comm_set_errhandler(host, MPI_ERRORS_RETURN);
  Check(MPI_Comm_rank(host, &host_rank), "host rank query");
  Check(MPI_Comm_size(host, &host_size), "host size query");
  std::vector<char> all(bytes.size() * static_cast<size_t>(host_size));
  const int code = MPI_Allgather(bytes.data(), static_cast<int>(bytes.size()), MPI_BYTE, all.data(),
                                 static_cast<int>(bytes.size()), MPI_BYTE, host);
  MPI_Comm_free(&host);
  Check(code, "host gather");
  std::vector<std::vector<char>> parts;
  for (int i = 0; i < host_size; ++i) {
    const auto at = all.begin() + static_cast<std::ptrdiff_t>(bytes.size()) * i;
    parts.emplace_back(at, at + static_cast<std::ptrdiff_t>(bytes.size()));
  }
  *self = static_cast<size_t>(host_rank);
  return parts;
}

void MpiCommunicator::Abort(int status) {
  MPI_Abort(MPI_COMM_WORLD, status);
  std::_Exit(status);
}

}  // namespace tarnella
