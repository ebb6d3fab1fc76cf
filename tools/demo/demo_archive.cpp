//===- tools/demo/demo_archive.cpp - A small archive to export ------------===//

#include "tools/demo/demo_archive.h"

#include "os/ini.h"
#include "tools/archive/rer_writer.h"
#include "tools/catalogue/catalogue_builder.h"
#include "tools/demo/demo_fixtures.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr int32_t kClasses[] = {8184, 8185, 8192, 8200};
constexpr int32_t kBaseTime = 1487766896; // 22 February 2017, 12:34:56 UTC
constexpr int kGroupSize = 5;

const char *const kCustomers[] = {"Brennic GmbH",   "Halvestor AG",   "Nordlicht KG",
                                  "Meyer & Soehne", "Stadtwerke Ost", "Ruegen Fisch"};

// Writes the low byte first, matching the II (little-endian) byte order that TinyTiff declares.
void Put16(std::string &Out, uint16_t V) {
  Out.push_back(static_cast<char>(V & 0xFF));
  Out.push_back(static_cast<char>(V >> 8));
}

void Put32(std::string &Out, uint32_t V) {
  Put16(Out, static_cast<uint16_t>(V & 0xFFFF));
  Put16(Out, static_cast<uint16_t>(V >> 16));
}

// A 32 x 32 grey-scale uncompressed TIFF, its pattern chosen by Seed.
std::string TinyTiff(int32_t Seed) {
  constexpr uint16_t kW = 32, kH = 32, kEntries = 9;
  // Pixels start right after the 8-byte header, the 2-byte entry count, nine 12-byte entries and
  // the 4-byte next-directory link: 8 + 2 + 108 + 4 = 122.
  constexpr uint32_t kPixelsAt = 8 + 2 + kEntries * 12 + 4;
  // Entries are in ascending tag order. The strip offset is kPixelsAt and the strip byte count is
  // kW * kH = 1024, so one strip holds the whole image.
  struct {
    uint16_t Tag, Type;
    uint32_t Value;
  } const Ifd[kEntries] = {{256, 3, kW}, {257, 3, kH}, {258, 3, 8},
                           {259, 3, 1},  {262, 3, 1},  {273, 4, kPixelsAt},
                           {277, 3, 1},  {278, 3, kH}, {279, 4, kW * kH}};
  std::string T = "II";
  Put16(T, 42);
  Put32(T, 8);
  Put16(T, kEntries);
  for (const auto &E : Ifd) {
    Put16(T, E.Tag);
    Put16(T, E.Type);
    Put32(T, 1);
    Put32(T, E.Value); // a SHORT sits in the low half, little-endian
  }
  Put32(T, 0);
  for (int Y = 0; Y < kH; ++Y)
    for (int X = 0; X < kW; ++X)
      T.push_back(static_cast<char>((X * 8 + Y * Seed) & 0xFF));
  return T;
}

std::string DocumentText(int32_t Volume, int32_t Index) {
  char Head[160];
  std::snprintf(Head, sizeof Head,
                "Halvestor demo archive\r\nVolume %d, document %d\r\nCustomer: %s\r\n\r\n", Volume,
                Index, kCustomers[Index % 6]);
  std::string Text = Head;
  // Index % 12 + 1 lines follow the header, so document 13 has two, and every line ends in CRLF.
  for (int32_t Line = 0; Line <= Index % 12; ++Line)
    Text += "Now is the time for all good men to come to the aid of their countrymen.\r\n";
  return Text;
}

std::string OtherData(int32_t Index) {
  // Lengths run from 64 to 4063 bytes; for example, index 3 gives 64 + 291 = 355.
  std::string Data(64 + (Index * 97) % 4000, '\0');
  uint32_t X = 2463534242u + static_cast<uint32_t>(Index);
  for (char &C : Data) {
    // Each byte takes one 13/17/5 xorshift step and keeps the low 8 bits, so the same index always
    // yields the same bytes.
    X ^= X << 13, X ^= X >> 17, X ^= X << 5;
    C = static_cast<char>(X);
  }
  return Data;
}

std::string ObjectData(int32_t Volume, int32_t Index) {
  // The class cycles with Index % 4. Class 8185 objects are indexes 1, 5, 9 and so on, so Index /
  // 4 gives 0, 1, 2 and steps through the fixtures in turn, wrapping at kDemoFixtureCount.
  switch (DemoObjectClass(Index)) {
  case 8184:
    return DocumentText(Volume, Index);
  case 8185: {
    const TDemoFixture &F = kDemoFixtures[(Index / 4) % kDemoFixtureCount];
    return std::string(reinterpret_cast<const char *>(F.Data), F.Size);
  }
  case 8192:
    return TinyTiff(Index % 7 + 1);
  default:
    return OtherData(Index);
  }
}

