// libFuzzer target that reads one input both ways, as a .npy file and as an .npz archive: whole, by
// the readers quellmix uses, and row by row, by the readers each process of quellmix-mpi uses, over
// several partitions of the rows among processes. The two ways must accept the same inputs (a
// partition accepts when every part does) and give the same values to the bit; any difference
// aborts, as does a header refusal whose text differs.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "io/DenseNpzFileIOSupport.h"
#include "io/DenseNumpyFileIOSupport.h"
#include "io/NpyRowReader.h"
#include "io/NpzRowReader.h"

namespace {

using tarnella::RowMajorMatrix;
namespace io = tarnella::matrixio;

// The input as a file of the reader's extension, rewritten for each input; the readers take names.
std::string InputFile(const char* extension, const uint8_t* data, size_t size) {
  static std::string folder;
  if (folder.empty()) {
    char pattern[] = "/tmp/npy-rows-fuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr) abort();
    folder = pattern;
    // The folder and its two files go when the fuzzer ends.
    std::atexit([] {
      unlink((folder + "/input.npy").c_str());
      unlink((folder + "/input.npz").c_str());
      rmdir(folder.c_str());
    });
  }
  const std::string name = folder + "/input" + extension;
  const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) abort();
  size_t done = 0;
  while (done < size) {
    const ssize_t wrote = write(fd, data + done, size - done);
    if (wrote <= 0) abort();
    done += static_cast<size_t>(wrote);
  }
  close(fd);
  return name;
}

std::string Chain(const std::exception& e) {
  std::string text = e.what();
  try {
    std::rethrow_if_nested(e);
  } catch (const std::exception& cause) {
    text += "\n" + Chain(cause);
  } catch (...) {
  }
  return text;
}

// The process of row r among `parts`: runs of rows, and a scatter like quellmix-mpi's.
int PartOf(int64_t r, int parts, bool scattered) {
  if (!scattered) return static_cast<int>(r % parts);
  uint64_t z = static_cast<uint64_t>(r) * 0x9e3779b97f4a7c15ULL;
  z ^= z >> 29;
  return static_cast<int>(z % static_cast<uint64_t>(parts));
}

[[noreturn]] void Differ(const char* what) {
  fprintf(stderr, "the whole-file and the row readers differ: %s\n", what);
  abort();
}

// Row r of `whole` equals row i of `part`, bit for bit.
void CompareRow(const RowMajorMatrix<float>& whole, int64_t r, const RowMajorMatrix<float>& part, int64_t i) {
  if (std::memcmp(whole.row(r).data(), part.row(i).data(),
                  sizeof(float) * static_cast<size_t>(whole.cols())) != 0)
    Differ("a value");
}

void CheckNpy(const std::string& file) {
  RowMajorMatrix<float> whole;
  bool whole_ok = true;
  std::string whole_error;
  try {
    whole = io::ReadMatrixFromNumpyFile<float>(file);
  } catch (const std::exception& e) {
    whole_ok = false;
    whole_error = Chain(e);
  }
  io::NpyMatrixLayout layout;
  try {
    layout = io::ReadNpyMatrixLayout(file);
  } catch (const std::exception& e) {
    if (whole_ok) Differ(".npy header: the row reader refuses what the whole-file reader reads");
    if (Chain(e) != whole_error) Differ(".npy header: the refusals' texts");
    return;
  }
  if (whole_ok && (layout.rows != whole.rows() || layout.cols != whole.cols())) Differ(".npy shape");
  if (layout.rows * layout.cols > (int64_t{1} << 22)) return;
  for (const int parts : {1, 2, 3}) {
    for (const bool scattered : {false, true}) {
      bool all_ok = true;
      for (int p = 0; p < parts; ++p) {
        std::vector<int64_t> rows;
        for (int64_t r = 0; r < layout.rows; ++r) {
          if (PartOf(r, parts, scattered) == p) rows.push_back(r);
        }
        try {
          const RowMajorMatrix<float> part = io::ReadNpyMatrixRows(file, layout, rows, 1);
          if (whole_ok) {
            for (size_t i = 0; i < rows.size(); ++i)
              CompareRow(whole, rows[i], part, static_cast<int64_t>(i));
          }
        } catch (const std::exception&) {
          all_ok = false;
        }
      }
      if (all_ok != whole_ok) Differ(".npy: one way accepts what the other refuses");
    }
  }
}

void CheckNpz(const std::string& file) {
  RowMajorMatrix<float> whole;
  bool whole_ok = true;
  try {
    whole = io::ReadMatrixFromNpzFile<float>(file);
  } catch (const std::exception&) {
    whole_ok = false;
  }
  if (whole_ok && whole.size() > (int64_t{1} << 22)) return;
  for (const int parts : {1, 3}) {
    bool all_ok = true;
    for (int p = 0; p < parts; ++p) {
      try {
        const io::NpzRowsOfProcess got = io::ReadNpzMatrixRows(
            file, [parts, p](int64_t r) { return PartOf(r, parts, true) == p; }, 0, 64);
        if (whole_ok) {
          if (got.total_rows != whole.rows() || got.cols != whole.cols()) Differ(".npz shape");
          for (size_t i = 0; i < got.rows.size(); ++i)
            CompareRow(whole, got.rows[i], got.matrix, static_cast<int64_t>(i));
        }
      } catch (const std::exception&) {
        all_ok = false;
      }
    }
    if (all_ok != whole_ok) Differ(".npz: one way accepts what the other refuses");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  CheckNpy(InputFile(".npy", data, size));
  CheckNpz(InputFile(".npz", data, size));
  return 0;
}
