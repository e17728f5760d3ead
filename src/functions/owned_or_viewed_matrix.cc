#include "functions/owned_or_viewed_matrix.h"

#include <new>
#include <utility>

#include "functions/FacilityLocationFunction.h"

namespace tarnella {
namespace facility_location_internal {

template <class T>
OwnedOrViewedMatrix<T>::OwnedOrViewedMatrix(const OwnedOrViewedMatrix& other)
    : owned_(other.owned_), view_(other.view_), keeper_(other.keeper_) {
  if (other.OwnsData()) PointViewAtOwned();
}

template <class T>
OwnedOrViewedMatrix<T>::OwnedOrViewedMatrix(OwnedOrViewedMatrix&& other) noexcept
    : owned_(std::move(other.owned_)), view_(other.view_), keeper_(other.keeper_) {
  // An owning source now owns nothing, and views that: left viewing the storage this holder took, it
  // would read freed memory once this holder is gone.
  if (view_.data() == owned_.data()) other.PointViewAtOwned();
}

template <class T>
OwnedOrViewedMatrix<T>& OwnedOrViewedMatrix<T>::operator=(const OwnedOrViewedMatrix& other) {
  if (this != &other) {
    owned_ = other.owned_;
    if (other.OwnsData()) {
      PointViewAtOwned();
    } else {
      PointViewAt(other.view_.data(), other.view_.rows(), other.view_.cols());
    }
    keeper_ = other.keeper_;
  }
  return *this;
}

template <class T>
OwnedOrViewedMatrix<T>& OwnedOrViewedMatrix<T>::operator=(OwnedOrViewedMatrix&& other) noexcept {
  if (this != &other) {
    const bool other_owns = other.OwnsData();
    owned_.swap(other.owned_);
    PointViewAt(other.view_.data(), other.view_.rows(), other.view_.cols());
    keeper_ = other.keeper_;
    // As for a move construction: an owning source is left owning and viewing nothing.
    if (other_owns) {
      other.owned_.resize(0, 0);
      other.PointViewAtOwned();
    }
  }
  return *this;
}

template <class T>
OwnedOrViewedMatrix<T>::~OwnedOrViewedMatrix() = default;

template <class T>
void OwnedOrViewedMatrix<T>::SwapOwned(Matrix& matrix) {
  owned_.swap(matrix);
  PointViewAtOwned();
}

template <class T>
void OwnedOrViewedMatrix<T>::ViewCallerMemory(const T* data, Eigen::Index rows, Eigen::Index cols,
                                              const SourceLocation& where) {
  CheckMatrixViewShape(data, rows, cols, where);
  // Own storage of its own, so that a view of empty caller memory (a null pointer) never looks owned.
  owned_.resize(1, 1);
  PointViewAt(data, rows, cols);
}

template <class T>
void OwnedOrViewedMatrix<T>::ViewCallerMemory(std::shared_ptr<const T> keeper, Eigen::Index rows,
                                              Eigen::Index cols, const SourceLocation& where) {
  keeper_ = std::move(keeper);
  ViewCallerMemory(keeper_.get(), rows, cols, where);
}

template <class T>
void OwnedOrViewedMatrix<T>::PointViewAt(const T* data, Eigen::Index rows, Eigen::Index cols) {
  // A Map cannot be re-seated by assignment (that would copy entries); rebuilding it in place is the
  // way Eigen provides.
  new (&view_) MatrixView(data, rows, cols);
}

template class OwnedOrViewedMatrix<float>;
template class OwnedOrViewedMatrix<double>;

}  // namespace facility_location_internal
}  // namespace tarnella
