//===- tests/verify/manifest_check_test.cpp - The manifest check ---------===//
//
// The manifest check on handmade export directories: its findings in the
// manifest's order whatever the number of hashing threads, lines read as
// sha256sum -c reads them, regular files only under their exact names.
//
//===----------------------------------------------------------------------===//
#include "export/digest.h"
#include "export/names.h"
#include "tests/export/support/temp_dir.h"
#include "verify/manifest_check.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

// The digest of Bytes in sha256sum's hexadecimal.
std::string Digest(const std::string &Bytes) {
  TSha256 Hash;
  Hash.Update(Bytes.data(), Bytes.size());
  TSha256Digest Out{};
  EXPECT_TRUE(Hash.Finish(Out));
  return DigestHex(Out);
}

class TRecorder final : public TManifestHost {
public:
  void Finding(const std::string &Text) override { Lines.push_back(Text); }
  void Failure(const std::string &Text) override { Lines.push_back("failed: " + Text); }
  void ShowMessage(const std::string &Text) override { Lines.push_back("message: " + Text); }
  bool StopRequested() override { return false; }
  std::vector<std::string> Lines;
};

// Checks volume 7's manifest in Dir on Threads threads, finding missing and
// extra files too where Listing (as verify --manifest does).
TManifestOutcome CheckVolume7(const std::string &Dir, unsigned Threads, bool Listing,
                              TRecorder &Host) {
  TManifestCheckInputs In;
  In.ExportDir = Dir;
  In.Volume = 7;
  In.Threads = Threads;
  In.Listing = Listing;
  TManifestOutcome Out;
  CheckManifest(In, Host, Out);
  return Out;
}

// A volume of many files, some changed or gone, checked with one thread and
// with several: the same findings in the manifest's order.
TEST(ManifestCheck, FindingsInManifestOrderWhateverTheThreads) {
  TTempDir Dir;
  namespace fs = std::filesystem;
  fs::create_directory(Dir.Path + "/V0000000007");
  std::string Manifest;
  for (int I = 0; I < 500; ++I) {
    std::string Name = "V0000000007/f" + std::to_string(I);
    std::string Bytes(static_cast<size_t>(I * 37 % 3000), static_cast<char>('a' + I % 26));
    std::ofstream(Dir.Path + "/" + Name, std::ios::binary) << Bytes;
    Manifest += Digest(Bytes) + "  " + Name + "\n";
  }
  std::ofstream(Dir.Path + "/V0000000007_export.csv") << "line|\r\n";
  Manifest += Digest("line|\r\n") + "  V0000000007_export.csv\n";
  std::ofstream(Dir.Path + "/" + ManifestFileName(7), std::ios::binary) << Manifest;
  std::ofstream(Dir.Path + "/V0000000007/f10", std::ios::app) << "x";
  fs::remove(Dir.Path + "/V0000000007/f250");
  std::ofstream(Dir.Path + "/V0000000007/f499", std::ios::app) << "y";
  std::ofstream(Dir.Path + "/V0000000007/zz") << "extra";
  const std::vector<std::string> Expected = {
      "differs: V0000000007\\f10: its SHA-256 is not the manifest's",
      "missing: V0000000007\\f250",
      "differs: V0000000007\\f499: its SHA-256 is not the manifest's",
      "extra: V0000000007\\zz",
  };
  for (unsigned Threads : {1u, 4u}) {
    SCOPED_TRACE(Threads);
    TRecorder Host;
    TManifestOutcome Out = CheckVolume7(Dir.Path, Threads, true, Host);
    EXPECT_EQ(Host.Lines, Expected);
    EXPECT_EQ(Out.Files, 501);
    EXPECT_EQ(Out.Findings, 4);
    EXPECT_TRUE(Out.Found);
    EXPECT_FALSE(Out.Failed);
  }
  // Beside a check of its own, only the digests of the files there count.
  TRecorder Host;
  CheckVolume7(Dir.Path, 0, false, Host);
  EXPECT_EQ(Host.Lines, (std::vector<std::string>{Expected[0], Expected[2]}));
  std::vector<int32_t> Volumes;
  EXPECT_EQ(ListManifests(Dir.Path, Volumes), kOk);
  EXPECT_EQ(Volumes, std::vector<int32_t>{7});
}

// A small export of volume 7 with its manifest: two object files and the
// index file, the manifest's lines as the export writes them (LF).
struct TSmallExport {
  TTempDir Dir;
  std::string Lines[3];

