//===- tests/export/support/test_archive.cpp - Small archives for tests --===//
#include "tests/export/support/test_archive.h"

#include <fstream>
#include <iterator>
#include <sstream>

namespace {

// Lays the object after the image's end: at the next position whose
// remainder matches the wanted offset, else packed.
bool LayObject(CRerWriter &Rer, const TTestObject &Object, RerPlace &Place, std::string &Error) {
  int Code = 0;
  if (Object.Offset) {
    // Rounds the image's current size up to the next multiple of 1024 and adds the wanted offset;
    // for example, size 1500 with offset 100 gives Base 2048 and Position 2148, while size 2048
    // stays at 2048.
    uint64_t Base = (Rer.Size() + 1023) / 1024 * 1024;
    uint64_t Position = Base + *Object.Offset;
    // Place is what WriteTestVolume copies into the row's otAddr and otOffset, so it has to be set
    // from the same position the bytes are written at.
    RerPlaceFor(Position, *Object.Offset, Place);
    Code = Rer.WriteAt(Position, Object.Data.data(), Object.Data.size());
  } else {
    Code = Rer.Append(Object.Data.data(), Object.Data.size(), 1, Place);
  }
  if (Code != 0)
    Error = Rer.ErrorText();
  return Code == 0;
}

} // namespace

ObjectKey TestKey(uint8_t First) {
  ObjectKey Key{};
  Key[0] = First;
  for (size_t I = 1; I < Key.size(); ++I)
    Key[I] = static_cast<uint8_t>(I - 1);
  return Key;
}

// Entries 1 to 7 are the only key texts spelt out; entry 0 holds no key text.
const char *const kTestKeyText[8] = {
    "",
    "0x01000102030405060708090A0B0C0D0E",
    "0x02000102030405060708090A0B0C0D0E",
    "0x03000102030405060708090A0B0C0D0E",
    "0x04000102030405060708090A0B0C0D0E",
    "0x05000102030405060708090A0B0C0D0E",
    "0x06000102030405060708090A0B0C0D0E",
    "0x07000102030405060708090A0B0C0D0E",
};

// Reads in binary mode so the bytes come back unchanged; when the file cannot be opened, nothing
// is copied and the result is empty.
std::string ReadFileBytes(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  std::ostringstream Out;
  Out << In.rdbuf();
  return Out.str();
}

bool WriteTestVolume(CCatalogueBuilder &Builder, int32_t Volume, const std::string &RerPath,
                     const std::vector<TTestObject> &Objects, std::string &Error) {
  CRerWriter Rer;
  if (Rer.Create(RerPath) != 0) {
    Error = Rer.ErrorText();
    return false;
  }
  std::vector<CatalogueObject> Rows;
  std::vector<CatalogueProperty> Props;
  for (const TTestObject &Object : Objects) {
    RerPlace Place;
    // Stops at the first object that cannot be laid, so the image is left unclosed and no
    // catalogue row is added for the volume.
    if (!LayObject(Rer, Object, Place, Error))
      return false;
    // CatalogueSize lets a test record a size other than the bytes actually written.
    int32_t Size = Object.CatalogueSize.value_or(static_cast<int32_t>(Object.Data.size()));
    Rows.push_back(
        {Object.Key, Volume, Object.Class, Size, Place.otAddr, Place.otOffset, Object.BlobTime});
    for (const TTestProperty &P : Object.Properties)
      Props.push_back({Object.Key, P.first, P.second});
  }
  // Closes the image before any row is added, so a failed close leaves the catalogue untouched.
  if (Rer.Close() != 0) {
    Error = Rer.ErrorText();
    return false;
  }
  // Objects.size() is the volume's object count; the other values are the same for every test
  // volume.
  CatalogueVolume Row{Volume, 6, static_cast<int32_t>(Objects.size()), 0, 1024, RerPath};
  // Adds the volume row first; each later add is skipped when its list is empty or an earlier add
  // failed, and Error then takes the builder's text.
  bool Added = Builder.AddVolumes({&Row, 1}) == 0 &&
               (Rows.empty() || Builder.AddObjects(Rows) == 0) &&
               (Props.empty() || Builder.AddProperties(Props) == 0);
  if (!Added)
    Error = Builder.ErrorText();
  return Added;
}
