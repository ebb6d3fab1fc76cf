//===- tests/gui/support/app_fixture.h - Window tests' surroundings -------===//
//
// A fresh program prefix per test (BRENNIC_PREFIX, so that the program
// folder "C:\Program Files\Brennic" lies under it), drive letters under it, RER images with known
// bytes, SQLite catalogues made with the catalogue builder, and the window
// shown and activated as the operator would see it.
//
//===----------------------------------------------------------------------===//
#pragma once

#include "tests/gui/support/window.h"
#include "tools/catalogue/catalogue_builder.h"

#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

/// A fresh directory used as the program prefix while the object lives.
class TPrefix {
public:
  TPrefix();
  ~TPrefix();
  TPrefix(const TPrefix &) = delete;
  TPrefix &operator=(const TPrefix &) = delete;

  const std::string &Dir() const { return Root; }
  /// Creates drive letter's directory and returns its host path.
  std::string MakeDrive(char Letter) const;

private:
  std::string Root;
  std::optional<std::string> Saved;
};

/// One volume of a demo archive. A volume with ImageObjects > 0 gets an
/// image at Path holding that many objects of ObjectSize bytes and the
/// matching hv_objects rows.
struct TVolumeSpec {
  std::optional<int32_t> Volume;
  std::optional<int32_t> ObjectCount;
  std::optional<int32_t> TotalBlocks = 1;
  std::optional<int32_t> ElementSize = 1024;
  std::optional<std::string> Path; ///< Windows path of the image
  int32_t Type = 6;
  int32_t ImageObjects = 0;
  int32_t ObjectSize = 100;
};

/// The bytes of object Index of volume Volume in a demo image.
std::string DemoObjectBytes(int32_t Volume, int32_t Index, int32_t Size);

/// Fills a catalogue with the volumes, writes their images and objects.
/// Returns empty text, or what failed.
std::string BuildArchive(const std::string &Connection, const std::vector<TVolumeSpec> &Volumes);

/// The connection string of a SQLite catalogue in the prefix.
std::string SqliteCatalogue(const TPrefix &Prefix);

/// Shows the window and waits until its first activation has filled it.
std::unique_ptr<TWindow> OpenWindow();

/// Writes a setting, creating the program folder first when missing (the
/// window creates it at its first start).
bool SetSetting(const char *Section, const char *Key, const char *Value);

/// The lines of the message list.
QStringList Messages(const TWindow &Dlg);

/// The whole content of a file (a Windows or host path), or nullopt.
std::optional<std::string> ReadFile(const std::string &Path);

/// Clicks the row of the list whose caption is volume (selects it first).
void ClickVolume(TWindow &Dlg, const QString &Volume);
