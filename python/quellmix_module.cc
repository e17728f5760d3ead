// quellmix._quellmix: the Python front of the library. It reads quellmix's own option table (names,
// abbreviations, defaults and checks), takes matrices from memory as well as from files, and runs the
// program's road (RunProgram, BuildComponents, Summarize) on a thread of its own while the calling
// thread waits with the GIL released and looks for Ctrl-C. It installs no signal handler, never ends
// the process and writes nothing to the console unless asked: the library's warning lines come back
// to Python as warnings, its errors as exceptions of the matching Python type. One run at a time, as
// the option table and the thread limits are process-wide.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <Eigen/Core>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <ios>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "algorithms/greedy_max.h"
#include "command-line-utils/argument-parser.h"
#include "command-line-utils/quellmix-common.h"
#include "command-line-utils/quellmix-options.h"
#include "command-line-utils/report-ways-on.h"
#include "io/DenseMemoryIO.h"
#include "io/MatrixSource.h"
#include "utils/ProgressLine.h"
#include "utils/RowTiles.h"
#include "utils/RunCancellation.h"
#include "utils/error_messages.h"
#include "utils/other_string_utils.h"
#include "utils/stderr_reporters.h"

namespace py = pybind11;

namespace tarnella {
namespace {

// The options whose value names a file and that also take the object itself, and the component
// record each one fills.
enum class Slot { kFL, kFL2, kSPFL, kSSD, kSSD2, kSPSSD, kSPSSD2, kIMJSON };
const std::map<std::string, Slot>& SourceOptions() {
  static const std::map<std::string, Slot> options = {
      {"flfilename", Slot::kFL},       {"fl2filename", Slot::kFL2},       {"spflfilename", Slot::kSPFL},
      {"ssdfilename", Slot::kSSD},     {"ssd2filename", Slot::kSSD2},     {"spssdfilename", Slot::kSPSSD},
      {"spssd2filename", Slot::kSPSSD2}, {"imjson", Slot::kIMJSON}};
  return options;
}

// An option's value as the caller gave it: the text the command line would carry, or an object in
// memory that the call keeps alive (arrays hold their Python owner).
struct GivenOption {
  ArgumentRecord* record = nullptr;
  std::string text;          // for a text value
  int kind = 0;              // 0 text, 1 dense float32, 2 dense float64, 3 sparse, 4 JSON text
  py::buffer_info dense;     // kinds 1 and 2
  int64_t rows = 0, cols = 0;
  py::buffer_info outer, inner, values;  // kind 3
};

// The table's values before any run, so that every run starts from the program's defaults.
struct TableDefaults {
  std::vector<std::vector<unsigned char>> bytes;
  int eigen_threads = 1;
  int greedy_threads = 0;
  int library_threads = 0;
};

size_t ValueSize(ArgumentType type) {
  switch (type) {
    case ArgumentType::kInteger:
      return sizeof(int);
    case ArgumentType::kUnsigned:
      return sizeof(unsigned);
    case ArgumentType::kFloat:
      return sizeof(float);
    case ArgumentType::kDouble:
      return sizeof(double);
    case ArgumentType::kStr:
      return sizeof(char*);
    case ArgumentType::kChar:
      return sizeof(char);
    case ArgumentType::kBool:
      return sizeof(bool);
  }
  return 0;
}

bool IsOption(const ArgumentRecord& r) { return !IsCategoryArgumentRecord(r) && !IsFlaglessArgumentRecord(r); }

TableDefaults& Defaults() {
  static TableDefaults defaults = [] {
    TableDefaults d;
    for (ArgumentRecord* r = CommandLineOptionTable; r->flag != nullptr; ++r) {
      std::vector<unsigned char> bytes;
      if (IsOption(*r)) {
        const size_t size = ValueSize(r->type) * static_cast<size_t>(r->length);
        bytes.resize(size);
        std::memcpy(bytes.data(), r->value, size);
      }
      d.bytes.push_back(std::move(bytes));
    }
    d.eigen_threads = Eigen::nbThreads();
    d.greedy_threads = GreedyThreadLimit.load();
    d.library_threads = LibraryThreadLimit.load();
    return d;
  }();
  return defaults;
}

void RestoreDefaults() {
  TableDefaults& d = Defaults();
  size_t k = 0;
  for (ArgumentRecord* r = CommandLineOptionTable; r->flag != nullptr; ++r, ++k) {
    if (!IsOption(*r)) continue;
    std::memcpy(r->value, d.bytes[k].data(), d.bytes[k].size());
    r->count = 0;
    r->index = 0;
  }
  Eigen::setNbThreads(d.eigen_threads);
  GreedyThreadLimit = d.greedy_threads;
  LibraryThreadLimit = d.library_threads;
}

std::mutex run_mutex;

// The lines the library would have written to the console during the run, in order.
struct ConsoleLines {
  std::mutex mutex;
  std::vector<std::pair<int, std::string>> lines;
};

// The run's error records (an output file that could not be written, say), which the program shows on
// its console: kept with descriptor 0, for the exception that a failed run raises.
class ErrorRecordSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit ErrorRecordSink(ConsoleLines& lines) : lines_(lines) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const std::lock_guard<std::mutex> lock(lines_.mutex);
    lines_.lines.emplace_back(0, std::string(msg.payload.data(), msg.payload.size()));
  }
  void flush_() override {}

