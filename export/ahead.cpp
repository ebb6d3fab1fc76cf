//===- export/ahead.cpp - A run's catalogue side, read ahead --------------===//
//
// The objects read ahead wait in a ring of slots. The reader fills the slot
// after the last one read while the ring has room, the run takes them in
// order and gives each back when it asks for the next. Each side wakes the
// other only when that one waits, and a reader that found the ring full (of
// objects, or of expanded bytes) waits until a quarter of it is free again,
// so that the two sides do not wake each other once per object.
//
// A compressed object small enough to expand in memory is read into its
// slot as waiting for its expansion and queued; the pool's threads (and
// the reader and the run, see Next) take the queue in order. While the
// slots hold the budget of expansion buffers, only the expansion of the
// object the run needs next may begin, so that memory stays flat whatever
// the volume's mix of objects: the buffers held ahead stay within the
// budget and one expansion per thread. The buffer of an expansion written
// goes back to a short list of spares that the next expansions take.
//
//===----------------------------------------------------------------------===//
#include "export/ahead.h"

#include "compress/compress.h"
#include "os/service.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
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
// Expansions begin only while the slots hold less than this many expanded
// bytes (but for the one the run needs next), and the reader waits while
// they hold this much.
constexpr size_t kExpandBudget = size_t{1} << 20;
// With hashing on, a stored object of at most this size is read and hashed
// by the pool beside the run, which still copies it in the kernel; the page
// cache then serves the copy. A larger one is hashed by the run as it
// passes once through the copy buffer, which costs less than the copy in
// the kernel and a second read for the hash, and keeps this thread from
// holding up the objects behind it.
constexpr size_t kHashAheadLimit = size_t{1} << 20;
// The buffers of expansions written are kept for the next ones while they
// hold at most this much in all, each at most a quarter of it; a larger one
// is freed.
constexpr size_t kSpareLimit = kExpandBudget;
// Digests queued before a thread of the pool is woken for them.
constexpr size_t kDigestBatch = 64;
// Unless asked for more, the pool has at most this many threads.
constexpr unsigned kMostExpanders = 8;

// A reader that waits goes on once the run has taken a quarter of what
// held it up, objects or expanded bytes.
constexpr size_t ThreeQuarters(size_t Full) { return Full / 4 * 3; }

// Whether a stored object is small enough to be hashed ahead, from its
// bytes in the image.
bool HashedAhead(const TObjectRow &Row) {
  return Row.otSize >= 0 && static_cast<size_t>(Row.otSize) <= kHashAheadLimit &&
         ObjectPosition(Row) >= 0;
}

// The cores this process may run on: its affinity, which a scheduler's
// allocation (Slurm's, taskset's) narrows, else all the machine has.
unsigned UsableCores() {
  cpu_set_t Set;
  if (sched_getaffinity(0, sizeof Set, &Set) == 0)
    return static_cast<unsigned>(CPU_COUNT(&Set));
  return std::thread::hardware_concurrency();
}

} // namespace

unsigned PoolThreads(int Asked) {
  if (Asked >= 0)
    return static_cast<unsigned>(Asked);
  const unsigned Cores = UsableCores();
  return std::min(Cores > 2 ? Cores - 2 : 0u, kMostExpanders);
}

TReadAhead::TReadAhead(TObjectReader &Objects, TPropertyReader &Props, OsHandle Image,
                       int32_t Volume)
    : Objects(Objects), Properties(Props, Volume), Image(Image), ImageSize(Os.Size(Image)) {}

TReadAhead::~TReadAhead() { Stop(); }

void TReadAhead::Start(bool Threaded, bool Hash, unsigned Pool) {
  Hashing = Hash;
  Slots.resize(Threaded ? kSlots : 1);
  States.assign(Slots.size(), TSlot::Ready);
  if (!Threaded)
    return;
  try {
    Reader = std::thread(&TReadAhead::ReadAll, this);
  } catch (const std::system_error &) {
    // No thread to be had: each object is read when the run asks for it.
    Slots.resize(1);
    States.resize(1);
    return;
  }
  // Without a thread of the pool the reader and the run expand alone.
  for (unsigned I = Pool; I > 0; --I) {
    try {
      Expanders.emplace_back(&TReadAhead::ExpandAll, this);
    } catch (const std::system_error &) {
      break;
    }
  }
}

