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
uint64_t LowerNameHash(std::string_view Name);

class TNameSet {
public:
  /// Makes room for n names in all without growing on the way.
  void Reserve(size_t N) {
    if (N > Used && Slots(N) > Table.size())
      Rehash(Slots(N));
  }
  /// Makes room for more names beside those it holds.
  void ReserveMore(size_t More) { Reserve(Used + More); }
  /// Adds one occurrence of hash (a name may be added more than once).
  void Insert(uint64_t Hash) { Put(Value(Hash)); }
  /// True when hash may have been added (and not erased as often).
  bool Contains(uint64_t Hash) const { return Find(Value(Hash)) != kNone; }
  /// Takes one occurrence of hash away, if any.
  void EraseOne(uint64_t Hash) {
    size_t At = Find(Value(Hash));
    if (At != kNone)
      Table[At] = kErased;
  }
  /// Marks hash, adding it when it is not there: the mark lives in the
  /// name's own slot, so marking costs no room.
  void Mark(uint64_t Hash) {
    size_t At = Find(Value(Hash));
    if (At != kNone)
      Table[At] |= kMarked;
    else
      Put(Value(Hash) | kMarked);
  }
  /// True when hash is there and marked.
  bool Marked(uint64_t Hash) const {
    size_t At = Find(Value(Hash));
    return At != kNone && (Table[At] & kMarked) != 0;
  }
  void Clear() {
    Table.clear();
    Table.shrink_to_fit();
    Used = 0;
  }
  size_t SlotCount() const { return Table.size(); }

private:
  static constexpr uint64_t kEmpty = 0;
  static constexpr uint64_t kErased = 1;
  static constexpr uint64_t kMarked = 1; // the low bit of a name's slot
  static constexpr size_t kNone = SIZE_MAX;

  // At most eight slots in nine in use (erased ones count): a search for a
  // name that is not there then ends within a few cache lines.
  static size_t Slots(size_t Names) { return Names + Names / 8 + 1; }
  // A name's value keeps 63 bits of its hash above the mark bit; 0 and 1
  // stay free to mark empty and erased slots.
  static uint64_t Value(uint64_t Hash) {
    uint64_t Value = Hash << 1;
    return Value < 4 ? Value + 4 : Value;
  }
  static uint64_t Unmarked(uint64_t Slot) { return Slot & ~kMarked; }
  static size_t Home(uint64_t Value, size_t Count) {
    return static_cast<size_t>((static_cast<unsigned __int128>(Value) * Count) >> 64);
  }
  size_t Next(size_t At) const { return At + 1 == Table.size() ? 0 : At + 1; }

  void Put(uint64_t Stored) {
    if (Slots(Used + 1) > Table.size())
      Rehash(Slots(Used + 1) * 2);
    size_t At = Home(Unmarked(Stored), Table.size());
    while (Table[At] != kEmpty && Table[At] != kErased)
      At = Next(At);
    if (Table[At] == kEmpty)
      ++Used;
    Table[At] = Stored;
  }
  size_t Find(uint64_t Value) const {
    if (Table.empty())
      return kNone;
    for (size_t At = Home(Value, Table.size());; At = Next(At)) {
      if (Table[At] == kEmpty)
        return kNone;
      if (Table[At] != kErased && Unmarked(Table[At]) == Value)
        return At;
    }
  }
  void Rehash(size_t Count) {
    std::vector<uint64_t> Old;
    Old.swap(Table);
    Table.assign(Count, kEmpty);
    Used = 0;
    for (uint64_t Stored : Old) {
      if (Stored == kEmpty || Stored == kErased)
        continue;
      size_t At = Home(Unmarked(Stored), Count);
      while (Table[At] != kEmpty)
        At = Next(At);
      Table[At] = Stored;
      ++Used;
    }
  }

  std::vector<uint64_t> Table;
  size_t Used = 0; // slots not empty, erased ones included
};

} // namespace os_internal
