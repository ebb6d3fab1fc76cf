//===- tools/demo/hvdemo.cpp - Make the demo archive ----------------------===//
//
// hvdemo [--prefix DIR]: writes a demo archive of three exportable volumes
// under DIR and says how to point the exporter at it.
//
//===----------------------------------------------------------------------===//
#include "tools/demo/demo_archive.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

constexpr const char *kUsage =
    "Usage: hvdemo [--prefix DIR]\n"
    "Writes a demo archive for the Halvestor volume exporter under DIR\n"
    "(default: $HV_DEMO_DIR, else ~/.local/share/hvexporter-demo): RER images\n"
    "on drive D:, an SQLite catalogue with the ODBC data source hvdemo, the\n"
    "exporter's settings file and the export directory E:\\HvExport.\n"
    "An archive already there is rewritten; exports and the log are kept.\n";

int Usage(const char *Problem) {
  std::fprintf(stderr, "hvdemo: %s\nTry 'hvdemo --help' for more information.\n", Problem);
  return 2;
}

} // namespace

int main(int argc, char **argv) {
  std::string Prefix = DefaultDemoPrefix();
  for (int I = 1; I < argc; ++I) {
    if (!std::strcmp(argv[I], "--help") || !std::strcmp(argv[I], "-h")) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (!std::strncmp(argv[I], "--prefix=", 9))
      Prefix = argv[I] + 9;
    else if (!std::strcmp(argv[I], "--prefix") && I + 1 < argc)
      Prefix = argv[++I];
    else if (!std::strcmp(argv[I], "--prefix"))
      return Usage("option '--prefix' requires an argument: a directory");
    else
      return Usage((std::string("unexpected argument '") + argv[I] + "'").c_str());
  }
  if (Prefix.empty())
    return Usage("the prefix directory must not be empty");
  TDemoArchive Archive;
  Archive.Prefix = std::filesystem::absolute(Prefix).lexically_normal().string();
  if (Archive.Prefix.size() > 1 && Archive.Prefix.back() == '/')
    Archive.Prefix.pop_back();
  std::string Error;
  if (MakeDemoArchive(Archive, Error) != 0) {
    std::fprintf(stderr, "hvdemo: %s\n", Error.c_str());
    return 1;
  }
  const char *P = Archive.Prefix.c_str();
  std::printf("Demo archive in %s:\n"
              "  images     %s/drives/d/HV (D:\\HV)\n"
              "  catalogue  %s/catalogue.db (ODBC data source hvdemo in %s/odbc.ini)\n"
              "  settings   %s/drives/c/Program Files/Brennic/Tollvex.cfg\n"
              "  export to  %s/drives/e/HvExport (E:\\HvExport)\n"
              "Point the exporter at it with:  . %s/env\n",
              P, P, P, P, P, P, P);
  return 0;
}
