/*
 * Checks that an object cloned through any interface of a virtual-inheritance diamond is a full
 * copy of its most derived type, and that deleting it through the root destroys all of it. The
 * classes build the diamond with clone_inherit, and a counter of live objects shows what was
 * copied and released.
 */
#include "utils/clone_inherit.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tarnella {
namespace {

// A diamond like the set-function hierarchy: Root is shared virtually by Left and Right, and
// Both derives from Left and Right at once.
class Root : public clone_inherit<abstract_method<Root>> {
 public:
  virtual int Value() const = 0;
};

class Left : public clone_inherit<abstract_method<Left>, virtual_inherit_from<Root>> {
 public:
  virtual int LeftValue() const = 0;
};

class Right : public clone_inherit<abstract_method<Right>, virtual_inherit_from<Root>> {
 public:
  virtual int RightValue() const = 0;
};

// Shared by the tests and changed by both constructors and the destructor of Both, so a copy that
// is lost or only partly destroyed shows up in the count.
int live_objects = 0;

class Both : public clone_inherit<Both, Left, Right> {
 public:
  explicit Both(int v) : v_(v) { ++live_objects; }
  // Written out because an implicit copy constructor would not count the copy, while the
  // destructor would still subtract it.
  Both(const Both& other) : clone_inherit(other), v_(other.v_) { ++live_objects; }
  ~Both() override { --live_objects; }
  int Value() const override { return v_; }
  int LeftValue() const override { return 10 * v_; }
  int RightValue() const override { return 100 * v_; }
  std::string Description() const override { return "both " + std::to_string(v_); }

 private:
  int v_;
};

class Plain : public clone_inherit<Plain, Left> {
 public:
  int Value() const override { return 7; }
  int LeftValue() const override { return 70; }
};

TEST(CloneInherit, CloneThroughEveryLevelCopiesTheWholeObject) {
  Both original(3);
  const Root& as_root = original;
  const Left& as_left = original;
  const Right& as_right = original;

  // clone() returns a raw pointer that the caller must own, while Clone() already returns a
  // unique_ptr.
  std::unique_ptr<Root> r(as_root.clone());
  std::unique_ptr<Left> l(as_left.clone());
  std::unique_ptr<Right> rr(as_right.clone());
  std::unique_ptr<Both> b = original.Clone();

  // Each copy is an independent Both, reachable through its other interfaces too.
  EXPECT_NE(dynamic_cast<Both*>(r.get()), &original);
  // The cast goes sideways from Left to Right, which succeeds only if the copy is a whole Both and
  // not just its Left part.
  ASSERT_NE(dynamic_cast<Right*>(l.get()), nullptr);
  EXPECT_EQ(dynamic_cast<Right*>(l.get())->RightValue(), 300);
  ASSERT_NE(dynamic_cast<Left*>(rr.get()), nullptr);
  EXPECT_EQ(dynamic_cast<Left*>(rr.get())->LeftValue(), 30);
  EXPECT_EQ(r->Value(), 3);
  EXPECT_EQ(b->Description(), "both 3");
  EXPECT_EQ(rr->Description(), "both 3");
  // The original and four copies.
  EXPECT_EQ(live_objects, 5);
}

TEST(CloneInherit, DestroyingThroughTheRootReleasesTheWholeCopy) {
  live_objects = 0;
  {
    Both original(1);
    std::unique_ptr<Root> copy = static_cast<const Root&>(original).Clone();
    // The original and its copy; both go at the end of the block, the copy through Root's
    // destructor.
    EXPECT_EQ(live_objects, 2);
  }
  EXPECT_EQ(live_objects, 0);
}

TEST(CloneInherit, ConcreteDescriptionIsEmptyUnlessGiven) {
  // Plain overrides no Description, so the empty text comes from its bases.
  Plain p;
  std::unique_ptr<Root> copy(static_cast<const Root&>(p).clone());
  EXPECT_EQ(copy->Description(), "");
  EXPECT_EQ(copy->Value(), 7);
}

}  // namespace
}  // namespace tarnella