  TSmallExport() {
    namespace fs = std::filesystem;
    fs::create_directory(Dir.Path + "/V0000000007");
    const std::pair<const char *, std::string> Files[] = {
        {"V0000000007/0x01.md", "first"},
        {"V0000000007/0x02.tif", "second"},
        {"V0000000007_export.csv", "line|\r\n"},
    };
    for (size_t I = 0; I < 3; ++I) {
      std::ofstream(Dir.Path + "/" + Files[I].first, std::ios::binary) << Files[I].second;
      Lines[I] = Digest(Files[I].second) + "  " + Files[I].first;
    }
  }
  void WriteManifest(const std::string &Text) {
    std::ofstream(Dir.Path + "/" + ManifestFileName(7), std::ios::binary) << Text;
  }
};

// The manifest is read as sha256sum -c reads it: a CR before a line's LF
// (a manifest copied through a Windows tool) is not part of the name. A
// manifest without the index file's line (cut by its last line) proves
// nothing of the index.
TEST(ManifestCheck, ReadsLinesAsSha256sumAndWantsTheIndexLine) {
  TSmallExport E;
  struct Case {
    const char *What;
    std::string Manifest;
    std::vector<std::string> Findings;
  } Cases[] = {
      {"CR LF line ends", E.Lines[0] + "\r\n" + E.Lines[1] + "\r\n" + E.Lines[2] + "\r\n", {}},
      {"LF line ends, the last line without",
       E.Lines[0] + "\n" + E.Lines[1] + "\n" + E.Lines[2],
       {}},
      {"the index line cut away",
       E.Lines[0] + "\n" + E.Lines[1] + "\n",
       {"missing: the manifest has no line for V0000000007_export.csv (the index file)"}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    E.WriteManifest(C.Manifest);
    for (bool Listing : {true, false}) {
      TRecorder Host;
      TManifestOutcome Out = CheckVolume7(E.Dir.Path, 2, Listing, Host);
      EXPECT_EQ(Host.Lines, C.Findings);
      EXPECT_EQ(Out.Clean(), C.Findings.empty());
    }
  }
}

// Only regular files are opened, never through a link nor waiting on a
// FIFO: a FIFO under an object's name does not hold the check, a link to
// an identical file outside the export is no proof. A file or the volume
// directory found only in another letter case is not what the manifest
// names. Beside verify (no listing) these are verify's own findings.
TEST(ManifestCheck, OpensRegularFilesOnlyUnderTheirExactNames) {
  namespace fs = std::filesystem;
  struct Case {
    const char *What;
    std::function<void(const std::string &)> Change;
    std::vector<std::string> Findings;
  } Cases[] = {
      {"a FIFO under an object's name",
       [](const std::string &Root) {
         fs::remove(Root + "/V0000000007/0x01.md");
         ASSERT_EQ(mkfifo((Root + "/V0000000007/0x01.md").c_str(), 0666), 0);
       },
       {"not a regular file: V0000000007\\0x01.md"}},
      {"a link to an identical file outside",
       [](const std::string &Root) {
         fs::rename(Root + "/V0000000007/0x02.tif", Root + "/outside.tif");
         fs::create_symlink(Root + "/outside.tif", Root + "/V0000000007/0x02.tif");
       },
       {"not a regular file: V0000000007\\0x02.tif"}},
      {"an object file in another letter case",
       [](const std::string &Root) {
         fs::rename(Root + "/V0000000007/0x01.md", Root + "/V0000000007/0X01.MD");
       },
       {"letter case differs: V0000000007\\0X01.MD, expected V0000000007\\0x01.md"}},
      {"the volume directory in another letter case",
       [](const std::string &Root) { fs::rename(Root + "/V0000000007", Root + "/v0000000007"); },
       {"letter case differs: v0000000007, expected V0000000007"}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    TSmallExport E;
    E.WriteManifest(E.Lines[0] + "\n" + E.Lines[1] + "\n" + E.Lines[2] + "\n");
    ASSERT_NO_FATAL_FAILURE(C.Change(E.Dir.Path));
    TRecorder Host;
    TManifestOutcome Out = CheckVolume7(E.Dir.Path, 2, true, Host);
    EXPECT_EQ(Host.Lines, C.Findings);
    EXPECT_FALSE(Out.Clean());
    TRecorder Beside;
    CheckVolume7(E.Dir.Path, 2, false, Beside);
    EXPECT_EQ(Beside.Lines, std::vector<std::string>{});
  }
}

} // namespace
