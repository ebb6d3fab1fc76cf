//===- bench/common/volume.cpp - The volume the benchmarks export --------===//
#include "bench/common/volume.h"

#include "bench/common/objects.h"
#include "compress/compress.h"
#include "tools/archive/rer_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int32_t kPropertyNames[6] = {1029, 2048, 2049, 2068, 2075, 2093};
constexpr int32_t kPayloadSize = 2097152;

// A compressed sample and what it expands to (empty when it does not).
struct TSample {
  std::string Stored;
  std::string Expanded;
};

// The committed fixtures in the order of their names; with Documents only
// those of text and binary data (not the runs of repeated bytes).
std::vector<TSample> CompressedSamples(bool Documents) {
  std::vector<fs::path> Paths;
  for (const fs::directory_entry &E : fs::directory_iterator(HV_COMPRESS_FIXTURES)) {
    const std::string Name = E.path().filename().string();
    if (E.path().extension() == ".imp" && E.file_size() >= 100 &&
        (!Documents || Name.starts_with("text.") || Name.starts_with("binary.")))
      Paths.push_back(E.path());
  }
  std::sort(Paths.begin(), Paths.end());
  std::vector<TSample> Samples;
  for (const fs::path &Path : Paths) {
    std::ifstream In(Path, std::ios::binary);
    TSample &Sample = Samples.emplace_back();
    Sample.Stored.assign(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
    std::vector<char> Expanded;
    if (ExplodeBytes(Sample.Stored.data(), Sample.Stored.size(), SIZE_MAX, Expanded))
      Sample.Expanded.assign(Expanded.begin(), Expanded.end());
  }
  return Samples;
}

int32_t StoredObjectSize(TRandom &R, bool Small) {
  return Small ? 200 + static_cast<int32_t>(R.Below(1024 - 200)) : MixedObjectSize(R);
}

bool Compressed(TVolumeCase Case, int I) {
  return Case == TVolumeCase::Compressed || (Case == TVolumeCase::Mixed && I % 10 == 9);
}

// The floors' files, open while the volume is written.
struct TFloorFiles {
  std::FILE *Layout = nullptr;
  std::FILE *OutputImage = nullptr;
  std::FILE *OutputLayout = nullptr;

  bool Open(const fs::path &Dir) {
    Layout = std::fopen((Dir / "layout.bin").c_str(), "wb");
    OutputImage = std::fopen((Dir / "output.img").c_str(), "wb");
    OutputLayout = std::fopen((Dir / "output.bin").c_str(), "wb");
    return Layout && OutputImage && OutputLayout;
  }
  // One object: its place in the volume's image, and the bytes its file
  // holds in the output image.
  bool Add(const ObjectKey &Key, int32_t Class, int32_t Size, int64_t Position, int32_t FileClass,
           const char *FileData, int32_t FileSize) {
    TLayoutRecord Rec{{}, Class, Size, Position};
    std::memcpy(Rec.Key, Key.data(), 16);
    TLayoutRecord Out{{}, FileClass, FileSize, static_cast<int64_t>(std::ftell(OutputImage))};
    std::memcpy(Out.Key, Key.data(), 16);
    return std::fwrite(&Rec, sizeof Rec, 1, Layout) == 1 &&
           std::fwrite(FileData, 1, static_cast<size_t>(FileSize), OutputImage) ==
               static_cast<size_t>(FileSize) &&
           std::fwrite(&Out, sizeof Out, 1, OutputLayout) == 1;
  }
  bool Close() {
    bool Ok = true;
    for (std::FILE *File : {Layout, OutputImage, OutputLayout})
      Ok = (!File || std::fclose(File) == 0) && Ok;
    Layout = OutputImage = OutputLayout = nullptr;
    return Ok;
  }
  ~TFloorFiles() { Close(); }
};

} // namespace

const char *VolumeCaseName(TVolumeCase Case) {
  static constexpr const char *kNames[] = {"mixed", "stored", "compressed"};
  return kNames[static_cast<int>(Case)];
}