// One object with everything the run needs of it but the work that may be
// done beside the run: its expansion, or with hashing on the digest of a
// small object copied as stored. True when that work is to be queued for
// the pool (Ahead asks for that); without it a stored object's digest is
// made here, and a compressed one is expanded as the run writes it. Only
// the reader (or the run, without one) calls it.
bool TReadAhead::Read(TAheadObject &Object, bool Ahead) {
  Object.Failure.clear();
  Object.Messages.clear();
  Object.Expanded.clear();
  Object.Hashed = false;
  Object.ReadError = 0;
  Begun = true;
  if (!Objects.Next(Object.Row, Object.Found, Object.Failure)) {
    Object.Found = false;
    return false;
  }
  if (!Object.Found)
    return false;
  Properties.Prepare(Object.Row, Objects.PageInHand(), Object.Line, Object.Messages);
  const TObjectRow &Row = Object.Row;
  if (!ExpandsOnExport(Row.otClass)) {
    if (!Hashing || !HashedAhead(Row))
      return false;
    if (Ahead)
      return true;
    HashStored(Object, RunBuffers);
    return false;
  }
  if (!Ahead)
    return false;
  // Only stored bytes that lie within the image are expanded ahead; the
  // others fail as the run writes them, with the run's message.
  const int64_t Position = ObjectPosition(Row);
  if (Position < 0 || Row.otSize <= 0 || static_cast<size_t>(Row.otSize) > kExpandLimit)
    return false;
  const int64_t End = Position + Row.otSize;
  if (ImageSize < End)
    ImageSize = Os.Size(Image);
  return ImageSize >= End;
}

// The object's stored bytes into Buffers.Stored (sized for them); a read
// error is kept in the object for the run.
bool TReadAhead::ReadStored(TAheadObject &Object, TWorkBuffers &Buffers) {
  const TObjectRow &Row = Object.Row;
  const int64_t Got = Os.ReadAt(Image, Buffers.Stored.data(), static_cast<uint32_t>(Row.otSize),
                                ObjectPosition(Row));
  if (Got < 0)
    Object.ReadError = OsLastPlatformError();
  return Got == Row.otSize;
}

// The digest of a small object (HashedAhead) of a class the run copies as
// stored, from its bytes in the image. A compressed object may end expanded or stored:
// an expansion made ahead is hashed where it is made, any other by the run,
// as is an object that is not small.
void TReadAhead::HashStored(TAheadObject &Object, TWorkBuffers &Buffers) {
  const TObjectRow &Row = Object.Row;
  Buffers.Stored.resize(static_cast<size_t>(Row.otSize));
  // A short read (an object beyond the image's end) is left to the run,
  // which then fails as it copies; a read error is kept for it.
  if (Row.otSize > 0 && !ReadStored(Object, Buffers))
    return;
  Buffers.Hash.Reset();
  Buffers.Hash.Update(Buffers.Stored.data(), Buffers.Stored.size());
  Object.Hashed = Buffers.Hash.Finish(Object.Digest);
}

// The work queued for an object: its digest, or its expansion.
void TReadAhead::WorkAhead(TAheadObject &Object, TWorkBuffers &Buffers) {
  if (ExpandsOnExport(Object.Row.otClass))
    Expand(Object, Buffers);
  else
    HashStored(Object, Buffers);
}

