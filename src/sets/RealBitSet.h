// A set stored as one bit per element of the ground set, in 64-bit words: element e is bit e mod 64
// of word e div 64. For small ground sets and dense sets. Iteration is ascending.
// Invariants: the words cover exactly ceil(n/64) words for the current n, every bit at position n or
// above is 0, and the count equals the number of set bits.
#ifndef TARNELLA_SETS_REALBITSET_H
#define TARNELLA_SETS_REALBITSET_H

#include <cstdint>
#include <memory>
#include <vector>

#include "sets/Set.h"

namespace tarnella {

class RealBitSet final : public Set {
 public:
  // The empty set over n elements, or the whole ground set when `full`.
  explicit RealBitSet(int ground_set_size, bool full = false);
  // The bits of `words` as they are, over n = 64 x the number of words.
  explicit RealBitSet(const std::vector<uint64_t>& words);
  RealBitSet(const RealBitSet& other);
  // The source is left as the empty set over the empty ground set.
  RealBitSet(RealBitSet&& other) noexcept;
  RealBitSet& operator=(const RealBitSet& other);
  RealBitSet& operator=(RealBitSet&& other) noexcept;
  using Set::operator=;
  ~RealBitSet() override = default;

  std::unique_ptr<Set> clone() const override;

  bool insert(int e) override {
    if (e < 0 || e >= ground_set_size_) ThrowInvalidElement("insert", e);
    uint64_t& word = words_[static_cast<uint32_t>(e) >> 6];
    const uint64_t before = word;
    word |= Bit(e);
    if (word == before) return false;
    ++count_;
    return true;
  }

  bool remove(int e) override {
    if (e < 0 || e >= ground_set_size_) ThrowInvalidElement("remove", e);
    uint64_t& word = words_[static_cast<uint32_t>(e) >> 6];
    const uint64_t before = word;
    word &= ~Bit(e);
    if (word == before) return false;
    --count_;
    return true;
  }

  // False for any element outside [0, n), negative ones included.
  bool contains(int e) const override {
    return e >= 0 && e < ground_set_size_ && (words_[static_cast<uint32_t>(e) >> 6] & Bit(e)) != 0;
  }

  // Each element through insert (or remove), in other's order, with its range check; the first bad
  // element stops the walk and keeps the changes made before it.
  void insertSet(const Set& other) override;
  void insertSetIgnoreSingleton(const Set& other, int e) override;
  void removeSet(const Set& other) override;
  // The storage never grows by insertion.
  void PrepareToInsertTheFollowingNumberOfItems(int /*count*/) override {}

  void MakeEmpty() override;
  void MakeFull() override;
  void MakeSingleton(int e) override;
  // The words follow the new size too, so a larger ground set is covered.
  void MakeEmptyAndChangeGroundSetSize(int ground_set_size) override;

  void AdvanceIterator(const_iterator& it) const override {
    it.set_position(NextElement(static_cast<uint32_t>(it.position()) + 1));
  }
  int DereferenceIterator(const const_iterator& it) const override { return it.position(); }
  void SetIteratorToBegin(const_iterator& it) const override { it.set_position(NextElement(0)); }
  void SetIteratorToEnd(const_iterator& it) const override { it.set_position(ground_set_size_); }

  // The storage, for inspection: ceil(n/64) words, the bits above n clear.
  const std::vector<uint64_t>& words() const { return words_; }

 protected:
  void ReleaseStorage() override;

 private:
  static uint64_t Bit(int e) { return uint64_t{1} << (static_cast<uint32_t>(e) & 63); }
  static size_t WordsFor(int ground_set_size) {
    return ground_set_size > 0 ? (static_cast<size_t>(ground_set_size) + 63) >> 6 : 0;
  }

  // The first element at or after `from`, or n when there is none; zero words are skipped whole.
  int NextElement(uint32_t from) const {
    size_t index = from >> 6;
    if (index >= words_.size()) return ground_set_size_;
    uint64_t word = words_[index] & (~uint64_t{0} << (from & 63));
    while (word == 0) {
      if (++index == words_.size()) return ground_set_size_;
      word = words_[index];
    }
    return static_cast<int>(index * 64 + static_cast<size_t>(__builtin_ctzll(word)));
  }

  [[noreturn]] void ThrowInvalidElement(const char* function, int e) const;

  std::vector<uint64_t> words_;
};

}  // namespace tarnella

#endif  // TARNELLA_SETS_REALBITSET_H
