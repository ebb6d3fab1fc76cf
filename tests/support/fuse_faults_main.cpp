//===- tests/support/fuse_faults_main.cpp - A file system that fails reads ===//
//
// hv_fuse_faults SOURCE MOUNTPOINT [NAME:START:LENGTH[:once]]...
//
// Mounts SOURCE (a directory) read-only at MOUNTPOINT through FUSE and
// passes every read through to the file below, except reads of NAME (a file
// directly in SOURCE) that touch the bytes START to START+LENGTH-1: those
// fail with EIO, as a disk with a bad sector fails them. With ":once" only
// the first read that touches the range fails, as a share that fails for a
// moment and then answers again. Files are opened for direct I/O, so every
// read of the program under test reaches this process with its own offset
// and length: nothing is served from the page cache and a failing range
// fails only the reads that touch it. Runs in the foreground until
// unmounted (fusermount3 -u, umount) or killed.
//
//===----------------------------------------------------------------------===//
#define FUSE_USE_VERSION 35
#include <fuse3/fuse.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct TFault {
  std::string Name;
  long long Start = 0;
  long long Length = 0;
  bool Once = false;
  bool Spent = false;
};

std::string Source;
std::vector<TFault> Faults;
std::mutex FaultsLock;

std::string Below(const char *Path) { return Source + Path; }

// Whether a read of Length bytes at Offset of Path fails (and spends a
// fault that fails once).
bool Fails(const char *Path, long long Offset, long long Length) {
  std::lock_guard<std::mutex> Guard(FaultsLock);
  const char *Name = Path[0] == '/' ? Path + 1 : Path;
  for (TFault &F : Faults) {
    if (F.Name != Name || F.Spent || Offset >= F.Start + F.Length || Offset + Length <= F.Start)
      continue;
    F.Spent = F.Once;
    return true;
  }
  return false;
}

int GetAttr(const char *Path, struct stat *St, fuse_file_info *) {
  return lstat(Below(Path).c_str(), St) == 0 ? 0 : -errno;
}

int ReadDir(const char *Path, void *Buf, fuse_fill_dir_t Fill, off_t, fuse_file_info *,
            fuse_readdir_flags) {
  DIR *Dir = opendir(Below(Path).c_str());
  if (!Dir)
    return -errno;
  while (dirent *Entry = readdir(Dir))
    Fill(Buf, Entry->d_name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  closedir(Dir);
  return 0;
}

int Open(const char *Path, fuse_file_info *Fi) {
  if ((Fi->flags & O_ACCMODE) != O_RDONLY)
    return -EROFS;
  int Fd = open(Below(Path).c_str(), O_RDONLY);
  if (Fd < 0)
    return -errno;
  Fi->fh = static_cast<uint64_t>(Fd);
  Fi->direct_io = 1;
  return 0;
}

int Read(const char *Path, char *Buf, size_t Size, off_t Offset, fuse_file_info *Fi) {
  if (Fails(Path, Offset, static_cast<long long>(Size)))
    return -EIO;
  ssize_t Got = pread(static_cast<int>(Fi->fh), Buf, Size, Offset);
  return Got < 0 ? -errno : static_cast<int>(Got);
}

int Release(const char *, fuse_file_info *Fi) {
  close(static_cast<int>(Fi->fh));
  return 0;
}

// NAME:START:LENGTH[:once]
bool ParseFault(const std::string &Text, TFault &F) {
  size_t A = Text.find(':');
  size_t B = A == std::string::npos ? A : Text.find(':', A + 1);
  if (B == std::string::npos)
    return false;
  size_t C = Text.find(':', B + 1);
  F.Name = Text.substr(0, A);
  char *End = nullptr;
  F.Start = std::strtoll(Text.c_str() + A + 1, &End, 10);
  F.Length = std::strtoll(Text.c_str() + B + 1, &End, 10);
  F.Once = C != std::string::npos && Text.compare(C + 1, std::string::npos, "once") == 0;
  return !F.Name.empty() && F.Start >= 0 && F.Length > 0 && (C == std::string::npos || F.Once);
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s SOURCE MOUNTPOINT [NAME:START:LENGTH[:once]]...\n", argv[0]);
    return 2;
  }
  char Real[PATH_MAX];
  if (!realpath(argv[1], Real)) {
    std::perror(argv[1]);
    return 2;
  }
  Source = Real;
  for (int I = 3; I < argc; ++I) {
    TFault F;
    if (!ParseFault(argv[I], F)) {
      std::fprintf(stderr, "%s: bad fault '%s'\n", argv[0], argv[I]);
      return 2;
    }
    Faults.push_back(F);
  }
  fuse_operations Ops{};
  Ops.getattr = GetAttr;
  Ops.readdir = ReadDir;
  Ops.open = Open;
  Ops.read = Read;
  Ops.release = Release;
  // Foreground, read-only; the mount point comes last.
  std::vector<char *> Args = {argv[0], const_cast<char *>("-f"), const_cast<char *>("-o"),
                              const_cast<char *>("ro,default_permissions,fsname=hvfaults"),
                              argv[2]};
  return fuse_main(static_cast<int>(Args.size()), Args.data(), &Ops, nullptr);
}