// Expands the object into its slot, in the buffer it holds (one written
// before) or one of the expansion's size; a stream that does not expand
// whole within the limit leaves it empty, to be expanded (or stored) as the
// run writes it.
void TReadAhead::Expand(TAheadObject &Object, TWorkBuffers &Buffers) {
  const TObjectRow &Row = Object.Row;
  Buffers.Stored.resize(static_cast<size_t>(Row.otSize));
  if (!ReadStored(Object, Buffers))
    return;
  if (!Buffers.Room)
    Buffers.Room.reset(new (std::nothrow) char[kExpandLimit]);
  size_t Size = 0;
  if (Buffers.Room && ExplodeInto(Buffers.Stored.data(), Buffers.Stored.size(), Buffers.Room.get(),
                                  kExpandLimit, &Size))
    Object.Expanded.assign(Buffers.Room.get(), Buffers.Room.get() + Size);
  // The expansion is what the run writes: its digest is made here too.
  if (Hashing && !Object.Expanded.empty()) {
    Buffers.Hash.Reset();
    Buffers.Hash.Update(Object.Expanded.data(), Object.Expanded.size());
    Object.Hashed = Buffers.Hash.Finish(Object.Digest);
  }
}

// Under Lock: whether an expansion may begin, the first one queued. The one
// the run needs next always may.
bool TReadAhead::ExpansionAllowed() const {
  return !Jobs.empty() && (Jobs.front() == TakenCount || ExpandedHeld < kExpandBudget);
}

// Under Lock, with an expansion allowed: makes the first one queued, with
// the lock released meanwhile, and tells the run if it waits for it.
void TReadAhead::ExpandFirst(std::unique_lock<std::mutex> &Guard, TWorkBuffers &Buffers) {
  const uint64_t Index = Jobs.front();
  Jobs.pop_front();
  const size_t At = Index % Slots.size();
  States[At] = TSlot::Expanding;
  // The slot is this thread's alone until it is Ready again.
  TAheadObject &Object = Slots[At];
  if (ExpandsOnExport(Object.Row.otClass)) {
    --QueuedExpansions;
    if (!Spares.empty()) {
      SpareBytes -= Spares.back().capacity();
      Object.Expanded = std::move(Spares.back());
      Spares.pop_back();
    }
  }
  Guard.unlock();
  WorkAhead(Object, Buffers);
  Guard.lock();
  States[At] = TSlot::Ready;
  ExpandedHeld += Object.Expanded.capacity();
  if (RunWaits && Index == TakenCount) {
    // Told with the lock released, as every wake-up here, so that the run
    // does not wake only to wait for the lock.
    Guard.unlock();
    Changed.notify_all();
    Guard.lock();
  }
}

// Under Lock: wakes the reader when it waits and may go on, and the pool
// when an expansion may begin. Held up by the budget, they are woken once
// a quarter of it is free again (or for the expansion the run needs next),
// not for every object the run takes.
void TReadAhead::Wake(std::unique_lock<std::mutex> &Guard) {
  const bool Expansions =
      !Jobs.empty() && (Jobs.front() == TakenCount || ExpandedHeld <= ThreeQuarters(kExpandBudget));
  const bool Reader = ReaderWaits && (RoomAgain() || Expansions);
  const bool Pool = ExpandersWaiting > 0 && Expansions && WorthWaking();
  if (!Reader && !Pool)
    return;
  Guard.unlock();
  if (Reader)
    Changed.notify_all();
  if (Pool)
    Work.notify_all();
  Guard.lock();
}

// Under Lock: whether the work queued is worth waking the pool for. An
// expansion is; digests once a batch of them waits, since a hand-over per
// small object would cost about what its digest costs.
bool TReadAhead::WorthWaking() const { return QueuedExpansions > 0 || Jobs.size() >= kDigestBatch; }

