//===- os/name_set.h - A compact set of case-blind name hashes ----------===//
//
// Not part of the library's surface: the name index of a directory held
// open for writing, and of the file names an export run gives. A directory
// may hold millions of files, so the index keeps each name's 64-bit
// case-blind hash in one flat table (8 bytes a slot, open addressing with
// linear probing) instead of a node per name, and can be sized once for the
// names a writer expects to make.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace os_internal {

/// FNV-1a over the ASCII lower case of name: the key of the case-blind
/// name indexes of directories and of a run's object names.
uint64_t LowerNameHash(std::string_view name);

class TNameSet {
public:
  /// Makes room for n names in all without growing on the way.
  void Reserve(size_t n) {
    if (n > used_ && Slots(n) > slots_.size())
      Rehash(Slots(n));
  }
  /// Makes room for more names beside those it holds.
  void ReserveMore(size_t more) { Reserve(used_ + more); }
  /// Adds one occurrence of hash (a name may be added more than once).
  void Insert(uint64_t hash) { Put(Value(hash)); }
  /// True when hash may have been added (and not erased as often).
  bool Contains(uint64_t hash) const { return Find(Value(hash)) != kNone; }
  /// Takes one occurrence of hash away, if any.
  void EraseOne(uint64_t hash) {
    size_t at = Find(Value(hash));
    if (at != kNone)
      slots_[at] = kErased;
  }
  /// Marks hash, adding it when it is not there: the mark lives in the
  /// name's own slot, so marking costs no room.
  void Mark(uint64_t hash) {
    size_t at = Find(Value(hash));
    if (at != kNone)
      slots_[at] |= kMarked;
    else
      Put(Value(hash) | kMarked);
  }
  /// True when hash is there and marked.
  bool Marked(uint64_t hash) const {
    size_t at = Find(Value(hash));
    return at != kNone && (slots_[at] & kMarked) != 0;
  }
  void Clear() {
    slots_.clear();
    slots_.shrink_to_fit();
    used_ = 0;
  }
  size_t SlotCount() const { return slots_.size(); }

private:
  static constexpr uint64_t kEmpty = 0;
  static constexpr uint64_t kErased = 1;
  static constexpr uint64_t kMarked = 1; // the low bit of a name's slot
  static constexpr size_t kNone = SIZE_MAX;

  // At most eight slots in nine in use (erased ones count): a search for a
  // name that is not there then ends within a few cache lines.
  static size_t Slots(size_t names) { return names + names / 8 + 1; }
  // A name's value keeps 63 bits of its hash above the mark bit; 0 and 1
  // stay free to mark empty and erased slots.
  static uint64_t Value(uint64_t hash) {
    uint64_t value = hash << 1;
    return value < 4 ? value + 4 : value;
  }
  static uint64_t Unmarked(uint64_t slot) { return slot & ~kMarked; }
  static size_t Home(uint64_t value, size_t count) {
    return static_cast<size_t>((static_cast<unsigned __int128>(value) * count) >> 64);
  }
  size_t Next(size_t at) const { return at + 1 == slots_.size() ? 0 : at + 1; }

  void Put(uint64_t stored) {
    if (Slots(used_ + 1) > slots_.size())
      Rehash(Slots(used_ + 1) * 2);
    size_t at = Home(Unmarked(stored), slots_.size());
    while (slots_[at] != kEmpty && slots_[at] != kErased)
      at = Next(at);
    if (slots_[at] == kEmpty)
      ++used_;
    slots_[at] = stored;
  }
  size_t Find(uint64_t value) const {
    if (slots_.empty())
      return kNone;
    for (size_t at = Home(value, slots_.size());; at = Next(at)) {
      if (slots_[at] == kEmpty)
        return kNone;
      if (slots_[at] != kErased && Unmarked(slots_[at]) == value)
        return at;
    }
  }
  void Rehash(size_t count) {
    std::vector<uint64_t> old;
    old.swap(slots_);
    slots_.assign(count, kEmpty);
    used_ = 0;
    for (uint64_t stored : old) {
      if (stored == kEmpty || stored == kErased)
        continue;
      size_t at = Home(Unmarked(stored), count);
      while (slots_[at] != kEmpty)
        at = Next(at);
      slots_[at] = stored;
      ++used_;
    }
  }

  std::vector<uint64_t> slots_;
  size_t used_ = 0; // slots not empty, erased ones included
};

} // namespace os_internal
