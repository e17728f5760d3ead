// The abstract set of elements over a ground set V = {0, ..., n-1}. Every set function, constraint and
// greedy run takes sets through this interface by constant reference. A set carries its ground-set
// size n and its element count |S|; every implementation keeps the count equal to the number of
// elements it holds and every element inside [0, n).
#ifndef TARNELLA_SETS_SET_H
#define TARNELLA_SETS_SET_H

#include <fmt/ostream.h>
#include <fmt/ranges.h>

#include <Eigen/Core>
#include <cstddef>
#include <iosfwd>
#include <iterator>
#include <memory>
#include <set>
#include <type_traits>
#include <unordered_set>
#include <vector>

namespace tarnella {

class Set {
 public:
  // The one iterator type of all sets. It is bound to its set for life and carries an int position
  // whose meaning belongs to the implementation (an element, or a slot of a hash table). Equality
  // compares positions only; assignment copies the position only.
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = int;
    using difference_type = std::ptrdiff_t;
    using pointer = const int*;
    using reference = int;

    // Tag selecting the end position.
    struct EndTag {};

    explicit const_iterator(const Set& set) : set_(&set) { set.SetIteratorToBegin(*this); }
    const_iterator(const Set& set, EndTag) : set_(&set) { set.SetIteratorToEnd(*this); }
    const_iterator(const const_iterator&) = default;
    const_iterator& operator=(const const_iterator& other) {
      position_ = other.position_;
      return *this;
    }

    int operator*() const { return set_->DereferenceIterator(*this); }
    const_iterator& operator++() {
      set_->AdvanceIterator(*this);
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before(*this);
      set_->AdvanceIterator(*this);
      return before;
    }
    bool operator==(const const_iterator& other) const { return position_ == other.position_; }
    bool operator!=(const const_iterator& other) const { return position_ != other.position_; }

    int position() const { return position_; }
    // For the implementations' iterator operations only.
    void set_position(int position) { position_ = position; }

   private:
    const Set* set_;
    int position_ = 0;
  };

  explicit Set(int ground_set_size) : ground_set_size_(ground_set_size) {}
  virtual ~Set() = default;

  int GroundSetSize() const { return ground_set_size_; }
  int size() const { return count_; }

  const_iterator begin() const { return const_iterator(*this); }
  const_iterator end() const { return const_iterator(*this, const_iterator::EndTag{}); }

  // Replacing the contents. Each assign releases the storage, takes the new ground-set size, empties
  // the set and inserts the new elements through the implementation's insert, which checks them.
  virtual void assign(int ground_set_size, bool full);
  virtual void assign(const Set& other);
  virtual void assign(const std::vector<int>& elements);
  virtual void assign(const std::vector<bool>& indicator);
  virtual void assign(const Eigen::VectorXi& elements);
  virtual void assign(const std::vector<int>& elements, int ground_set_size);
  virtual void assign(const std::vector<bool>& indicator, int ground_set_size);
  virtual void assign(const Eigen::VectorXi& elements, int ground_set_size);
  virtual void assign(const std::set<int>& elements, int ground_set_size);
  virtual void assign(const std::set<int>& elements);
  virtual void assign(const std::unordered_set<int>& elements, int ground_set_size);
  virtual void assign(const std::unordered_set<int>& elements);

  virtual std::unique_ptr<Set> clone() const = 0;

  virtual Set& operator=(const Set& other);
  virtual Set& operator=(const std::vector<int>& elements);
  virtual Set& operator=(const std::vector<bool>& indicator);
  virtual Set& operator=(const Eigen::VectorXi& elements);
  virtual Set& operator=(const std::set<int>& elements);
  virtual Set& operator=(const std::unordered_set<int>& elements);

  // True when e was added (false: already there, nothing changed).
  virtual bool insert(int e) = 0;
  // True when e was removed (false: it was not there).
  virtual bool remove(int e) = 0;
  virtual bool contains(int e) const = 0;
  // Same elements; the ground-set sizes are not compared.
  virtual bool operator==(const Set& other) const;
  virtual void insertSet(const Set& other) = 0;
  virtual void insertSetIgnoreSingleton(const Set& other, int e) = 0;
  virtual void removeSet(const Set& other) = 0;
  // Capacity hint: the next `count` insertions of new elements do not reorganise the storage.
  virtual void PrepareToInsertTheFollowingNumberOfItems(int count) = 0;

  virtual void MakeEmpty();
  virtual void MakeFull();
  virtual void MakeSingleton(int e);
  virtual void MakeEmptyAndChangeGroundSetSize(int ground_set_size);

  virtual void AdvanceIterator(const_iterator& it) const = 0;
  virtual int DereferenceIterator(const const_iterator& it) const = 0;
  virtual void SetIteratorToBegin(const_iterator& it) const = 0;
  virtual void SetIteratorToEnd(const_iterator& it) const = 0;

 protected:
  Set(const Set&) = default;

  // First step of every assign: the set is not consistent again until the next MakeEmpty or MakeFull.
  virtual void ReleaseStorage();

  int ground_set_size_;
  int count_ = 0;

 private:
  // The common start of the assigns that insert elements: release, resize, empty.
  void StartAssign(int ground_set_size);
};

// Long form "[|S|=4,|V|=10,{1:3,7}]": count, ground-set size and the range text of the elements.
std::ostream& operator<<(std::ostream& out, const Set& set);

// Brace form "{1:3,7}" of a set, as written inside JSON texts: `out << InBraces(set)`.
struct SetInBraces {
  const Set& set;
};
inline SetInBraces InBraces(const Set& set) { return SetInBraces{set}; }
std::ostream& operator<<(std::ostream& out, SetInBraces braces);

}  // namespace tarnella

// fmt "{}" of any set gives its long stream form. A set has begin() and end(), so the range
// formatter must be switched off for it, or the two would be ambiguous.
template <typename T>
struct fmt::range_format_kind<T, char, std::enable_if_t<std::is_base_of_v<tarnella::Set, T>>>
    : std::integral_constant<fmt::range_format, fmt::range_format::disabled> {};
template <typename T>
struct fmt::formatter<T, char, std::enable_if_t<std::is_base_of_v<tarnella::Set, T>>>
    : fmt::ostream_formatter {};
template <>
struct fmt::formatter<tarnella::SetInBraces> : fmt::ostream_formatter {};

#endif  // TARNELLA_SETS_SET_H