void TReadAhead::ReadAll() {
  // Named, so that top, perf and a debugger tell it from the run.
  pthread_setname_np(pthread_self(), "hv-read-ahead");
  std::unique_lock<std::mutex> Guard(Lock);
  for (;;) {
    if (Full()) {
      // Rather than wait, expand what may be expanded.
      while (!Stopping && !RoomAgain()) {
        if (ExpansionAllowed()) {
          ExpandFirst(Guard, ReaderBuffers);
          continue;
        }
        ReaderWaits = true;
        Changed.wait(Guard);
        ReaderWaits = false;
      }
    }
    if (Stopping)
      return;
    // The slot is the reader's alone until ReadCount passes it.
    const size_t At = ReadCount % Slots.size();
    TAheadObject &Object = Slots[At];
    Guard.unlock();
    const bool Queued = Read(Object, true);
    Guard.lock();
    States[At] = Queued ? TSlot::Waiting : TSlot::Ready;
    bool Pool = false;
    if (Queued) {
      Jobs.push_back(ReadCount);
      if (ExpandsOnExport(Object.Row.otClass))
        ++QueuedExpansions;
      Pool = ExpandersWaiting > 0 && ExpansionAllowed() && WorthWaking();
    }
    ++ReadCount;
    // One job is one thread's work; the run may wait for this object.
    if (const bool Run = RunWaits; Pool || Run) {
      Guard.unlock();
      if (Pool)
        Work.notify_one();
      if (Run)
        Changed.notify_all();
      Guard.lock();
    }
    if (!Object.Found)
      return;
  }
}

void TReadAhead::ExpandAll() {
  pthread_setname_np(pthread_self(), "hv-expand");
  TWorkBuffers Buffers;
  std::unique_lock<std::mutex> Guard(Lock);
  for (;;) {
    if (Stopping)
      return;
    if (ExpansionAllowed()) {
      ExpandFirst(Guard, Buffers);
      continue;
    }
    ++ExpandersWaiting;
    Work.wait(Guard);
    --ExpandersWaiting;
  }
}

TAheadObject &TReadAhead::Next() {
  if (!Reader.joinable()) {
    TAheadObject &Object = Slots.front();
    // Read as the run goes, a compressed object is expanded as it is
    // written: there is nothing to overlap.
    if (!Begun || Object.Found)
      Read(Object, false);
    return Object;
  }
  std::unique_lock<std::mutex> Guard(Lock);
  if (HaveTaken) {
    TAheadObject &Taken = Slots[TakenCount % Slots.size()];
    // After the last object there is nothing more to wait for.
    if (!Taken.Found)
      return Taken;
    ExpandedHeld -= Taken.Expanded.capacity();
    Recycle(Taken.Expanded);
    ++TakenCount;
    Wake(Guard);
  }
  // The object wanted next: waiting for its expansion, the run makes it
  // itself; another thread making it, the run makes the next expansion
  // queued meanwhile, where one may begin; else, or not read yet, it waits.
  for (;;) {
    if (ReadCount > TakenCount) {
      TSlot State = States[TakenCount % Slots.size()];
      if (State == TSlot::Ready)
        break;
      if (State == TSlot::Waiting) {
        ExpandFirst(Guard, RunBuffers);
        continue;
      }
      if (ExpansionAllowed()) {
        ExpandFirst(Guard, RunBuffers);
        continue;
      }
    }
    RunWaits = true;
    Changed.wait(Guard);
    RunWaits = false;
  }
  HaveTaken = true;
  return Slots[TakenCount % Slots.size()];
}

// Under Lock: takes the buffer of an expansion written out of its slot, and
// keeps it for the next expansion while the spare buffers stay within their
// limit. Slots do not keep theirs: they would come to hold the largest
// expansions of the volume.
void TReadAhead::Recycle(std::vector<char> &Expanded) {
  std::vector<char> Buffer = std::exchange(Expanded, {});
  const size_t Capacity = Buffer.capacity();
  if (Capacity == 0 || Capacity > kSpareLimit / 4 || SpareBytes + Capacity > kSpareLimit)
    return;
  Buffer.clear();
  SpareBytes += Capacity;
  Spares.push_back(std::move(Buffer));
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
    Work.notify_all();
  }
  Reader.join();
  for (std::thread &Expander : Expanders)
    Expander.join();
  Expanders.clear();
}