std::string Format(const char *Pattern, int32_t N) {
  char Text[64];
  std::snprintf(Text, sizeof Text, Pattern, N);
  return Text;
}

// The descriptive properties of an object; groups of five begin with
// 2075 = 1 and carry their 2093 to the rest. Class 8200 has none.
void AddProperties(const ObjectKey &Key, int32_t Volume, int32_t Index,
                   std::vector<CatalogueProperty> &Out) {
  // Index % 4 == 3 is class 8200, so objects 3, 7, 11 and so on get no properties, and every other
  // object gets exactly ten.
  if (DemoObjectClass(Index) == 8200)
    return;
  bool GroupStart = Index % kGroupSize == 0;
  // For volume 2, index 5 opens a group: 1029 is DOC-200005, 2075 is 1, 2093 is GROUP-0005 and
  // 2094 is page 1. Index 6 gets 0, ITEM-0006 and page 2, and both share the customer at (5 / 5) %
  // 6 = 1.
  const std::pair<int32_t, std::string> Values[] = {
      {1029, Format("DOC-%06d", Volume * 100000 + Index)},
      {2048, Format("AB%d", 100 + Index)},
      {2049, Format("R%04d", Index)},
      {2062, kCustomers[(Index / kGroupSize) % 6]},
      {2068, Format("K%d", Index % 1000)},
      {2070, Format("2017-02-%02d", 1 + Index % 28)},
      {2075, GroupStart ? "1" : "0"},
      {2082, Format("S%d", Index % 10)},
      {2093, Format(GroupStart ? "GROUP-%04d" : "ITEM-%04d", Index)},
      {2094, Format("page %d", Index % kGroupSize + 1)},
  };
  for (const auto &[NameID, Value] : Values)
    Out.push_back({Key, NameID, Value});
}

// Archive and Error are references, so a TBuild must not outlive the caller's objects. Builder
// keeps one catalogue connection for all volumes.
struct TBuild {
  const TDemoArchive &Archive;
  std::string &Error;
  CCatalogueBuilder Builder;

  int Fail(const std::string &Text) {
    Error = Text;
    return 1;
  }

  std::string ImageHostPath(int32_t Volume) const {
    // Volume 3 maps to <prefix>/drives/d/HV/V0000000003.RER, the host side of DemoImagePath's
    // D:\HV\V0000000003.RER.
    return Archive.Prefix + "/drives/d/HV/" + Format("V%010d.RER", Volume);
  }

  int Volume(const TDemoVolume &V);
  int Settings();
  int OdbcFiles();
};

int TBuild::Volume(const TDemoVolume &V) {
  CRerWriter Image;
  std::string Path = ImageHostPath(V.Volume);
  if (Image.Create(Path) != 0)
    return Fail(Image.ErrorText());
  std::vector<CatalogueObject> Objects;
  std::vector<CatalogueProperty> Properties;
  for (int32_t I = 0; I < V.Objects; ++I) {
    std::string Data = ObjectData(V.Volume, I);
    RerPlace Place;
    // Each object starts on a 16-byte boundary, and Place receives the catalogue position of that
    // start.
    if (Image.Append(Data.data(), Data.size(), 16, Place) != 0)
      return Fail(Image.ErrorText());
    // Keys and times follow from volume and index: volume 2, object 7 uses key number 2000007 and
    // blob time kBaseTime plus 2 days plus 7 minutes.
    ObjectKey Key = CatalogueKey(uint64_t(V.Volume) * 1000000 + I);
    Objects.push_back({Key, V.Volume, DemoObjectClass(I), int32_t(Data.size()), Place.otAddr,
                       Place.otOffset, kBaseTime + V.Volume * 86400 + I * 60});
    AddProperties(Key, V.Volume, I, Properties);
  }
  // Rounds up to whole 1024-byte blocks, so 2049 bytes count as 3.
  int32_t Blocks = static_cast<int32_t>((Image.Size() + 1023) / 1024);
  if (Image.Close() != 0)
    return Fail(Image.ErrorText());
  std::error_code Ignored;
  // Without an image the file is removed, yet its volume, objects and properties are still
  // catalogued; a failed removal is ignored.
  if (!V.Image)
    fs::remove(Path, Ignored);
  CatalogueVolume Row{V.Volume, V.Type, V.Objects, Blocks, 1024, DemoImagePath(V.Volume)};
  // Each add call is its own transaction, so a failure in objects or properties leaves the rows of
  // earlier calls in place.
  if (Builder.AddVolumes({&Row, 1}) || Builder.AddObjects(Objects) ||
      Builder.AddProperties(Properties))
    return Fail(Builder.ErrorText());
  return 0;
}