bool GenerateVolume(const fs::path &Dir, const std::string &Conn, CatalogueProduct Product,
                    const TVolumeSpec &Spec, TVolumeFigures &Figures) {
  const std::vector<TSample> Samples =
      Spec.Case == TVolumeCase::Stored ? std::vector<TSample>()
                                       : CompressedSamples(Spec.Case == TVolumeCase::Compressed);
  std::string Payload(kPayloadSize, '\0');
  TRandom R;
  for (char &C : Payload)
    C = static_cast<char>(R.Next());
  CCatalogueBuilder Builder;
  CRerWriter Rer;
  TFloorFiles Floor;
  if (Spec.Case != TVolumeCase::Stored && Samples.empty()) {
    std::fprintf(stderr, "generate: no compressed samples in %s\n", HV_COMPRESS_FIXTURES);
    return false;
  }
  if (Builder.Open(Conn.c_str(), Product) || Builder.CreateTables() ||
      Rer.Create((Dir / "volume.rer").string())) {
    std::fprintf(stderr, "generate: %s %s\n", Builder.ErrorText().c_str(), Rer.ErrorText().c_str());
    return false;
  }
  if (Spec.FloorFiles && !Floor.Open(Dir)) {
    std::fprintf(stderr, "generate: cannot create the floors' files in %s\n", Dir.c_str());
    return false;
  }
  std::vector<CatalogueObject> Rows;
  std::vector<CatalogueProperty> Props;
  Figures = TVolumeFigures();
  for (int I = 0; I < Spec.Objects; ++I) {
    ObjectKey Key = CatalogueKey(static_cast<uint64_t>(I));
    const bool Packed = Compressed(Spec.Case, I);
    const TSample *Sample = Packed ? &Samples[static_cast<size_t>(I) % Samples.size()] : nullptr;
    int32_t Size = Packed ? static_cast<int32_t>(Sample->Stored.size())
                          : StoredObjectSize(R, Spec.SmallObjects);
    const char *Data =
        Packed ? Sample->Stored.data() : Payload.data() + R.Below(kPayloadSize - Size + 1);
    RerPlace Place;
    if (Rer.Append(Data, static_cast<size_t>(Size), 1, Place)) {
      std::fprintf(stderr, "generate: %s\n", Rer.ErrorText().c_str());
      return false;
    }
    const int32_t Class = Packed ? 8185 : (I % 3 ? 8184 : 8192);
    // A compressed object that expands is written as the text it holds;
    // one that does not is written as stored.
    const bool Expands = Packed && !Sample->Expanded.empty();
    const int32_t FileSize = Expands ? static_cast<int32_t>(Sample->Expanded.size()) : Size;
    Figures.StoredBytes += static_cast<uint64_t>(Size);
    Figures.WrittenBytes += static_cast<uint64_t>(FileSize);
    Figures.Compressed += Packed;
    if (Spec.FloorFiles &&
        !Floor.Add(Key, Class, Size, static_cast<int64_t>(RerPosition(Place)),
                   Expands ? 8184 : Class, Expands ? Sample->Expanded.data() : Data, FileSize)) {
      std::fprintf(stderr, "generate: cannot write the floors' files\n");
      return false;
    }
    if (Spec.KeepLayout) {
      TLayoutRecord &Rec = Figures.Layout.emplace_back();
      std::copy(Key.begin(), Key.end(), Rec.Key);
      Rec.Class = Class;
      Rec.Size = Size;
      Rec.Position = static_cast<int64_t>(RerPosition(Place));
    }
    Rows.push_back({Key, kBenchVolume, Class, Size, Place.otAddr, Place.otOffset, 1487766896 + I});
    for (int32_t Name : kPropertyNames) {
      char Value[32];
      std::snprintf(Value, sizeof Value, "V%d-%d", Name, I);
      Props.push_back({Key, Name, Name == 2075 ? (I % 5 ? "0" : "1") : Value});
    }
    if (Rows.size() == 5000 || I + 1 == Spec.Objects) {
      if (Builder.AddObjects(Rows) || Builder.AddProperties(Props)) {
        std::fprintf(stderr, "generate: %s\n", Builder.ErrorText().c_str());
        return false;
      }
      Rows.clear();
      Props.clear();
    }
  }
  const CatalogueVolume Volume[] = {
      {kBenchVolume, 6, Spec.Objects, 0, 1024, (Dir / "volume.rer").string()}};
  if (Builder.AddVolumes(Volume) || Rer.Close() || !Floor.Close()) {
    std::fprintf(stderr, "generate: %s %s\n", Builder.ErrorText().c_str(), Rer.ErrorText().c_str());
    return false;
  }
  std::ofstream Info(Dir / "conn.txt");
  Info << Conn << "\n" << Spec.Objects << "\n" << static_cast<int>(Product) << "\n";
  return static_cast<bool>(Info.flush());
}

std::string LayoutFileName(const TLayoutRecord &Rec) {
  char Text[48] = "0x";
  for (int I = 0; I < 16; ++I)
    std::snprintf(Text + 2 + 2 * I, 3, "%02X", Rec.Key[I]);
  const char *Ext = Rec.Class == 8184 ? ".md" : Rec.Class == 8185 ? ".mdz" : ".tif";
  return std::string(Text) + Ext;
}