 private:
  ConsoleLines& lines_;
};

// A refusal of an option's value: ValueError with the parser's own lines.
class OptionValueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct RunOutput {
  SummaryResult summary;
  std::vector<std::pair<int, std::string>> console;
};

std::string Joined(const std::vector<std::pair<int, std::string>>& lines, size_t from) {
  std::string text;
  for (size_t k = from; k < lines.size(); ++k) text += (text.empty() ? "" : "\n") + lines[k].second;
  return text;
}

// The run itself, on the worker thread with the run lock held.
SummaryResult RunWithOptions(std::vector<GivenOption>& given, bool verbose, ConsoleLines& console) {
  RestoreDefaults();
  std::map<Slot, MatrixSource> memory;
  std::vector<RowMajorMatrix<float>> narrowed;  // float64 arrays, narrowed once
  narrowed.reserve(given.size());
  for (GivenOption& option : given) {
    const std::string flag = option.record->flag;
    if (option.kind == 0) {
      const size_t before = console.lines.size();
      int position = 0;
      bool seen = false;
      const std::string switch_text = "-" + flag;
      if (ConvertArgumentValue(*option.record, option.text.c_str(), position, seen, switch_text.c_str()) !=
          kParseSuccess) {
        const std::lock_guard<std::mutex> lock(console.mutex);
        std::string text = Joined(console.lines, before);
        console.lines.resize(before);
        throw OptionValueError(text.empty() ? "Bad value for option " + flag + "." : text);
      }
      ++option.record->count;
      continue;
    }
    const Slot slot = SourceOptions().at(flag);
    ++option.record->count;
    if (option.kind == 1) {
      memory[slot] = MatrixSource::Dense(static_cast<const float*>(option.dense.ptr), option.rows, option.cols,
                                         flag);
    } else if (option.kind == 2) {
      const auto& b = option.dense;
      narrowed.push_back(matrixio::NarrowFloat64Matrix(
          static_cast<const double*>(b.ptr), option.rows, option.cols,
          b.strides[0] / static_cast<ssize_t>(sizeof(double)), b.strides[1] / static_cast<ssize_t>(sizeof(double)),
          flag));
      memory[slot] = MatrixSource::Dense(narrowed.back().data(), option.rows, option.cols, flag);
    } else if (option.kind == 3) {
      memory[slot] = MatrixSource::Sparse(option.rows, option.cols, static_cast<const int*>(option.outer.ptr),
                                          static_cast<const int*>(option.inner.ptr),
                                          static_cast<const float*>(option.values.ptr), flag);
    } else {
      memory[slot] = MatrixSource::Json(option.text.c_str(), flag);
    }
  }

  SetUpEmbeddedRunLogging(verbose);
  if (verbose) EnableProgressLineFromEnvironment();
  struct ProgressOff {
    bool on;
    ~ProgressOff() {
      if (on) DisableProgressLine();
    }
  } progress_off{verbose};
  std::shared_ptr<spdlog::logger> logger = GetControlLogger();
  auto errors = std::make_shared<ErrorRecordSink>(console);
  errors->set_level(spdlog::level::err);
  logger->sinks().push_back(errors);

  SummaryResult result;
  RunProgram(*logger, [&](unsigned int seed, const ComponentOptions& table_options, const RunOptions& table_run) {
    ComponentOptions options = table_options;
    RunOptions run = table_run;
    for (const auto& [slot, source] : memory) {
      switch (slot) {
        case Slot::kFL: options.fl.source = source; break;
        case Slot::kFL2: options.fl2.source = source; break;
        case Slot::kSPFL: options.spfl.source = source; break;
        case Slot::kSSD: options.ssd.source = source; break;
        case Slot::kSSD2: options.ssd2.source = source; break;
        case Slot::kSPSSD: options.spssd.source = source; break;
        case Slot::kSPSSD2: options.spssd2.source = source; break;
        case Slot::kIMJSON: run.imjson = source; break;
      }
    }
    // The program's engine: seeded as RunProgram seeds its own, its outputs' folders checked first.
    CheckOutputFolders(run);
    std::mt19937 rng(seed);
    Components components = BuildComponents(options, &rng);
    result = Summarize(std::move(components), options, run, &rng, *logger);
    return result.status;
  });
  logger->flush();
  return result;
}

