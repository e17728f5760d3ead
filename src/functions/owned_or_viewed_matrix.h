// The matrix of a dense facility location function, held either as the function's own copy or as a
// view of caller memory. FacilityLocationFunction and SoftFacilityLocationFunction hold one, and it
// gives them their copy and move rules: a copy of a viewing holder views the same memory and shares
// whatever keeps that memory alive; a copy of an owning holder owns a copy of the entries; a move
// hands the owned storage over, and leaves an owning source owning and viewing an empty matrix (a
// viewing source goes on viewing what it viewed).
// The entries are read only through `View()`, which points at `owned_` or at caller memory.
#ifndef TARNELLA_FUNCTIONS_OWNED_OR_VIEWED_MATRIX_H
#define TARNELLA_FUNCTIONS_OWNED_OR_VIEWED_MATRIX_H

#include <Eigen/Core>
#include <memory>

#include "matrixvector/eigen_types.h"

namespace tarnella {
namespace facility_location_internal {

struct SourceLocation;

template <class T>
class OwnedOrViewedMatrix {
 public:
  using Matrix = RowMajorMatrix<T>;
  using MatrixView = Eigen::Map<const Matrix>;

  // An owned 0 x 0 matrix, to be filled by SwapOwned or replaced by a view.
  OwnedOrViewedMatrix() : view_(nullptr, 0, 0) {}
  // An owned copy of `matrix`.
  explicit OwnedOrViewedMatrix(const Matrix& matrix)
      : owned_(matrix), view_(owned_.data(), owned_.rows(), owned_.cols()) {}

  OwnedOrViewedMatrix(const OwnedOrViewedMatrix& other);
  OwnedOrViewedMatrix(OwnedOrViewedMatrix&& other) noexcept;
  OwnedOrViewedMatrix& operator=(const OwnedOrViewedMatrix& other);
  OwnedOrViewedMatrix& operator=(OwnedOrViewedMatrix&& other) noexcept;
  ~OwnedOrViewedMatrix();

  // Swaps the owned storage with `matrix` and views it: a second call gives the caller back exactly
  // what it handed over.
  void SwapOwned(Matrix& matrix);
  // Takes `matrix`'s storage and runs `checks` over it; if they throw, the caller's matrix gets its
  // storage back unchanged (nothing has written an entry) and the error goes on.
  template <class Checks>
  void TakeStorageChecked(Matrix& matrix, Checks&& checks) {
    SwapOwned(matrix);
    try {
      checks();
    } catch (...) {
      SwapOwned(matrix);
      throw;
    }
  }
  // Views rows x cols entries of caller memory after refusing negative dimensions and a null pointer
  // with entries; the error is located at `where`. The second form also keeps `keeper` (a mapped
  // file, say), shared by every copy, so that the memory outlives them all.
  void ViewCallerMemory(const T* data, Eigen::Index rows, Eigen::Index cols, const SourceLocation& where);
  void ViewCallerMemory(std::shared_ptr<const T> keeper, Eigen::Index rows, Eigen::Index cols,
                        const SourceLocation& where);

  // Whether the view points at the holder's own storage.
  bool OwnsData() const { return view_.data() == owned_.data(); }
  const MatrixView& View() const { return view_; }
  const T* Row(int v) const { return view_.data() + static_cast<Eigen::Index>(v) * view_.cols(); }

 private:
  void PointViewAt(const T* data, Eigen::Index rows, Eigen::Index cols);
  void PointViewAtOwned() { PointViewAt(owned_.data(), owned_.rows(), owned_.cols()); }

  Matrix owned_;
  MatrixView view_;
  std::shared_ptr<const T> keeper_;  // null unless the viewed memory was handed over with its keeper
};

extern template class OwnedOrViewedMatrix<float>;
extern template class OwnedOrViewedMatrix<double>;

}  // namespace facility_location_internal
}  // namespace tarnella

#endif  // TARNELLA_FUNCTIONS_OWNED_OR_VIEWED_MATRIX_H
