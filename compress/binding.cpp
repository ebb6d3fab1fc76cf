//===- compress/binding.cpp - Expansions and the explode library loader ---===//
//
// The library is looked for once per process: in the program's directory,
// then in "../lib/hvexport" beside it (the installed layout), then through
// the system's search. Whatever the first attempt finds is kept; a missing
// library or symbol leaves a null entry point for the rest of the run.
//
//===----------------------------------------------------------------------===//

#include "compress/compress.h"

#include "compress/explode/dclexplode.h"
#include "os/status.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr const char *kLibraryName = "libdclexplode.so";

std::vector<std::string> LibraryCandidates() {
  std::vector<std::string> Candidates;
  std::error_code Ec;
  fs::path ProgramDir = fs::read_symlink("/proc/self/exe", Ec).parent_path();
  if (!Ec && !ProgramDir.empty()) {
    Candidates.push_back((ProgramDir / kLibraryName).string());
    Candidates.push_back((ProgramDir / ".." / "lib" / "hvexport" / kLibraryName).string());
  }
  Candidates.push_back(kLibraryName); // no slash: the system's search
  return Candidates;
}

// The library's entry points: explode, and explode_buffer where the
// library has it (else data in memory goes through explode).
struct TEntries {
  dcl_explode_fn Explode = nullptr;
  dcl_explode_buffer_fn ExplodeBuffer = nullptr;
};

TEntries LoadEntries() {
  for (const std::string &Candidate : LibraryCandidates()) {
    // Kept loaded for the life of the process, as the entry points are.
    if (void *Library = dlopen(Candidate.c_str(), RTLD_NOW | RTLD_LOCAL)) {
      TEntries Entries;
      Entries.Explode = reinterpret_cast<dcl_explode_fn>(dlsym(Library, "explode"));
      if (Entries.Explode)
        Entries.ExplodeBuffer =
            reinterpret_cast<dcl_explode_buffer_fn>(dlsym(Library, "explode_buffer"));
      return Entries;
    }
  }
  return {};
}

const TEntries &Entries() {
  static const TEntries Loaded = LoadEntries();
  return Loaded;
}

dcl_explode_fn ExplodeEntry() { return Entries().Explode; }

// An expansion in memory through explode: the input bytes, and the output
// into a buffer of fixed room.
struct TMemoryExplode {
  const char *Data;
  size_t Size;
  size_t At = 0;
  char *Out;
  size_t Room;
  size_t Written = 0;
  bool TooLarge = false;
};

unsigned ReadMemory(char *Buf, unsigned *Size, void *Param) {
  TMemoryExplode &X = *static_cast<TMemoryExplode *>(Param);
  size_t Count = std::min<size_t>(*Size, X.Size - X.At);
  std::memcpy(Buf, X.Data + X.At, Count);
  X.At += Count;
  return static_cast<unsigned>(Count);
}

void WriteMemory(char *Buf, unsigned *Size, void *Param) {
  TMemoryExplode &X = *static_cast<TMemoryExplode *>(Param);
  if (X.TooLarge || *Size > X.Room - X.Written) {
    X.TooLarge = true;
    return;
  }
  std::memcpy(X.Out + X.Written, Buf, *Size);
  X.Written += *Size;
}

// Room for a first try at an expansion whose size is not known: most
// streams expand to a few times their size.
size_t FirstRoom(size_t Size, size_t Limit) {
  size_t Guess = Size < (SIZE_MAX - 65536) / 8 ? 8 * Size + 65536 : SIZE_MAX;
  return std::min(Guess, Limit);
}

enum class TInMemory { Whole, Full, Failed };

// An expansion of data in memory into Buf: straight there through
// explode_buffer, else through explode and a copy.
TInMemory ExplodeMemory(const char *Data, size_t Size, char *Buf, size_t Capacity,
                        size_t &Expanded) {
  Expanded = 0;
  const TEntries &Entry = Entries();
  if (Entry.ExplodeBuffer) {
    size_t Written = Capacity;
    unsigned Result = Entry.ExplodeBuffer(Data, Size, Buf, &Written);
    if (Result == DCL_OUTPUT_FULL)
      return TInMemory::Full;
    if (Result != DCL_OK)
      return TInMemory::Failed;
    Expanded = Written;
    return TInMemory::Whole;
  }
  TMemoryExplode X{Data, Size, 0, Buf, Capacity};
  if (ExplodeStream(ReadMemory, WriteMemory, &X) != kOk)
    return X.TooLarge ? TInMemory::Full : TInMemory::Failed;
  if (X.TooLarge)
    return TInMemory::Full;
  Expanded = X.Written;
  return TInMemory::Whole;
}

} // namespace

bool ExplodeInto(const char *Data, size_t Size, char *Buf, size_t Capacity, size_t *Expanded) {
  return ExplodeMemory(Data, Size, Buf, Capacity, *Expanded) == TInMemory::Whole;
}

bool ExplodeBytes(const char *Data, size_t Size, size_t Limit, std::vector<char> &Out) {
  // Tried again with more room while the room was what ran out, up to Limit.
  for (size_t Room = FirstRoom(Size, Limit);; Room = Room > Limit / 4 ? Limit : 4 * Room) {
    Out.resize(Room);
    size_t Expanded = 0;
    TInMemory Result = ExplodeMemory(Data, Size, Out.data(), Room, Expanded);
    if (Result == TInMemory::Whole) {
      Out.resize(Expanded);
      return true;
    }
    if (Result == TInMemory::Failed || Room == Limit) {
      Out.clear();
      return false;
    }
  }
}

Status ExplodeStream(TExplodeRead Read, TExplodeWrite Write, void *Param) {
  dcl_explode_fn Explode = ExplodeEntry();
  if (!Explode)
    return kExplodeMissing;
  alignas(16) char Work[DCL_EXPLODE_WORK_SIZE];
  unsigned Result = Explode(Read, Write, Work, Param);
  return Result == 0 ? kOk : static_cast<Status>(Result) + 14;
}