// Whether `error` or a cause nested in it is of type E.
template <class E>
bool ChainHas(const std::exception& error) {
  return AnyInChain(error, [](const std::exception& level) { return dynamic_cast<const E*>(&level) != nullptr; });
}

// Whether the chain tells of a file that could not be opened, read or written.
bool ChainIsAboutAFile(const std::exception& error) {
  return AnyInChain(error, [](const std::exception& level) {
    for (const char* words : {"Unable to open", "Can't open", "Error trying to open", "Unable to write",
                              "No such file", "Permission denied", "Is a directory", "Can't file"}) {
      if (std::strstr(level.what(), words) != nullptr) return true;
    }
    return dynamic_cast<const std::system_error*>(&level) != nullptr;
  });
}

[[noreturn]] void RaiseAsPython(std::exception_ptr failure) {
  std::string text;
  try {
    // The program's report, down to its last line, which says what to do.
    text = RenderExceptionChain(WithTheWayOnOfTheRun(failure));
  } catch (...) {
    text = "Unknown error.";
  }
  while (!text.empty() && text.back() == '\n') text.pop_back();
  try {
    std::rethrow_exception(failure);
  } catch (const RunCancelled&) {
    PyErr_SetNone(PyExc_KeyboardInterrupt);
  } catch (const OptionValueError& e) {
    PyErr_SetString(PyExc_ValueError, e.what());
  } catch (const std::bad_alloc&) {
    PyErr_SetString(PyExc_MemoryError, text.c_str());
  } catch (const std::exception& e) {
    if (ChainHas<RunCancelled>(e)) {
      PyErr_SetNone(PyExc_KeyboardInterrupt);
    } else if (ChainHas<std::bad_alloc>(e) || ChainHas<std::length_error>(e)) {
      PyErr_SetString(PyExc_MemoryError, text.c_str());
    } else if (ChainIsAboutAFile(e)) {
      PyErr_SetString(PyExc_OSError, text.c_str());
    } else {
      PyErr_SetString(PyExc_ValueError, text.c_str());
    }
  } catch (...) {
    PyErr_SetString(PyExc_RuntimeError, "Unknown error.");
  }
  throw py::error_already_set();
}

// Finds the record a keyword names: as written, or with '_' for '-' (fl_set_contraction). Returns
// null with `outcome` set when none or several match.
ArgumentRecord* FindOption(const std::string& name, LookupOutcome& outcome) {
  std::string dashed = name;
  for (char& c : dashed)
    if (c == '_') c = '-';
  for (const std::string& candidate : {name, dashed}) {
    const ArgumentLookup found = FindArgumentRecord(CommandLineOptionTable, candidate.c_str());
    outcome = found.outcome;
    if (found.outcome == LookupOutcome::kFound && IsOption(*found.record) &&
        found.record->kind != ArgumentKind::kHelp)
      return found.record;
    if (found.outcome == LookupOutcome::kAmbiguous) return nullptr;
  }
  if (outcome == LookupOutcome::kFound) outcome = LookupOutcome::kNotFound;  // the help switch
  return nullptr;
}

