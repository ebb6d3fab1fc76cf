//===- export/ahead.h - A run's catalogue side, read ahead -------*- C++ -*-===//
//
// TReadAhead gives a run its objects one after another in the catalogue's
// order, each with the parts of its index line and the messages of reading
// its properties, and a compressed object expanded in memory where it is
// small enough. It reads them on a thread of its own, up to about a
// thousand objects ahead of the run's file work, so that the catalogue's
// queries take another core while the run creates and copies files. The
// expansions of the objects read ahead, and with hashing on the digests of
// the small objects copied as stored, are shared among the reader and a
// pool of threads (PoolThreads): a thread per core in all, with the run's.
// The reader takes that work when it is as far ahead as it goes, the run
// when it would otherwise wait, first of all the object it needs next.
// The run itself keeps every event in its order
// (files, progress, messages, lines), since what is read ahead has no
// effect until the run takes it, and an expansion gives the same bytes
// whichever thread makes it. Without the reader (asked so, or when none can
// be started) each object is read when the run asks for it, and expanded
// as it is written.
//
// The reader is the only user of the two catalogue connections until Stop
// returns; all threads read the image only with positioned reads. Stop
// waits for a query and for expansions in progress to return. Nothing here
// throws.
//
//===----------------------------------------------------------------------===//
#pragma once

#include "export/extract.h"
#include "export/index.h"
#include "export/reader.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

/// One object as the run takes it.
struct TAheadObject {
  /// False: the volume's rows ended before this (Failure empty), or could
  /// not be read (Failure holds the text for the run).
  bool Found = false;
  std::string Failure;
  TObjectRow Row;                    ///< as the catalogue gave it
  TIndexLineParts Line;              ///< its line, but for path, class and size
  std::vector<std::string> Messages; ///< to show before its line
  std::vector<char> Expanded;        ///< a class-8185 object expanded; or empty
  /// With hashing on: Digest is the SHA-256 of the object's file, made here
  /// from the bytes read anyway (an expansion) or from a small object's
  /// bytes in the image. False: the run hashes the file as it writes it.
  bool Hashed = false;
  TSha256Digest Digest{};
  /// The platform error of a read of the object's bytes made ahead (for
  /// its expansion or digest) that failed; 0 when none did. The run reads
  /// the object again itself, and counts this as its first failed read
  /// (ReadRetries, export/export.h), so a read error is judged alike
  /// whichever thread met it.
  uint32_t ReadError = 0;
};

/// The threads of the pool: Asked where it is 0 or more, else one per core
/// this process may run on but two, the reader's and the run's (at most 8).
/// More threads than cores would take turns on them, handing the work over
/// more often for no more done.
unsigned PoolThreads(int Asked);

class TReadAhead {
public:
  /// Objects and Props read the volume Volume on the run's connections;
  /// Image is the volume's image, held open by the run.
  TReadAhead(TObjectReader &Objects, TPropertyReader &Props, OsHandle Image, int32_t Volume);
  ~TReadAhead();
  TReadAhead(const TReadAhead &) = delete;
  TReadAhead &operator=(const TReadAhead &) = delete;

  /// Starts reading the volume's rows, every one of them from the first;
  /// Threaded reads ahead on a thread of its own, with Pool threads more
  /// that expand; Hash hashes the objects it can (see TAheadObject::Hashed).
  void Start(bool Threaded, bool Hash, unsigned Pool);
  /// The next object, waiting for it; it stays valid until the next call.
  /// After an object that is not Found, no more are read.
  TAheadObject &Next();
  /// Ends the reading and waits for the thread; the connections are the
  /// caller's again. Called again, it does nothing.
  void Stop();
  /// The counters of the index lines, complete once Next gave the object
  /// that is not Found without a failure.
  const TPropertyLines &Lines() const { return Properties; }

private:
  // What a slot holds besides its object: whether its expansion (or its
  // digest) is still to be made, or in the making.
  enum class TSlot : uint8_t { Ready, Waiting, Expanding };
  // A thread's own buffers for the work done ahead: the stored bytes, room
  // for the largest expansion made ahead, and the digests' state; kept from
  // object to object.
  struct TWorkBuffers {
    std::vector<char> Stored;
    std::unique_ptr<char[]> Room;
    TSha256 Hash;
  };

  bool Read(TAheadObject &Object, bool Ahead);
  bool ReadStored(TAheadObject &Object, TWorkBuffers &Buffers);
  void HashStored(TAheadObject &Object, TWorkBuffers &Buffers);
  void WorkAhead(TAheadObject &Object, TWorkBuffers &Buffers);
  void ReadAll();
  void ExpandAll();
  bool ExpansionAllowed() const;
  bool WorthWaking() const;
  void ExpandFirst(std::unique_lock<std::mutex> &Guard, TWorkBuffers &Buffers);
  void Expand(TAheadObject &Object, TWorkBuffers &Buffers);
  bool Full() const;
  bool RoomAgain() const;
  void Wake(std::unique_lock<std::mutex> &Guard);
  void Recycle(std::vector<char> &Expanded);

  TObjectReader &Objects;
  TPropertyLines Properties;
  OsHandle Image;
  int64_t ImageSize;
  bool Begun = false; // a row has been asked of the reader
  bool Hashing = false;

  std::vector<TAheadObject> Slots;
  std::vector<TSlot> States;
  std::thread Reader;
  std::vector<std::thread> Expanders;
  TWorkBuffers ReaderBuffers, RunBuffers;
  std::mutex Lock;
  std::condition_variable Changed; // for the run and the reader
  std::condition_variable Work;    // for the pool
  // Under Lock: objects read and taken so far, the objects whose work
  // (expansion or digest) no thread has begun, in order, and how many of
  // them are expansions, the expansions' buffers held in the slots (their
  // capacity), and who waits for whom.
  uint64_t ReadCount = 0;
  uint64_t TakenCount = 0;
  std::deque<uint64_t> Jobs;
  size_t QueuedExpansions = 0;
  size_t ExpandedHeld = 0;
  // Under Lock: the buffers of expansions the run has written, kept for the
  // next ones (their capacity in all is SpareBytes), so that an expansion
  // neither allocates nor faults in fresh pages, nor frees on another thread.
  std::vector<std::vector<char>> Spares;
  size_t SpareBytes = 0;
  bool ReaderWaits = false;
  bool RunWaits = false;
  int ExpandersWaiting = 0;
  bool Stopping = false;
  bool HaveTaken = false; // the run holds the slot of object TakenCount
};
