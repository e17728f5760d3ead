/*
 * Exchanges data between processes over MPI so that waiting for a stopped process ends in a report
 * instead of a hang. An exchange starts a non-blocking operation under the mpi_ lock, then polls
 * it, freeing the lock between tests. Past the time-out, the waiting process asks the others over
 * a separate communicator whether they live; if some stay silent, the run is aborted with their
 * ranks. A waiting process answers such questions itself, and a background thread answers for a
 * computing one where MPI's thread level allows. Start-up and end are guarded by a Deadline thread
 * instead. All processes must make the collective calls in the same order.
 */
#include "utils/MpiCommunicator.h"

#include <mpi.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tarnella {
namespace {

// Once the constructor has set MPI_ERRORS_RETURN, failures come back as codes and become
// exceptions here; MPI's default handler would end the program instead.
void Check(int code, const char* what) {
  if (code == MPI_SUCCESS) return;
  char text[MPI_MAX_ERROR_STRING];
  int length = 0;
  MPI_Error_string(code, text, &length);
  throw std::runtime_error(std::string("MPI ") + what + " failed: " + std::string(text, length));
}

constexpr int kTag = 63;
// On the questions' own communicator.
constexpr int kQuestion = 1;
// Its own tag lets a process that asks and is asked at the same time probe for one kind without
// taking the other.
constexpr int kAnswer = 2;

using Clock = std::chrono::steady_clock;

// Between two tests of a wait: a short wait is met by testing again; a longer one sleeps between
// tests, up to a quarter of a millisecond, so that a process that waits for the others leaves them
// the CPUs.
void PauseBetweenTests(long tests) {
  if (tests < 64) {
    std::this_thread::yield();
  } else {
    // Tests 64 to 79 sleep 8 microseconds, the next 16 tests sleep 16, and so on; from test 144
    // the shift stays at 5 and its 256 is cut to 250. Capping the shift also keeps it from
    // overflowing in a long wait.
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::min<long>(250, 8L << std::min<long>((tests - 64) / 16, 5))));
  }
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    // write may take only part of the text, so each round goes on from the first byte not yet
    // written.
    const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
    if (wrote <= 0) return;
    done += static_cast<size_t>(wrote);
  }
}

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", seconds);
  return text;
}

// Ends the process with status 1 and a report when a step that cannot be waited for politely (MPI's
// start-up and end, which wait for every process) does not end within the time-out.
class Deadline {
 public:
  Deadline(double seconds, std::string report) {
    // A time-out of 0 or less starts no watcher, and the destructor then has nothing to join.
    if (seconds <= 0) return;
    watcher_ = std::thread([this, seconds, report = std::move(report)] {
      std::unique_lock<std::mutex> lock(mutex_);
      // The predicate covers a destructor that sets done_ before this thread starts to wait, when
      // the notification alone would be lost, and it ignores spurious wake-ups. The result is
      // false only if the time ran out with done_ still unset.
      if (!ended_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return done_; })) {
        WriteAll(2, report);
        // Destructors and exit handlers are skipped, since they could block behind the thread that
        // is stuck inside MPI.
        _exit(1);
      }
    });
  }
  ~Deadline() {
    if (!watcher_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    ended_.notify_all();
    // The watcher uses this object's mutex and condition, so it has to end before they are
    // destroyed.
    watcher_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  std::thread watcher_;
};

std::string RankFromEnvironment() {
  // Set by Open MPI's launcher. The report may be needed before MPI is initialised, when MPI
  // cannot yet be asked for the rank.
  const char* rank = std::getenv("OMPI_COMM_WORLD_RANK");
  return rank != nullptr ? rank : "?";
}

MPI_Comm& Control(void* control) { return *static_cast<MPI_Comm*>(control); }

}  // namespace

