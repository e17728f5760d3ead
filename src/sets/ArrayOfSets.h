// Arrays of sets over one ground set [0, n): read from integer matrix files (one set per row, the
// value -1 marking an unused cell) or from JSON files whose "array-of-sets" array holds one JSON set
// object per set; written, together with single sets, as JSON files the readers accept. The ground
// set size is never stored in a file: the reader supplies it.
#ifndef TARNELLA_SETS_ARRAYOFSETS_H
#define TARNELLA_SETS_ARRAYOFSETS_H

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sets/Set.h"

namespace tarnella {

// Reads by extension: ".csv", ".CSV", ".npy", ".NPY", ".bin", ".BIN" as a dense int matrix (rows and
// cols are used only by a headerless ".bin" file), ".npz", ".NPZ" as a sparse int matrix, ".json",
// ".JSON" as an array-of-sets JSON file. `out` is emptied before the first set is added; `rng`
// draws the random set texts inside a JSON file and may be null.
void LoadArrayOfSetsFromFile(const std::string& filename, int rows, int cols, int n, std::mt19937* rng,
                             std::vector<std::unique_ptr<Set>>* out);

void LoadArrayOfSetsFromJSONFile(const std::string& filename, int n, std::mt19937* rng,
                                 std::vector<std::unique_ptr<Set>>* out);

// Each set as "{range text}" (string form) or, with as_list, as an ascending element array.
// Raise std::runtime_error when the file cannot be opened or written.
void WriteArrayOfSetsToJSONFile(const std::vector<std::unique_ptr<Set>>& sets, const std::string& filename,
                                bool as_list);
void WriteSetToJSONFile(const Set& set, const std::string& filename, bool as_list);

}  // namespace tarnella

#endif  // TARNELLA_SETS_ARRAYOFSETS_H
