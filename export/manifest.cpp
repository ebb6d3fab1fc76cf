//===- export/manifest.cpp - Writing SHA-256 manifests of exported volumes -===//
//
// The writer keeps its lines in the file's write buffer and writes them a
// piece at a time into "<manifest>.part"; Commit syncs the temporary and
// renames it over the manifest's name, so the name only ever holds a whole
// manifest of a run that got that far.
//
//===----------------------------------------------------------------------===//
#include "export/manifest.h"

#include "export/names.h"
#include "os/dir.h"
#include "os/service.h"

#include <algorithm>

namespace {

constexpr const char *kPartSuffix = ".part";
// The manifest file is written a piece of about this size at a time.
constexpr size_t kWriteBufferSize = 65536;

// The path as the manifest writes it: relative, with "/".
void ManifestPathOf(std::string_view Relative, std::string &Out) {
  while (!Relative.empty() && (Relative.front() == '\\' || Relative.front() == '/'))
    Relative.remove_prefix(1);
  Out.assign(Relative);
  std::replace(Out.begin(), Out.end(), '\\', '/');
}

} // namespace

Status RemoveManifest(const std::string &ExportDir, int32_t Volume) {
  std::string Path = ManifestFilePath(ExportDir, Volume);
  for (const std::string &Name : {Path + kPartSuffix, Path}) {
    if (!Os.IsFile(Name.c_str()))
      continue;
    if (Status Code = Os.Delete(Name.c_str()); Code != kOk && Code != kStatusFileNotFound)
      return Code;
  }
  return kOk;
}

Status TManifestWriter::Open(const std::string &Dir, int32_t Volume) {
  ExportDir = Dir;
  FinalPath = ManifestFilePath(Dir, Volume);
  PartPath = FinalPath + kPartSuffix;
  Blocked.clear();
  for (const std::string *Path : {&FinalPath, &PartPath}) {
    if (Os.IsDirectory(Path->c_str())) {
      Blocked = *Path;
      return kStatusDirectoryInTheWay;
    }
  }
  Status Code = File.Open(PartPath.c_str(), "-+W");
  if (Code == kOk)
    File.SetWriteBuffer(kWriteBufferSize);
  return Code;
}

Status TManifestWriter::Add(std::string_view Relative, const TSha256Digest &Digest) {
  ManifestPathOf(Relative, Line);
  Line.insert(0, DigestHex(Digest) + "  ");
  Line += '\n';
  if (File.Write(Line.data(), static_cast<uint32_t>(Line.size())) !=
      static_cast<int64_t>(Line.size()))
    return File.status ? File.status : kStatusDeviceFull;
  return kOk;
}

Status TManifestWriter::AddFile(const std::string &Path, std::string_view Relative, TSha256 &Hash,
                                std::span<char> Buffer) {
  OsHandle Source = Os.Open(Path.c_str(), "R");
  if (Source == kNoHandle)
    return Os.LastError();
  Hash.Reset();
  Status Code = HashOpenFile(Source, Hash, Buffer);
  Os.Close(Source);
  TSha256Digest Digest{};
  if (Code == kOk && !Hash.Finish(Digest))
    Code = kStatusAbort;
  return Code == kOk ? Add(Relative, Digest) : Code;
}

Status TManifestWriter::Commit() {
  if (Status Code = File.Sync())
    return Code;
  File.Close();
  if (Status Code = Os.Rename(PartPath.c_str(), FinalPath.c_str()))
    return Code;
  return SyncDirectory(ExportDir.c_str());
}

void TManifestWriter::Discard() {
  if (!File.IsOpen())
    return;
  File.deleteOnClose = true;
  File.Close();
}
