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

TPrefix::TPrefix() {
  if (const char *Old = std::getenv("BRENNIC_PREFIX"))
    Saved = Old;
  std::string Pattern = (fs::temp_directory_path() / "hvapp.XXXXXX").string();
  Root = mkdtemp(Pattern.data()) ? Pattern : std::string();
  setenv("BRENNIC_PREFIX", Root.c_str(), 1);
}

TPrefix::~TPrefix() {
  std::error_code Ignored;
  if (!Root.empty())
    fs::remove_all(Root, Ignored);
  if (Saved)
    setenv("BRENNIC_PREFIX", Saved->c_str(), 1);
  else
    unsetenv("BRENNIC_PREFIX");
}

std::string TPrefix::MakeDrive(char letter) const {
  const fs::path Drive = fs::path(Root) / "drives" / std::string(1, letter);
  fs::create_directories(Drive);
  return Drive.string();
}

std::string DemoObjectBytes(int32_t volume, int32_t index, int32_t size) {
  std::string Bytes(size_t(size), '\0');
  for (int32_t I = 0; I < size; ++I)
    Bytes[size_t(I)] = char((volume * 31 + index * 7 + I) & 0xFF);
  return Bytes;
}

namespace {

// Writes the image: object i at 1024-byte block i * 2; returns its rows.
std::string WriteImage(const TVolumeSpec &Wanted, std::vector<CatalogueObject> &objects) {
  const std::string Host = HostPath(*Wanted.Path);
  fs::create_directories(fs::path(Host).parent_path());
  std::ofstream Image(Host, std::ios::binary | std::ios::trunc);
  for (int32_t I = 0; I < Wanted.ImageObjects; ++I) {
    Image.seekp(std::streamoff(I) * 2048);
    Image << DemoObjectBytes(*Wanted.Volume, I, Wanted.ObjectSize);
    CatalogueObject Row;
    Row.otKey = CatalogueKey(uint64_t(*Wanted.Volume) * 100000 + uint64_t(I));
    Row.otVolume = Wanted.Volume;
    Row.otClass = 8192;
    Row.otSize = Wanted.ObjectSize;
    Row.otAddr = I * 2;
    Row.otOffset = int16_t(0);
    Row.otBlobTime = 1600000000 + I;
    objects.push_back(Row);
  }
  return Image ? std::string() : "cannot write image " + Host;
}

} // namespace

std::string BuildArchive(const std::string &connection, const std::vector<TVolumeSpec> &volumes) {
  CCatalogueBuilder Builder;
  if (Builder.open(connection.c_str()) || Builder.createTables())
    return Builder.errorText();
  std::vector<CatalogueVolume> Rows;
  std::vector<CatalogueObject> Objects;
  for (const TVolumeSpec &Wanted : volumes) {
    Rows.push_back({Wanted.Volume, Wanted.Type, Wanted.ObjectCount, Wanted.TotalBlocks,
                    Wanted.ElementSize, Wanted.Path});
    if (Wanted.ImageObjects > 0) {
      const std::string Failure = WriteImage(Wanted, Objects);
      if (!Failure.empty())
        return Failure;
    }
  }
  if (Builder.addVolumes(Rows))
    return Builder.errorText();
  if (!Objects.empty() && Builder.addObjects(Objects))
    return Builder.errorText();
  return std::string();
}

std::string SqliteCatalogue(const TPrefix &prefix) {
  return SqliteConnectionString(prefix.Dir() + "/catalogue.db");
}

std::unique_ptr<TWindow> OpenWindow() {
  auto Dlg = std::make_unique<TWindow>();
  Dlg->show();
  Dlg->activateWindow();
  if (!QTest::qWaitForWindowActive(Dlg.get()))
    ADD_FAILURE() << "the window never became active";
  return Dlg;
}

bool SetSetting(const char *section, const char *key, const char *value) {
  return MakeDirectory(kProgramFolder, 1) == 0 && Settings.Set(section, key, value);
}

QStringList Messages(const TWindow &dlg) {
  QStringList Lines;
  for (int I = 0; I < dlg.Lb()->count(); ++I)
    Lines << dlg.Lb()->item(I)->text();
  return Lines;
}

std::optional<std::string> ReadFile(const std::string &path) {
  std::ifstream In(HostPath(path), std::ios::binary);
  if (!In)
    return std::nullopt;
  std::ostringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

void ClickVolume(TWindow &dlg, const QString &volume) {
  const QList<QTreeWidgetItem *> Found = dlg.Lv()->findItems(volume, Qt::MatchExactly, 0);
  if (Found.size() != 1) {
    ADD_FAILURE() << "volume " << volume.toStdString() << " is listed " << Found.size() << " times";
    return;
  }
  QTreeWidgetItem *Item = Found.first();
  dlg.Lv()->scrollToItem(Item);
  const QRect Cell = dlg.Lv()->visualItemRect(Item);
  QTest::mouseClick(dlg.Lv()->viewport(), Qt::LeftButton, Qt::NoModifier, Cell.center());
}
