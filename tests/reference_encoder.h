// reference_encoder.h - TEST ORACLE: a plain, literal transcription of the encoding loop and
// the match trees, kept apart from the engine so that the engine's tuned walk can be checked
// against it byte for byte and link for link. Nothing here is tuned, and nothing outside the
// tests uses it; when the format's rules are in doubt, this is the readable version.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>

#include "datagen.h"
#include "lzss/constants.h"

namespace lzss::test::reference {

// The straightforward tree: three separate link arrays, a byte-by-byte comparison, and the
// empty link kNil at index kWindowSize.
class ReferenceTree {
 public:
  static constexpr int kRootSlot = kWindowSize + 1;
  using Window = std::array<std::uint8_t, kWindowBytes>;

  explicit ReferenceTree(const Window& window) : window_(window) {}

  void reset();
  void insert(int r);
  void remove(int p);

  int best_length() const { return best_length_; }
  int best_position() const { return best_position_; }
  int left(int p) const { return left_[static_cast<unsigned>(p)]; }
  int right(int p) const { return right_[static_cast<unsigned>(p)]; }
  int parent(int p) const { return parent_[static_cast<unsigned>(p)]; }
  int slot_root(int c) const { return right_[static_cast<unsigned>(kRootSlot + c)]; }

 private:
  const Window& window_;
  std::array<std::int16_t, kWindowSize + 1> left_{};
  std::array<std::int16_t, kRootSlot + 256> right_{};
  std::array<std::int16_t, kWindowSize + 1> parent_{};
  int best_length_ = 0;
  int best_position_ = 0;
};

// The complete compressed file (header and payload) for `input`. `tree_changed`, if given,
// is called after every insert and remove.
Bytes compress(std::span<const std::uint8_t> input,
               const std::function<void(const ReferenceTree&)>& tree_changed = {});

}  // namespace lzss::test::reference
