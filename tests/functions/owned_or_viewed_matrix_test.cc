/*
 * Checks by address and ownership flag what a matrix holder does with its entries when it is
 * copied, moved, refused a matrix or refused a view. An owner copies deeply and moves by passing
 * its buffer on, while a view copies and moves as a pointer, together with its shared keeper when
 * it has one. The holder is driven directly first, then the same rules are checked through the two
 * facility location functions. Equal values cannot tell a copy from a view, which is why data
 * pointers are compared as well.
 */
#include "functions/owned_or_viewed_matrix.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "functions/FacilityLocationFunction.h"
#include "functions/SoftFacilityLocationFunction.h"
#include "sets/UnorderedHashSet.h"
#include "support/source_message.h"

namespace tarnella {
namespace {

using facility_location_internal::OwnedOrViewedMatrix;
using facility_location_internal::SourceLocation;
using Holder = OwnedOrViewedMatrix<float>;
using FloatMatrix = RowMajorMatrix<float>;

FloatMatrix TwoByTwo() {
  FloatMatrix m(2, 2);
  m << 1, 2, 3, 4;
  return m;
}

TEST(OwnedOrViewedMatrix, ACopyOfAnOwnerOwnsACopyOfTheEntries) {
  const Holder owner(TwoByTwo());
  EXPECT_TRUE(owner.OwnsData());
  const Holder copy(owner);
  EXPECT_TRUE(copy.OwnsData());
  // A shallow copy would pass the comparison of values below; only the differing addresses show
  // that the entries were duplicated.
  EXPECT_NE(copy.View().data(), owner.View().data());
  EXPECT_EQ(copy.View(), TwoByTwo());
  Holder assigned;
  assigned = owner;
  EXPECT_TRUE(assigned.OwnsData());
  EXPECT_NE(assigned.View().data(), owner.View().data());
  EXPECT_EQ(assigned.View(), TwoByTwo());
  // Row v starts v * cols entries in.
  EXPECT_EQ(assigned.Row(1)[0], 3.0f);
}

TEST(OwnedOrViewedMatrix, ACopyOfAViewViewsTheSameMemory) {
  std::vector<float> memory = {1, 2, 3, 4, 5, 6};
  Holder view;
  view.ViewCallerMemory(memory.data(), 3, 2, {"here.cc", "Caller", 1});
  EXPECT_FALSE(view.OwnsData());
  const Holder copy(view);
  // The target owns a 2 x 2 matrix beforehand, so the assignment has to give up ownership and also
  // take on the 3 x 2 shape.
  Holder assigned(TwoByTwo());
  assigned = view;
  for (const Holder* h : std::vector<const Holder*>{&view, &copy, &assigned}) {
    EXPECT_FALSE(h->OwnsData());
    EXPECT_EQ(h->View().data(), memory.data());
    EXPECT_EQ(h->View().rows(), 3);
    EXPECT_EQ(h->View().cols(), 2);
  }
  // An empty view of a null pointer is still a view, not owned storage.
  Holder empty;
  // Null is accepted here because there are no rows to read; the same pointer with 2 x 3 entries
  // is refused in a later test.
  empty.ViewCallerMemory(nullptr, 0, 2, {"here.cc", "Caller", 1});
  EXPECT_FALSE(empty.OwnsData());
  EXPECT_FALSE(Holder(empty).OwnsData());
}

TEST(OwnedOrViewedMatrix, EveryCopyOfAKeptViewSharesTheKeeper) {
  // The array deleter is required: the memory comes from new[], and the default deleter of this
  // pointer type would call plain delete.
  std::shared_ptr<const float> keeper(new float[4]{1, 2, 3, 4}, std::default_delete<const float[]>());
  const float* data = keeper.get();
  auto view = std::make_unique<Holder>();
  view->ViewCallerMemory(keeper, 2, 2, {"here.cc", "Caller", 1});
  EXPECT_EQ(keeper.use_count(), 2);
  Holder copy(*view);
  Holder assigned;
  assigned = *view;
  // Moving from a view leaves the source its own reference, so this adds a fifth owner instead of
  // taking over that of the copy.
  const Holder moved(std::move(copy));
  EXPECT_EQ(keeper.use_count(), 5);  // the local one, view, copy (moved from), assigned, moved
  keeper.reset();
  view.reset();
  // The memory lives on with the copies.
  EXPECT_EQ(moved.View().data(), data);
  EXPECT_EQ(moved.Row(1)[1], 4.0f);
  EXPECT_EQ(assigned.Row(0)[1], 2.0f);
}

// A source left viewing the storage it handed over would read freed memory once the holder that
// took it is gone.
TEST(OwnedOrViewedMatrix, AMovedFromOwnerViewsNothingOfWhatItHandedOver) {
  Holder constructed_from(TwoByTwo());
  { const Holder taker(std::move(constructed_from)); }
  // The source is read after the move on purpose: it must be an empty owner, with size 0 and
  // OwnsData true, and not merely in some unspecified state.
  EXPECT_EQ(constructed_from.View().size(), 0);
  EXPECT_TRUE(constructed_from.OwnsData());

  Holder assigned_from(TwoByTwo());
  {
    Holder taker(FloatMatrix::Constant(3, 1, 5.0f));
    taker = std::move(assigned_from);
    EXPECT_EQ(taker.View(), TwoByTwo());
  }
  EXPECT_EQ(assigned_from.View().size(), 0);
  EXPECT_TRUE(assigned_from.OwnsData());

  // A viewing source goes on viewing the caller's memory, which the move did not take.
  const FloatMatrix caller = TwoByTwo();
  Holder viewer;
  viewer.ViewCallerMemory(caller.data(), 2, 2, {"here.cc", "Caller", 1});
  const Holder taker(std::move(viewer));
  EXPECT_EQ(viewer.View().data(), caller.data());
  EXPECT_EQ(taker.View().data(), caller.data());
}

TEST(OwnedOrViewedMatrix, AMoveHandsOverTheOwnedStorage) {
  Holder owner(TwoByTwo());
  // The address is noted before the moves; finding it again at the end of the chain shows that the
  // entries were handed on and not copied.
  const float* storage = owner.View().data();
  Holder moved(std::move(owner));
  EXPECT_TRUE(moved.OwnsData());
  EXPECT_EQ(moved.View().data(), storage);
  Holder assigned;
  assigned = std::move(moved);
  EXPECT_TRUE(assigned.OwnsData());
  EXPECT_EQ(assigned.View().data(), storage);
  EXPECT_EQ(assigned.View(), TwoByTwo());
  // Assigning a holder to itself changes nothing.
  Holder& self = assigned;
  assigned = self;
  // Self-move is the delicate case: an assignment that took the storage and then emptied its
  // source would leave this very holder empty.
  assigned = std::move(self);
  EXPECT_TRUE(assigned.OwnsData());
  EXPECT_EQ(assigned.View().data(), storage);
}

TEST(OwnedOrViewedMatrix, GivesTheStorageBackWhenTheChecksFail) {
  FloatMatrix handed = TwoByTwo();
  const float* storage = handed.data();
  Holder holder;
  EXPECT_THROW(holder.TakeStorageChecked(handed, [] { throw std::invalid_argument("refused"); }),
               std::invalid_argument);
  EXPECT_EQ(handed.data(), storage);
  EXPECT_EQ(handed, TwoByTwo());
  // The refused call left both objects usable, so the same matrix can be offered again; this time
  // the buffer changes hands and the caller's matrix ends with size 0.
  holder.TakeStorageChecked(handed, [] {});
  EXPECT_EQ(handed.size(), 0);
  EXPECT_TRUE(holder.OwnsData());
  EXPECT_EQ(holder.View().data(), storage);
}

TEST(OwnedOrViewedMatrix, RefusesABadViewAtTheCallersLocation) {
  struct Case {
    const float* data;
    Eigen::Index rows;
    Eigen::Index cols;
    const char* text;
  };
  // A valid address, so that in the last two cases only the negative dimension can be the reason
  // for the refusal.
  const float one = 1;
  for (const Case& c :
       {Case{nullptr, 2, 3,
             "Invalid matrix view, (rows,cols)=(2,3) must be non-negative with non-null data."},
        Case{&one, -1, 1, "Invalid matrix view, (rows,cols)=(-1,1) must be non-negative with non-null data."},
        Case{&one, 1, -4,
             "Invalid matrix view, (rows,cols)=(1,-4) must be non-negative with non-null data."}}) {
    SCOPED_TRACE(c.text);
    Holder holder;
    try {
      holder.ViewCallerMemory(c.data, c.rows, c.cols, {"Face.cc", "Face", 7});
      // This records a failure without leaving the loop, so the remaining cases still run when one
      // view is wrongly accepted.
      ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& e) {
      const testing::SourceMessage message = testing::ParseSourceMessage(e.what());
      EXPECT_EQ(message.file, "Face.cc");
      EXPECT_EQ(message.function, "Face");
      EXPECT_EQ(message.text, c.text);
    }
  }
}

// The mapped-file constructor: copies of the function keep the memory alive after the original and
// the caller's pointer are gone, and a copy of an owning function reads its own entries.
TEST(OwnedOrViewedMatrix, KeepsTheFunctionsCopyAndMoveRules) {
  std::shared_ptr<const float> keeper(new float[6]{1, 2, 3, 4, 5, 6}, std::default_delete<const float[]>());
  auto original = std::make_unique<FacilityLocationFunction<float>>(keeper, 3, 2, true);
  const FacilityLocationFunction<float> copy(*original);
  FacilityLocationFunction<float> assigned(2, 2);
  assigned = *original;
  keeper.reset();
  // From here on only the two copies keep the six floats alive, so the evaluations below depend on
  // the keeper having been copied along.
  original.reset();
  UnorderedHashSet both(3, false);
  both.insert(0);
  both.insert(2);
  // f({0, 2}) = max(1, 5) + max(2, 6) = 11, f({1}) = 3 + 4 = 7.
  EXPECT_EQ(copy.Evaluate(both), 11.0);
  EXPECT_EQ(assigned.Evaluate(1), 7.0);
  EXPECT_FALSE(assigned.OwnsData());

  SoftFacilityLocationFunction<float> soft(TwoByTwo(), true, 0.5);
  const SoftFacilityLocationFunction<float> soft_copy(soft);
  EXPECT_TRUE(soft_copy.OwnsData());
  EXPECT_NE(soft_copy.MatrixView().data(), soft.MatrixView().data());
  // Equality is exact because both functions do the same arithmetic on equal entries with the same
  // softness.
  EXPECT_EQ(soft_copy.Evaluate(1), soft.Evaluate(1));
  const float* storage = soft.MatrixView().data();
  const SoftFacilityLocationFunction<float> soft_moved(std::move(soft));
  EXPECT_TRUE(soft_moved.OwnsData());
  EXPECT_EQ(soft_moved.MatrixView().data(), storage);
  EXPECT_EQ(soft_moved.SoftnessValue(), 0.5);
}

}  // namespace
}  // namespace tarnella