// options: a list of (name, kind, value...) tuples made by the Python layer:
//   (name, 0, text) | (name, 1, float32 C-ordered 2-D array) | (name, 2, float64 2-D array)
//   | (name, 3, (rows, cols), indptr int32, indices int32, data float32) | (name, 4, json text)
py::dict Run(const py::list& options, bool verbose) {
  std::vector<GivenOption> given;
  given.reserve(options.size());
  for (const py::handle item : options) {
    const py::tuple t = py::reinterpret_borrow<py::tuple>(item);
    const std::string name = t[0].cast<std::string>();
    const int kind = t[1].cast<int>();
    GivenOption option;
    LookupOutcome outcome = LookupOutcome::kNotFound;
    option.record = FindOption(name, outcome);
    if (option.record == nullptr) {
      throw py::type_error(outcome == LookupOutcome::kAmbiguous ? "ambiguous:" + name : "unknown:" + name);
    }
    option.kind = kind;
    if (kind != 0 && SourceOptions().count(option.record->flag) == 0) {
      throw py::type_error(std::string("Option '") + option.record->flag +
                           "' takes a number or a text, not an object in memory.");
    }
    if (kind == 0 || kind == 4) {
      option.text = t[2].cast<std::string>();
    } else if (kind == 1 || kind == 2) {
      option.dense = t[2].cast<py::buffer>().request();
      const ssize_t size = kind == 1 ? sizeof(float) : sizeof(double);
      if (option.dense.ndim != 2 || option.dense.itemsize != size ||
          (kind == 1 && (option.dense.strides[1] != size || option.dense.strides[0] != size * option.dense.shape[1])) ||
          option.dense.strides[0] % size != 0 || option.dense.strides[1] % size != 0) {
        throw py::type_error("Option '" + name + "': the array does not have the layout given.");
      }
      option.rows = option.dense.shape[0];
      option.cols = option.dense.shape[1];
    } else {
      const py::tuple shape = t[2].cast<py::tuple>();
      option.rows = shape[0].cast<int64_t>();
      option.cols = shape[1].cast<int64_t>();
      option.outer = t[3].cast<py::buffer>().request();
      option.inner = t[4].cast<py::buffer>().request();
      option.values = t[5].cast<py::buffer>().request();
      // The reader goes by the row pointer: its last entry must lie within the index and value arrays.
      const bool ints = option.outer.itemsize == sizeof(int) && option.inner.itemsize == sizeof(int) &&
                        option.values.itemsize == sizeof(float);
      if (!ints || option.rows < 0 || option.outer.size != option.rows + 1 ||
          static_cast<const int*>(option.outer.ptr)[option.rows] > option.inner.size ||
          option.inner.size != option.values.size) {
        throw py::type_error("Option '" + name + "': the sparse arrays do not match their shape.");
      }
    }
    given.push_back(std::move(option));
  }

  ConsoleLines console;
  SummaryResult result;
  std::exception_ptr failure;
  PyObject *signal_type = nullptr, *signal_value = nullptr, *signal_traceback = nullptr;
  {
    py::gil_scoped_release release;
    std::unique_lock<std::mutex> run_lock(run_mutex);
    std::mutex done_mutex;
    std::condition_variable done_signal;
    bool done = false;
    ClearRunCancellation();
    SetConsoleLineSink([&console](int fd, const std::string& line) {
      const std::lock_guard<std::mutex> lock(console.mutex);
      console.lines.emplace_back(fd, line);
    });
    std::thread worker([&] {
      try {
        result = RunWithOptions(given, verbose, console);
      } catch (...) {
        failure = std::current_exception();
      }
      const std::lock_guard<std::mutex> lock(done_mutex);
      done = true;
      done_signal.notify_all();
    });
    std::unique_lock<std::mutex> lock(done_mutex);
    while (!done_signal.wait_for(lock, std::chrono::milliseconds(50), [&] { return done; })) {
      lock.unlock();
      bool interrupted = false;
      {
        py::gil_scoped_acquire acquire;
        if (PyErr_CheckSignals() != 0) {
          interrupted = true;
          PyErr_Fetch(&signal_type, &signal_value, &signal_traceback);
        }
      }
      lock.lock();
      if (interrupted) {
        RequestRunCancellation();
        done_signal.wait(lock, [&] { return done; });
        break;
      }
    }
    lock.unlock();
    worker.join();
    ClearRunCancellation();
    SetConsoleLineSink(nullptr);
    spdlog::drop_all();
    RestoreDefaults();
  }
  if (signal_type != nullptr) {
    PyErr_Restore(signal_type, signal_value, signal_traceback);
    throw py::error_already_set();
  }

  py::list console_lines;
  for (const auto& [fd, line] : console.lines) console_lines.append(py::make_tuple(fd, line));
  if (failure) {
    // The warnings said before the error still reach the caller, with the error.
    py::module_::import("quellmix._run").attr("_emit_console")(console_lines, verbose);
    RaiseAsPython(failure);
  }
  py::array_t<int64_t> order(static_cast<py::ssize_t>(result.order.size()));
  for (size_t i = 0; i < result.order.size(); ++i) order.mutable_data()[i] = result.order[i];
  py::array_t<double> gains(static_cast<py::ssize_t>(result.gains.size()));
  for (size_t i = 0; i < result.gains.size(); ++i) gains.mutable_data()[i] = static_cast<double>(result.gains[i]);
  py::dict out;
  out["order"] = order;
  out["gains"] = gains;
  out["value"] = result.value;
  out["status"] = result.status;
  const auto vector_or_none = [](const Eigen::VectorXf& v) -> py::object {
    if (v.size() == 0) return py::none();
    py::array_t<float> a(static_cast<py::ssize_t>(v.size()));
    std::memcpy(a.mutable_data(), v.data(), static_cast<size_t>(v.size()) * sizeof(float));
    return std::move(a);
  };
  out["centrality"] = vector_or_none(result.fl_centrality);
  out["centrality2"] = vector_or_none(result.fl2_centrality);
  out["console"] = console_lines;
  return out;
}

