//===- export/names.h - The names of an export's files ----------*- C++ -*-===//
//
// Every name an export gives its files, and that a verification expects, is
// made here: the volume directory "V%010d" in the export directory, the
// volume's index file "V%010d_export.csv" beside it, and each object's file
// in the volume directory, its stem and its class's extension.
//
// An object's stem is given by a TObjectNames that lives as long as one run
// (of the export or of a verification) and is asked for the objects in the
// catalogue's order, so that the export and its verification name every
// object alike. Every object keeps a file of its own: a key that already
// named a file of the run (two rows with one key, or keys that read alike)
// gives the stem KeyText "_n", n the smallest from 2 up whose name is free.
//
// Nothing here throws.
//
//===----------------------------------------------------------------------===//
#pragma once

#include "export/object.h"
#include "os/name_set.h"

#include <string_view>

#include <cstddef>
#include <cstdint>
#include <string>

/// "V" and the volume number in ten digits: the volume directory's name.
std::string VolumeDirName(int32_t Volume);

/// ExportDir "\" VolumeDirName(Volume).
std::string VolumeDirPath(const std::string &ExportDir, int32_t Volume);

/// VolumeDirName(Volume) "_export.csv": the volume's index file.
std::string IndexFileName(int32_t Volume);

/// ExportDir "\" IndexFileName(Volume).
std::string IndexFilePath(const std::string &ExportDir, int32_t Volume);

/// VolumeDirName(Volume) "_manifest-sha256.txt": the volume's SHA-256
/// manifest, beside its index file.
std::string ManifestFileName(int32_t Volume);

/// ExportDir "\" ManifestFileName(Volume).
std::string ManifestFilePath(const std::string &ExportDir, int32_t Volume);

/// VolumeDirName(Volume) "_failed.csv": the objects a partial export could
/// not read, one line each, beside the index file.
std::string FailedFileName(int32_t Volume);

/// ExportDir "\" FailedFileName(Volume).
std::string FailedFilePath(const std::string &ExportDir, int32_t Volume);

/// The stems of one run's object files, given object after object in the
/// catalogue's order. The file is the stem and the extension of the class
/// the object is exported as. The stem is the object's key text, unless
/// that file name (compared without regard to letter case) was given to an
/// earlier object of the run: then it is KeyText "_n", n the smallest from
/// 2 up whose name is free. An object the export expands needs the names of
/// both its forms (expanded and kept, ExpandsOnExport) free, and takes both. The names given are
/// kept as 64-bit case-blind hashes in one flat table (8 bytes and a little an object, so a million
/// objects cost about 9 MiB), or, for a writer, are the names it made through its held directory,
/// whose name index knows them at no cost of its own. Two names whose hashes agree count as one,
/// which at worst gives an object a suffix it did not need.
class COsDirectory;

class TObjectNames {
public:
  /// Sizes the table of names given for Count objects in all.
  void Expect(size_t Count) { Given.Reserve(Count); }
  /// The names given are those made through Dir since it was opened (the
  /// writer makes each object's file there before it asks for the next
  /// stem); no table of its own is kept.
  void UseDirectory(const COsDirectory &Dir) { Made = &Dir; }
  /// The stem of the next object's file: Key its key, Class its class as
  /// the catalogue gives it. Valid until the next call.
  const std::string &Next(const uint8_t (&Key)[16], int32_t Class);
  /// True when the last stem carries a suffix: its key text named a file
  /// of an earlier object of this run.
  bool Repeated() const { return Repeat; }
  /// The last stem stays given though its object leaves no file (a writer
  /// skipped it), so that the objects after it are named as in a run that
  /// wrote it, and as a verification names them.
  void Keep();

private:
  bool Free(const std::string &Extension);
  bool Taken(const char *Extension);

  std::string Stem;
  std::string Name;
  std::string Extension; // of the last stem given
  os_internal::TNameSet Given;
  const COsDirectory *Made = nullptr;
  bool Kept = false; // a writer's Given holds stems it kept
  bool Repeat = false;
};