int TBuild::OdbcFiles() {
  // StepAPI makes the SQLite driver hand out rows as they are read instead
  // of loading a volume's whole objects query first, so an export's memory
  // stays the same whatever the volume's size.
  std::ofstream Ini(Archive.Prefix + "/odbc.ini", std::ios::trunc);
  // This defines the hvdemo data source that Settings falls back to as DSN=hvdemo, and its
  // database is the file MakeDemoArchive builds when no catalogue is given.
  Ini << "[hvdemo]\n"
         "Description=Halvestor demo catalogue (SQLite)\n"
         "Driver=SQLite3\n"
         "StepAPI=1\n"
         "Database="
      << Archive.Prefix << "/catalogue.db\n";
  std::ofstream Env(Archive.Prefix + "/env", std::ios::trunc);
  Env << "export BRENNIC_PREFIX='" << Archive.Prefix << "'\n"
      << "export ODBCINI='" << Archive.Prefix << "/odbc.ini'\n";
  // Stream failures, including failure to open a file, are checked only after both files are
  // written.
  return Ini && Env ? 0 : Fail("cannot write " + Archive.Prefix + "/odbc.ini or env");
}

int TBuild::Settings() {
  std::string Dir = Archive.Prefix + "/drives/c/Program Files/Brennic";
  std::error_code Code;
  fs::create_directories(Dir, Code);
  COsIni Ini((Dir + "/Tollvex.cfg").c_str());
  std::string Dsn = Archive.Dsn.empty() ? "DSN=hvdemo;" : Archive.Dsn;
  Ini.Set("ExportedVolumes", nullptr, nullptr);
  if (!Ini.Set("Main", "DSN", Dsn.c_str()) || !Ini.Set("Main", "ExportDir", kDemoExportDir))
    return Fail("cannot write the settings file " + Dir + "/Tollvex.cfg");
  return 0;
}

} // namespace

std::vector<TDemoVolume> DefaultDemoVolumes() {
  return {{1, 24, 6, true}, {2, 40, 6, true}, {3, 16, 6, true}, {4, 8, 5, true}};
}

std::string DefaultDemoPrefix() {
  // The prefix comes from HV_DEMO_DIR as given, else XDG_DATA_HOME/hvexporter-demo, else
  // HOME/.local/share/hvexporter-demo, using . when HOME is unset; empty values are skipped.
  if (const char *Dir = std::getenv("HV_DEMO_DIR"); Dir && *Dir)
    return Dir;
  if (const char *Data = std::getenv("XDG_DATA_HOME"); Data && *Data)
    return std::string(Data) + "/hvexporter-demo";
  const char *Home = std::getenv("HOME");
  return std::string(Home ? Home : ".") + "/.local/share/hvexporter-demo";
}

std::string DemoImagePath(int32_t Volume) { return Format("D:\\HV\\V%010d.RER", Volume); }

int32_t DemoObjectClass(int32_t Index) { return kClasses[Index % 4]; }

int MakeDemoArchive(const TDemoArchive &Archive, std::string &Error) {
  // Steps run in order: directories, then odbc.ini and env, then the catalogue tables, then the
  // volumes, and last the settings file.
  TBuild Build{Archive, Error, {}};
  std::error_code Code;
  for (const char *Sub : {"/drives/d/HV", "/drives/e/HvExport"}) {
    fs::create_directories(Archive.Prefix + Sub, Code);
    if (Code)
      return Build.Fail("cannot create " + Archive.Prefix + Sub + ": " + Code.message());
  }
  if (Archive.Dsn.empty() && Build.OdbcFiles() != 0)
    return 1;
  if (!Archive.Dsn.empty()) {
    // The data source is the caller's: the prefix is all env can say.
    std::ofstream Env(Archive.Prefix + "/env", std::ios::trunc);
    Env << "export BRENNIC_PREFIX='" << Archive.Prefix << "'\n";
    if (!Env)
      return Build.Fail("cannot write " + Archive.Prefix + "/env");
  }
  // The default catalogue is the same catalogue.db file that the generated odbc.ini names as its
  // database.
  std::string Catalogue = Archive.Catalogue.empty()
                              ? SqliteConnectionString(Archive.Prefix + "/catalogue.db")
                              : Archive.Catalogue;
  // Open uses Detect, so the product comes from the DBMS name, and CreateTables drops any existing
  // catalogue tables first.
  if (Build.Builder.Open(Catalogue.c_str()) || Build.Builder.CreateTables())
    return Build.Fail(Build.Builder.ErrorText());
  std::vector<TDemoVolume> Volumes =
      Archive.Volumes.empty() ? DefaultDemoVolumes() : Archive.Volumes;
  // The first failing volume stops the build; volumes already written stay on disk and in the
  // catalogue.
  for (const TDemoVolume &V : Volumes)
    if (Build.Volume(V) != 0)
      return 1;
  return Build.Settings();
}
