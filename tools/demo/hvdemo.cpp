//===- tools/demo/hvdemo.cpp - Make the demo archive ----------------------===//
//
// hvdemo [--prefix DIR] [--catalogue STRING] [--volumes N --objects M]:
// writes a demo archive (three exportable volumes unless told otherwise)
// under DIR and says how to point the exporter at it.
//
//===----------------------------------------------------------------------===//
#include "tools/demo/demo_archive.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

// Printed to stdout by --help, which exits 0; the ranges it gives are the bounds main passes to
// Count.
constexpr const char *kUsage =
    "Usage: hvdemo [--prefix DIR] [--catalogue STRING] [--volumes N --objects M]\n"
    "Writes a demo archive for the Halvestor volume exporter under DIR\n"
    "(default: $HV_DEMO_DIR, else ~/.local/share/hvexporter-demo): RER images\n"
    "on drive D:, an SQLite catalogue with the ODBC data source hvdemo, the\n"
    "exporter's settings file and the export directory E:\\HvExport.\n"
    "An archive already there is rewritten; exports and the log are kept.\n"
    "  --catalogue STRING  the catalogue on another database instead, reached\n"
    "                      by this ODBC connection string (also the settings'\n"
    "                      [Main] DSN); its three tables are made afresh\n"
    "  --volumes N         N exportable volumes, 1 to N (1 to 9999), of M\n"
    "  --objects M         objects each (1 to 100000; default 24), and volume\n"
    "                      N+1 of another type; default: volumes 1 to 3 of 24,\n"
    "                      40 and 16 objects and volume 4 of another type\n";

// A whole number from Low to High, or -1.
long Count(const char *Text, long Low, long High) {
  // strtol skips leading blanks and stops at the first non-digit, so " 5" gives 5, while "12x"
  // leaves End on 'x' and gives -1. An empty Text also gives -1, and an overflow saturates past
  // High, so it gives -1 too.
  char *End = nullptr;
  long Value = std::strtol(Text, &End, 10);
  return *Text && !*End && Value >= Low && Value <= High ? Value : -1;
}

// Exit status 2 marks a bad command line, apart from 1 for a failed archive and 0 for success.
int Usage(const char *Problem) {
  std::fprintf(stderr, "hvdemo: %s\nTry 'hvdemo --help' for more information.\n", Problem);
  return 2;
}

} // namespace

int main(int argc, char **argv) {
  std::string Prefix = DefaultDemoPrefix();
  std::string Catalogue;
  // Volumes 0 means no --volumes was given: Archive.Volumes stays empty and MakeDemoArchive falls
  // back to DefaultDemoVolumes. Objects matters only with --volumes.
  long Volumes = 0, Objects = 24;
  for (int I = 1; I < argc; ++I) {
    // Options are checked in order, so a bad option before --help already returned 2.
    if (!std::strcmp(argv[I], "--help") || !std::strcmp(argv[I], "-h")) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // "--prefix=" is 9 characters; "--prefix=" with nothing after it leaves Prefix empty, which
    // the check below rejects.
    if (!std::strncmp(argv[I], "--prefix=", 9))
      Prefix = argv[I] + 9;
    else if (!std::strcmp(argv[I], "--prefix") && I + 1 < argc)
      Prefix = argv[++I];
    else if (!std::strcmp(argv[I], "--prefix"))
      return Usage("option '--prefix' requires an argument: a directory");
    else if (!std::strcmp(argv[I], "--catalogue") && I + 1 < argc)
      Catalogue = argv[++I];
    else if (!std::strcmp(argv[I], "--volumes") && I + 1 < argc) {
      if ((Volumes = Count(argv[++I], 1, 9999)) < 0)
        return Usage("option '--volumes' takes a number from 1 to 9999");
    } else if (!std::strcmp(argv[I], "--objects") && I + 1 < argc) {
      if ((Objects = Count(argv[++I], 1, 100000)) < 0)
        return Usage("option '--objects' takes a number from 1 to 100000");
    } else
      return Usage((std::string("unexpected argument '") + argv[I] + "'").c_str());
  }
  if (Prefix.empty())
    return Usage("the prefix directory must not be empty");
  TDemoArchive Archive;
  // Relative and ".." parts resolve against the working directory. If lexically_normal keeps a
  // trailing separator, it is dropped below; the size test spares a bare "/".
  Archive.Prefix = std::filesystem::absolute(Prefix).lexically_normal().string();
  if (Archive.Prefix.size() > 1 && Archive.Prefix.back() == '/')
    Archive.Prefix.pop_back();
  Archive.Catalogue = Catalogue;
  // A caller's catalogue doubles as the settings' [Main] DSN; when both are empty, MakeDemoArchive
  // picks its defaults.
  Archive.Dsn = Catalogue;
  // For example, --volumes 2 gives volumes 1 and 2 of type 6 and then volume 3 of type 5 with 8
  // objects, which the exporter does not list.
  for (long V = 1; V <= Volumes; ++V)
    Archive.Volumes.push_back({int32_t(V), int32_t(Objects), 6, true});
  if (Volumes > 0)
    Archive.Volumes.push_back({int32_t(Volumes + 1), 8, 5, true});
  std::string Error;
  if (MakeDemoArchive(Archive, Error) != 0) {
    std::fprintf(stderr, "hvdemo: %s\n", Error.c_str());
    return 1;
  }
  const char *P = Archive.Prefix.c_str();
  // With a caller's catalogue there is no catalogue.db or odbc.ini to show.
  if (!Catalogue.empty()) {
    std::printf("Demo archive in %s, its catalogue at %s\n"
                "Point the exporter at it with:  . %s/env\n",
                P, Catalogue.c_str(), P);
    return 0;
  }
  std::printf("Demo archive in %s:\n"
              "  images     %s/drives/d/HV (D:\\HV)\n"
              "  catalogue  %s/catalogue.db (ODBC data source hvdemo in %s/odbc.ini)\n"
              "  settings   %s/drives/c/Program Files/Brennic/Tollvex.cfg\n"
              "  export to  %s/drives/e/HvExport (E:\\HvExport)\n"
              "Point the exporter at it with:  . %s/env\n",
              P, P, P, P, P, P, P);
  return 0;
}
