//===- export/ahead.cpp - A run's catalogue side, read ahead --------------===//
//
// The objects read ahead wait in a ring of slots. The reader fills the slot
// after the last one read while the ring has room, the run takes them in
// order and gives each back when it asks for the next. Each side wakes the
// other only when that one waits, and a reader that found the ring full (of
// objects, or of expanded bytes) waits until a quarter of it is free again,
// so that the two sides do not wake each other once per object.
//
//===----------------------------------------------------------------------===//
#include "export/ahead.h"

#include "os/service.h"

#include <pthread.h>

#include <system_error>
#include <utility>

namespace {

// Objects read ahead at most: about a page of the objects query's rows
// beyond the one in hand, so that reading a new page does not hold up the
// run.
constexpr size_t kSlots = 1024;
// A compressed object is expanded ahead when it expands to at most this;
// larger ones are expanded as they are written.
constexpr size_t kExpandLimit = size_t{1} << 20;
// The reader waits while the slots hold this many expanded bytes, so that
// memory stays flat whatever the volume's mix of objects.
constexpr size_t kExpandBudget = size_t{2} << 20;
// With hashing on, a stored object of at most this size is read here and
// hashed beside the run, which still copies it in the kernel; the page
// cache then serves the copy. A larger one is hashed by the run as it
// passes once through the copy buffer, which costs less than the copy in
// the kernel and a second read for the hash, and keeps this thread from
// holding up the objects behind it.
constexpr size_t kHashAheadLimit = size_t{1} << 20;

// A reader that waits goes on once the run has taken a quarter of what
// held it up, objects or expanded bytes.
constexpr size_t ThreeQuarters(size_t Full) { return Full / 4 * 3; }

} // namespace

TReadAhead::TReadAhead(TObjectReader &Objects, TPropertyReader &Props, OsHandle Image,
                       int32_t Volume)
    : Objects(Objects), Properties(Props, Volume), Image(Image), ImageSize(Os.Size(Image)) {}

TReadAhead::~TReadAhead() { Stop(); }

void TReadAhead::Start(const TObjectRow &FirstRow, bool Threaded, bool Hash) {
  First = FirstRow;
  Hashing = Hash;
  Slots.resize(Threaded ? kSlots : 1);
  if (!Threaded)
    return;
  try {
    Reader = std::thread(&TReadAhead::ReadAll, this);
  } catch (const std::system_error &) {
    // No thread to be had: each object is read when the run asks for it.
    Slots.resize(1);
  }
}

// One object with everything the run needs of it. Only the thread that
// reads (or the run, without one) calls it.
void TReadAhead::Read(TAheadObject &Object, bool Expand) {
  Object.Failure.clear();
  Object.Messages.clear();
  Object.Expanded.clear();
  Object.Hashed = false;
  if (!FirstTaken) {
    FirstTaken = true;
    Object.Row = First;
    Object.Found = true;
  } else if (!Objects.Next(Object.Row, Object.Found, Object.Failure)) {
    Object.Found = false;
    return;
  }
  if (!Object.Found)
    return;
  Properties.Prepare(Object.Row, Objects.PageInHand(), Object.Line, Object.Messages);
  // Expanded into the reader's own buffer, then held at its exact size.
  if (Expand && Object.Row.otClass == kClassCompressed &&
      ExpandInMemory(Object.Row, Image, ImageSize, kExpandLimit, Stored, Expansion))
    Object.Expanded.assign(Expansion.begin(), Expansion.end());
  if (Hashing)
    HashObject(Object);
}

// The digest of what the run will write, where it is to be had without
// deciding what the run decides: an expansion made here, or a small object
// of a class the run copies as stored. A compressed object not expanded
// here may end expanded or stored, so the run hashes it.
void TReadAhead::HashObject(TAheadObject &Object) {
  const TObjectRow &Row = Object.Row;
  if (!Object.Expanded.empty()) {
    Hash.Reset();
    Hash.Update(Object.Expanded.data(), Object.Expanded.size());
    Object.Hashed = Hash.Finish(Object.Digest);
    return;
  }
  const int64_t Position = ObjectPosition(Row);
  if (Row.otClass == kClassCompressed || Row.otSize < 0 || Position < 0 ||
      static_cast<size_t>(Row.otSize) > kHashAheadLimit)
    return;
  HashBuffer.resize(kHashAheadLimit);
  // A short read (an object beyond the image's end) is left to the run,
  // which then fails as it copies.
  if (Row.otSize > 0 && Os.ReadAt(Image, HashBuffer.data(), static_cast<uint32_t>(Row.otSize),
                                  Position) != Row.otSize)
    return;
  Hash.Reset();
  Hash.Update(HashBuffer.data(), static_cast<size_t>(Row.otSize));
  Object.Hashed = Hash.Finish(Object.Digest);
}

void TReadAhead::ReadAll() {
  // Named, so that top, perf and a debugger tell it from the run.
  pthread_setname_np(pthread_self(), "hv-read-ahead");
  for (;;) {
    {
      std::unique_lock<std::mutex> Guard(Lock);
      if (Full()) {
        ReaderWaits = true;
        Changed.wait(Guard, [this] { return Stopping || RoomAgain(); });
        ReaderWaits = false;
      }
      if (Stopping)
        return;
    }
    // The slot is the reader's alone until ReadCount passes it.
    TAheadObject &Object = Slots[ReadCount % Slots.size()];
    Read(Object, true);
    {
      std::lock_guard<std::mutex> Guard(Lock);
      ++ReadCount;
      ExpandedHeld += Object.Expanded.size();
      if (RunWaits)
        Changed.notify_all();
    }
    if (!Object.Found)
      return;
  }
}

TAheadObject &TReadAhead::Next() {
  if (!Reader.joinable()) {
    TAheadObject &Object = Slots.front();
    // Read as the run goes, a compressed object is expanded as it is
    // written: there is nothing to overlap.
    if (!FirstTaken || Object.Found)
      Read(Object, false);
    return Object;
  }
  std::unique_lock<std::mutex> Guard(Lock);
  if (HaveTaken) {
    TAheadObject &Taken = Slots[TakenCount % Slots.size()];
    // After the last object there is nothing more to wait for.
    if (!Taken.Found)
      return Taken;
    ExpandedHeld -= Taken.Expanded.size();
    // Expanded bytes are not kept from object to object: the slots would
    // otherwise come to hold the largest expansions of the volume.
    std::vector<char>().swap(Taken.Expanded);
    ++TakenCount;
    if (ReaderWaits && RoomAgain())
      Changed.notify_all();
  }
  if (ReadCount == TakenCount) {
    RunWaits = true;
    Changed.wait(Guard, [this] { return ReadCount > TakenCount; });
    RunWaits = false;
  }
  HaveTaken = true;
  return Slots[TakenCount % Slots.size()];
}

// Under Lock: whether the reader must wait for the run, and whether the run
// has taken enough for it to go on.
bool TReadAhead::Full() const {
  return ReadCount - TakenCount >= Slots.size() || ExpandedHeld >= kExpandBudget;
}

bool TReadAhead::RoomAgain() const {
  return ReadCount - TakenCount <= ThreeQuarters(Slots.size()) &&
         ExpandedHeld <= ThreeQuarters(kExpandBudget);
}

void TReadAhead::Stop() {
  if (!Reader.joinable())
    return;
  {
    std::lock_guard<std::mutex> Guard(Lock);
    Stopping = true;
    Changed.notify_all();
  }
  Reader.join();
}