MpiCommunicator::MpiCommunicator(int* argc, char*** argv, double timeout_seconds)
    : timeout_(timeout_seconds) {
  int provided = MPI_THREAD_SINGLE;
  {
    // The enclosing scope ends this deadline with the start-up, so that its time does not run on
    // into the computation.
    const Deadline deadline(timeout_seconds, "quellmix-mpi: rank " + RankFromEnvironment() +
                                                 ": MPI's start-up did not end within " +
                                                 Seconds(timeout_seconds) +
                                                 " s (a process makes no progress); the run is stopped.\n");
    // At the serialized level several threads may call MPI, but only one at a time; the mpi_ lock
    // keeps that rule. MPI may grant a lower level, and then no answering thread is started.
    Check(MPI_Init_thread(argc, argv, MPI_THREAD_SERIALIZED, &provided), "initialisation");
    MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_RETURN);
    Check(MPI_Comm_rank(MPI_COMM_WORLD, &rank_), "rank query");
    Check(MPI_Comm_size(MPI_COMM_WORLD, &size_), "size query");
    // The questions' communicator is made by every process together: part of the start-up.
    control_ = new MPI_Comm(MPI_COMM_NULL);
    // Messages on the duplicate never match receives or probes on MPI_COMM_WORLD, so questions and
    // answers cannot mix with the data.
    Check(MPI_Comm_dup(MPI_COMM_WORLD, &Control(control_)), "duplication");
    MPI_Comm_set_errhandler(Control(control_), MPI_ERRORS_RETURN);
  }
  // A process busy computing answers the others' questions from this thread.
  if (provided >= MPI_THREAD_SERIALIZED && size_ > 1) {
    answerer_ = std::thread([this] {
      while (!stop_answering_.load()) {
        {
          std::lock_guard<std::mutex> lock(mpi_);
          AnswerQuestions();
        }
        // The lock is free during the sleep for the main thread's own MPI calls, while a question
        // to a busy process still gets its answer after about 20 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
}

MpiCommunicator::~MpiCommunicator() {
  // The processes meet before MPI's end, which waits for all of them without a time-out: a process
  // that stopped is found and named here.
  try {
    MPI_Request request;
    bool started = false;
    {
      std::lock_guard<std::mutex> lock(mpi_);
      started = MPI_Ibarrier(MPI_COMM_WORLD, &request) == MPI_SUCCESS;
    }
    // Wait may throw, and an exception that left the destructor would terminate the program, hence
    // the catch.
    if (started) Wait(&request);
  } catch (const std::exception&) {
    // MPI's end reports what is wrong, within its own deadline.
  }
  // The answering thread probes the control communicator, so it must be gone before that is freed
  // and MPI is finalised. It notices the flag after at most one sleep.
  stop_answering_ = true;
  if (answerer_.joinable()) answerer_.join();
  const Deadline deadline(timeout_, "quellmix-mpi: rank " + std::to_string(rank_) + " of " +
                                        std::to_string(size_) + ": MPI's end did not come within " +
                                        Seconds(timeout_) +
                                        " s (a process makes no progress); the run is stopped.\n");
  MPI_Comm_free(&Control(control_));
  delete static_cast<MPI_Comm*>(control_);
  MPI_Finalize();
}

// The new time-out also governs the deadline on MPI's end. A value of 0 or less turns off both
// that deadline and the search for stalled processes.
void MpiCommunicator::SetTimeout(double seconds, int report_fd) {
  timeout_ = seconds;
  report_fd_ = report_fd;
}

// The caller must hold mpi_. Every question that has arrived is answered before the return;
// probing first means that MPI_Recv is called only for a message that is there.
void MpiCommunicator::AnswerQuestions() {
  for (;;) {
    int flag = 0;
    MPI_Status status;
    if (MPI_Iprobe(MPI_ANY_SOURCE, kQuestion, Control(control_), &flag, &status) != MPI_SUCCESS || !flag)
      return;
    int question = 0;
    MPI_Recv(&question, 1, MPI_INT, status.MPI_SOURCE, kQuestion, Control(control_), MPI_STATUS_IGNORE);
    // Either answer shows that this process lives. The value only helps the asker decide which
    // process writes the report.
    const int answer = waiting_.load() ? 1 : 0;
    MPI_Send(&answer, 1, MPI_INT, status.MPI_SOURCE, kAnswer, Control(control_));
  }
}

// Must be called without mpi_, which it takes for short spells. It returns when every rank
// answered or a lower rank is left to report; otherwise it ends the run.
void MpiCommunicator::EndIfSomeProcessIsStalled(double waited) {
  std::vector<int> answered(static_cast<size_t>(size_), 0), waiting(static_cast<size_t>(size_), 0);
  answered[static_cast<size_t>(rank_)] = waiting[static_cast<size_t>(rank_)] = 1;
  const int question = 1;
  std::vector<MPI_Request> asked;
  {
    std::lock_guard<std::mutex> lock(mpi_);
    for (int r = 0; r < size_; ++r) {
      if (r == rank_) continue;
      MPI_Request request;
      if (MPI_Isend(&question, 1, MPI_INT, r, kQuestion, Control(control_), &request) == MPI_SUCCESS)
        asked.push_back(request);
    }
  }
  // A live process answers within milliseconds; the grace leaves room for a loaded host.
  const double grace = std::min(timeout_, 5.0);
  const Clock::time_point start = Clock::now();
  // This process counts as its own first answer, since it does not ask itself.
  int answers = 1;
  while (answers < size_ && SecondsSince(start) < grace) {
    {
      std::lock_guard<std::mutex> lock(mpi_);
      for (;;) {
        int flag = 0;
        MPI_Status status;
        if (MPI_Iprobe(MPI_ANY_SOURCE, kAnswer, Control(control_), &flag, &status) != MPI_SUCCESS || !flag)
          break;
        int answer = 0;
        MPI_Recv(&answer, 1, MPI_INT, status.MPI_SOURCE, kAnswer, Control(control_), MPI_STATUS_IGNORE);
        const size_t from = static_cast<size_t>(status.MPI_SOURCE);
        // A late answer to an earlier round can arrive besides the new one, so a rank is counted
        // only once.
        if (!answered[from]) ++answers;
        answered[from] = 1;
        waiting[from] = answer;
      }
      // Others may be asking at the same moment. Where no answering thread runs, two processes
      // that ask each other would otherwise both seem stalled.
      AnswerQuestions();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  {
    // A question to a stopped process may never be taken; its request is let go.
    std::lock_guard<std::mutex> lock(mpi_);
    for (MPI_Request& request : asked) MPI_Request_free(&request);
  }
  std::vector<int> stalled;
  for (int r = 0; r < size_; ++r) {
    if (!answered[static_cast<size_t>(r)]) stalled.push_back(r);
  }
  // Everyone is alive and merely slow: the caller goes on waiting for another full time-out.
  if (stalled.empty()) return;
  // One report: from the lowest-ranked live process that waits too.
  for (int r = 0; r < rank_; ++r) {
    // If rank 2 of 4 is stopped, rank 0 computes and ranks 1 and 3 wait, rank 1 reports, while
    // rank 3 sees that rank 1 waits too and returns.
    if (answered[static_cast<size_t>(r)] && waiting[static_cast<size_t>(r)]) return;
  }
  std::string ranks = stalled.size() == 1 ? "rank " : "ranks ";
  for (size_t k = 0; k < stalled.size(); ++k) ranks += (k == 0 ? "" : ", ") + std::to_string(stalled[k]);
  WriteAll(report_fd_, "quellmix-mpi: " + ranks + " of " + std::to_string(size_) + " made no progress for " +
                           Seconds(std::floor(waited)) + " s (no message, and no answer within " +
                           Seconds(grace) + " s); the run is stopped (-mpi-timeout sets the time).\n");
  Abort(1);
}

void MpiCommunicator::Wait(void* request_pointer) {
  MPI_Request* request = static_cast<MPI_Request*>(request_pointer);
  // Read by AnswerQuestions, possibly on the answering thread, to tell an asker that this process
  // is in a wait.
  waiting_ = true;
  Clock::time_point since = Clock::now();
  for (long tests = 0;; ++tests) {
    int done = 0;
    int code = MPI_SUCCESS;
    {
      std::lock_guard<std::mutex> lock(mpi_);
      // The lock is taken for each test rather than for the whole wait, so the answering thread
      // can get its turn.
      code = MPI_Test(request, &done, MPI_STATUS_IGNORE);
      if (code == MPI_SUCCESS && !done && size_ > 1) AnswerQuestions();
    }
    if (code != MPI_SUCCESS || done) {
      // Cleared before Check, which may throw, so that a failed wait does not leave the process
      // marked as waiting.
      waiting_ = false;
      Check(code, "wait");
      return;
    }
    const double waited = SecondsSince(since);
    if (timeout_ > 0 && waited >= timeout_) {
      EndIfSomeProcessIsStalled(waited);
      // Restarting the clock puts a full time-out between two rounds of questions; otherwise every
      // further test would start one.
      since = Clock::now();
    }
    PauseBetweenTests(tests);
  }
}

void MpiCommunicator::AllReduceMax(std::vector<float>& values) {
  MPI_Request request;
  {
    // Only the start is done under the lock. Wait locks the same non-recursive mutex, so calling
    // it inside this scope would deadlock. The other exchanges follow the same pattern.
    std::lock_guard<std::mutex> lock(mpi_);
    Check(MPI_Iallreduce(MPI_IN_PLACE, values.data(), static_cast<int>(values.size()), MPI_FLOAT, MPI_MAX,
                         MPI_COMM_WORLD, &request),
          "maximum reduction");
  }
  Wait(&request);
}

int MpiCommunicator::AllReduceMin(int value) {
  // MPI does not allow the send and receive buffers to overlap, so the result has its own
  // variable.
  int result = value;
  MPI_Request request;
  {
    std::lock_guard<std::mutex> lock(mpi_);
    Check(MPI_Iallreduce(&value, &result, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD, &request),
          "minimum reduction");
  }
  Wait(&request);
  return result;
}

void MpiCommunicator::AllReduceSumInRankOrder(std::vector<double>& values) {
  // MPI's own sum may associate the terms differently from run to run (by message size, by
  // transport); every process gathers all the vectors and adds them from rank 0 up instead.
  if (values.size() > static_cast<size_t>(std::numeric_limits<int>::max() / size_)) {
    // The gathered length, values times ranks, has to fit an int: with 4 ranks the limit is
    // 536870911 values each.
    throw std::runtime_error("MPI sum reduction failed: " + std::to_string(values.size()) +
                             " values are too many.");
  }
  const int count = static_cast<int>(values.size());
  std::vector<double> all(values.size() * static_cast<size_t>(size_));
  MPI_Request request;
  {
    std::lock_guard<std::mutex> lock(mpi_);
    Check(MPI_Iallgather(values.data(), count, MPI_DOUBLE, all.data(), count, MPI_DOUBLE, MPI_COMM_WORLD,
                         &request),
          "sum reduction");
  }
  Wait(&request);
  for (size_t i = 0; i < values.size(); ++i) {
    double sum = all[i];
    // Rank r's vector starts at r * values.size(). The fixed order matters because rounding does:
    // 1e16, 1 and -1e16 added in this order give 0, while adding the 1 last gives 1.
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
  MPI_Request request;
  {
    std::lock_guard<std::mutex> lock(mpi_);
    // The lengths may differ between ranks, so they are exchanged first; the second gather needs
    // them to place each message.
    Check(MPI_Iallgather(&count, 1, MPI_INT, counts.data(), 1, MPI_INT, MPI_COMM_WORLD, &request),
          "gather of sizes");
  }
  Wait(&request);
  std::vector<int> offsets(static_cast<size_t>(size_));
  int64_t total = 0;
  for (int r = 0; r < size_; ++r) {
    // Lengths 3, 0 and 5 give offsets 0, 3 and 3 and a total of 8. The cast fits because the total
    // was checked in the round before.
    offsets[static_cast<size_t>(r)] = static_cast<int>(total);
    total += counts[static_cast<size_t>(r)];
    if (total > std::numeric_limits<int>::max()) {
      // Every rank adds up the same lengths, so all of them throw here together and none is left
      // waiting in the gather below.
      throw std::runtime_error("MPI gather failed: the messages add up to more than 2 GiB.");
    }
  }
  std::vector<char> all(static_cast<size_t>(total));
  {
    std::lock_guard<std::mutex> lock(mpi_);
    Check(MPI_Iallgatherv(bytes.data(), count, MPI_BYTE, all.data(), counts.data(), offsets.data(), MPI_BYTE,
                          MPI_COMM_WORLD, &request),
          "gather");
  }
  Wait(&request);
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
  MPI_Request request;
  {
    std::lock_guard<std::mutex> lock(mpi_);
    Check(
        MPI_Isend(bytes.data(), static_cast<int>(bytes.size()), MPI_BYTE, to, kTag, MPI_COMM_WORLD, &request),
        "send");
  }
  // The bytes must stay unchanged until this returns. Its return means that the buffer may be
  // reused, not that the receiver has the message.
  Wait(&request);
}

std::vector<char> MpiCommunicator::Receive(int from) {
  // The message's size is known once it has come: it is probed for first, then received whole.
  int count = 0;
  MPI_Status status;
  MPI_Message message;
  bool found = false;
  waiting_ = true;
  Clock::time_point since = Clock::now();
  for (long tests = 0; !found; ++tests) {
    int flag = 0;
    {
      std::lock_guard<std::mutex> lock(mpi_);
      // A matched probe takes the message out of the queue and hands it over in `message`, so the
      // receive below gets exactly the one whose size was read.
      const int code = MPI_Improbe(from, kTag, MPI_COMM_WORLD, &flag, &message, &status);
      if (code != MPI_SUCCESS) {
        waiting_ = false;
        Check(code, "probe");
      }
      if (!flag) AnswerQuestions();
    }
    if (flag) break;
    const double waited = SecondsSince(since);
    if (timeout_ > 0 && waited >= timeout_) {
      // The same rule as in Wait, repeated here because there is no request to test until a
      // message has been found.
      EndIfSomeProcessIsStalled(waited);
      since = Clock::now();
    }
    PauseBetweenTests(tests);
  }
  waiting_ = false;
  Check(MPI_Get_count(&status, MPI_BYTE, &count), "count");
  std::vector<char> bytes(static_cast<size_t>(count));
  MPI_Request request;
  {
    std::lock_guard<std::mutex> lock(mpi_);
    Check(MPI_Imrecv(bytes.data(), count, MPI_BYTE, &message, &request), "receive");
  }
  Wait(&request);
  return bytes;
}

std::vector<std::vector<char>> MpiCommunicator::AllGatherOnHost(const std::vector<char>& bytes,
                                                                size_t* self) {
  // The processes of one host are those of one processor name; gathered with every process's bytes
  // by the waiting gather, where splitting the communicator would wait without a time-out.
  char name[MPI_MAX_PROCESSOR_NAME] = {};
  int length = 0;
  {
    std::lock_guard<std::mutex> lock(mpi_);
    Check(MPI_Get_processor_name(name, &length), "processor name query");
  }
  std::vector<char> mine(bytes);
  // The host name follows the payload: 4 bytes on a host named node1 make a message of 9 bytes.
  mine.insert(mine.end(), name, name + length);
  const std::vector<std::vector<char>> all = AllGather(mine);
  const std::vector<char> host(name, name + length);
  std::vector<std::vector<char>> parts;
  for (int r = 0; r < size_; ++r) {
    const std::vector<char>& other = all[static_cast<size_t>(r)];
    // The name is looked for at this process's own payload length, so all ranks must pass equally
    // many bytes. The four-iterator comparison also checks the lengths, so a name that merely
    // begins with this one does not match.
    if (other.size() < bytes.size() || !std::equal(other.begin() + static_cast<std::ptrdiff_t>(bytes.size()),
                                                   other.end(), host.begin(), host.end()))
      continue;
    // The index counts processes of this host only: with ranks 0 and 2 here and rank 1 elsewhere,
    // rank 2 gets 1. The pointer must not be null.
    if (r == rank_) *self = parts.size();
    parts.emplace_back(other.begin(), other.begin() + static_cast<std::ptrdiff_t>(bytes.size()));
  }
  return parts;
}

void MpiCommunicator::Abort(int status) {
  mpi_.try_lock();  // the answering thread lets go within milliseconds; MPI_Abort is called anyway
  MPI_Abort(MPI_COMM_WORLD, status);
  // Should MPI_Abort return, the process still ends here, without running the destructor and its
  // barrier.
  std::_Exit(status);
}

}  // namespace tarnella
