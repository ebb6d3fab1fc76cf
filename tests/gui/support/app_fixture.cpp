//===- tests/gui/support/app_fixture.cpp - Window tests' surroundings -----===//
#include "tests/gui/support/app_fixture.h"

#include "core/program.h"
#include "os/os.h"
#include "tests/support/settings_file.h"

#include <gtest/gtest.h>

#include <QListWidget>
#include <QTest>
#include <QTreeWidget>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

// Keeps any earlier BRENNIC_PREFIX so the destructor can restore it. mkdtemp fills in the XXXXXX
// of Pattern in place. If it fails, Root is empty and the variable is set to empty text.
TPrefix::TPrefix() {
  if (const char *Old = std::getenv("BRENNIC_PREFIX"))
    Saved = Old;
  std::string Pattern = (fs::temp_directory_path() / "hvapp.XXXXXX").string();
  Root = mkdtemp(Pattern.data()) ? Pattern : std::string();
  setenv("BRENNIC_PREFIX", Root.c_str(), 1);
}

// Removes the whole tree, with errors ignored. It then restores the earlier variable, or unsets it
// when none was set.
TPrefix::~TPrefix() {
  std::error_code Ignored;
  if (!Root.empty())
    fs::remove_all(Root, Ignored);
  if (Saved)
    setenv("BRENNIC_PREFIX", Saved->c_str(), 1);
  else
    unsetenv("BRENNIC_PREFIX");
}

// Each drive letter is a directory drives/<letter> under the prefix; existing ones are left as
// they are.
std::string TPrefix::MakeDrive(char Letter) const {
  const fs::path Drive = fs::path(Root) / "drives" / std::string(1, Letter);
  fs::create_directories(Drive);
  return Drive.string();
}

std::string DemoObjectBytes(int32_t Volume, int32_t Index, int32_t Size) {
  std::string Bytes(size_t(Size), '\0');
  for (int32_t I = 0; I < Size; ++I)
    Bytes[size_t(I)] = char((Volume * 31 + Index * 7 + I) & 0xFF);
  return Bytes;
}

namespace {

// Writes the image: object i at 1024-byte block i * 2; returns its rows.
std::string WriteImage(const TVolumeSpec &Wanted, std::vector<CatalogueObject> &Objects) {
  const std::string Host = HostPath(*Wanted.Path);
  fs::create_directories(fs::path(Host).parent_path());
  std::ofstream Image(Host, std::ios::binary | std::ios::trunc);
  for (int32_t I = 0; I < Wanted.ImageObjects; ++I) {
    Image.seekp(std::streamoff(I) * 2048);
    Image << DemoObjectBytes(*Wanted.Volume, I, Wanted.ObjectSize);
    CatalogueObject Row;
    // The key is volume * 100000 + index, so keys stay distinct across volumes while an image
    // holds fewer than 100000 objects.
    Row.otKey = CatalogueKey(uint64_t(*Wanted.Volume) * 100000 + uint64_t(I));
    Row.otVolume = Wanted.Volume;
    Row.otClass = 8192;
    Row.otSize = Wanted.ObjectSize;
    // otAddr is the block number matching the seek above.
    Row.otAddr = I * 2;
    Row.otOffset = int16_t(0);
    Row.otBlobTime = 1600000000 + I;
    Objects.push_back(Row);
  }
  // The stream state is checked once, after all writes; any failure along the way leaves it false.
  return Image ? std::string() : "cannot write image " + Host;
}

} // namespace

// Open and CreateTables return nonzero on failure. Every spec gets a volume row, but only specs
// with ImageObjects > 0 get an image and object rows.
std::string BuildArchive(const std::string &Connection, const std::vector<TVolumeSpec> &Volumes) {
  CCatalogueBuilder Builder;
  if (Builder.Open(Connection.c_str()) || Builder.CreateTables())
    return Builder.ErrorText();
  std::vector<CatalogueVolume> Rows;
  std::vector<CatalogueObject> Objects;
  for (const TVolumeSpec &Wanted : Volumes) {
    Rows.push_back({Wanted.Volume, Wanted.Type, Wanted.ObjectCount, Wanted.TotalBlocks,
                    Wanted.ElementSize, Wanted.Path});
    if (Wanted.ImageObjects > 0) {
      const std::string Failure = WriteImage(Wanted, Objects);
      if (!Failure.empty())
        return Failure;
    }
  }
  if (Builder.AddVolumes(Rows))
    return Builder.ErrorText();
  // AddObjects is skipped when no volume wrote an image.
  if (!Objects.empty() && Builder.AddObjects(Objects))
    return Builder.ErrorText();
  return std::string();
}

std::string SqliteCatalogue(const TPrefix &Prefix) {
  return SqliteConnectionString(Prefix.Dir() + "/catalogue.db");
}

// A window that never becomes active records a test failure but is still returned.
std::unique_ptr<TWindow> OpenWindow() {
  auto Dlg = std::make_unique<TWindow>();
  Dlg->show();
  Dlg->activateWindow();
  if (!QTest::qWaitForWindowActive(Dlg.get()))
    ADD_FAILURE() << "the window never became active";
  return Dlg;
}

bool SetSetting(const char *Section, const char *Key, const char *Value) {
  // Set is only tried once MakeDirectory has returned 0.
  return MakeDirectory(kProgramFolder, 1) == 0 && Settings.Set(Section, Key, Value);
}

QStringList Messages(const TWindow &Dlg) {
  QStringList Lines;
  for (int I = 0; I < Dlg.Lb()->count(); ++I)
    Lines << Dlg.Lb()->item(I)->text();
  return Lines;
}

std::optional<std::string> ReadFile(const std::string &Path) {
  std::ifstream In(HostPath(Path), std::ios::binary);
  if (!In)
    return std::nullopt;
  std::ostringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

void ClickVolume(TWindow &Dlg, const QString &Volume) {
  // Exact match on column 0. Any count other than one is a test failure, and no click is made.
  const QList<QTreeWidgetItem *> Found = Dlg.Lv()->findItems(Volume, Qt::MatchExactly, 0);
  if (Found.size() != 1) {
    ADD_FAILURE() << "volume " << Volume.toStdString() << " is listed " << Found.size() << " times";
    return;
  }
  QTreeWidgetItem *Item = Found.first();
  // Scrolling first puts the row inside the viewport. The click then lands at its centre as a real
  // mouse event, not as a direct LvClick call.
  Dlg.Lv()->scrollToItem(Item);
  const QRect Cell = Dlg.Lv()->visualItemRect(Item);
  QTest::mouseClick(Dlg.Lv()->viewport(), Qt::LeftButton, Qt::NoModifier, Cell.center());
}