// What the table makes of a keyword: ("found", flag), ("ambiguous", None) or ("unknown", None).
py::tuple Lookup(const std::string& name) {
  LookupOutcome outcome = LookupOutcome::kNotFound;
  const ArgumentRecord* record = FindOption(name, outcome);
  if (record != nullptr) return py::make_tuple("found", record->flag);
  return py::make_tuple(outcome == LookupOutcome::kAmbiguous ? "ambiguous" : "unknown", py::none());
}

// Every option of the table: (name, type, help, default value), in table order. The defaults are
// read from the snapshot, never from the variables, which a run on another thread may be using.
py::list Options() {
  const TableDefaults& d = Defaults();
  py::list list;
  size_t k = 0;
  for (ArgumentRecord* r = CommandLineOptionTable; r->flag != nullptr; ++r, ++k) {
    if (!IsOption(*r) || r->kind == ArgumentKind::kHelp) continue;
    const void* stored = d.bytes[k].data();
    py::object value = py::none();
    switch (r->type) {
      case ArgumentType::kInteger: value = py::int_(*static_cast<const int*>(stored)); break;
      case ArgumentType::kUnsigned: value = py::int_(*static_cast<const unsigned*>(stored)); break;
      case ArgumentType::kFloat: value = py::float_(*static_cast<const float*>(stored)); break;
      case ArgumentType::kDouble: value = py::float_(*static_cast<const double*>(stored)); break;
      case ArgumentType::kBool: value = py::bool_(*static_cast<const bool*>(stored)); break;
      case ArgumentType::kChar: value = py::str(std::string(1, *static_cast<const char*>(stored))); break;
      case ArgumentType::kStr: {
        const char* text = *static_cast<const char* const*>(stored);
        if (text != nullptr) value = py::str(text);
        break;
      }
    }
    list.append(py::make_tuple(r->flag, ArgumentTypeName(r->type), r->help == nullptr ? "" : r->help, value,
                               SourceOptions().count(r->flag) != 0));
  }
  return list;
}

}  // namespace
}  // namespace tarnella

PYBIND11_MODULE(_quellmix, m) {
  m.doc() = "The C++ core of quellmix: the program's option table and its run. Use quellmix.run.";
  tarnella::Defaults();  // the table's values before any run
  m.def("_run", &tarnella::Run, py::arg("options"), py::arg("verbose") = false,
        "Runs quellmix on (name, kind, value...) option tuples; see quellmix.run.");
  m.def("_lookup", &tarnella::Lookup, py::arg("name"),
        "The option a keyword names by the table's rules: (outcome, flag).");
  m.def("_nearest", [](const std::string& name, const std::vector<std::string>& known) {
          return tarnella::NearestNames(name, known);
        }, py::arg("name"), py::arg("known"),
        "The names of `known` nearest to `name`, as the program names them after an unknown option.");
  m.def("_options", &tarnella::Options,
        "The option table: (name, type, help, default, takes an object) for every option.");
}
