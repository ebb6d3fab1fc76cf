//===- tests/export/support/test_catalogue.h - A catalogue for a test ----===//
#pragma once

#include "db/db.h"
#include "tools/catalogue/catalogue_builder.h"

#include <gtest/gtest.h>

#include <string>

/// Makes the catalogue's tables through Builder at Connection and opens the
/// export's two connections on it; TablePrefix is the product's.
inline void OpenTestCatalogue(CCatalogueBuilder &Builder, CDatabase &Db, CDatabase &Db2,
                              std::string &TablePrefix, CatalogueProduct Product,
                              const std::string &Connection) {
  ASSERT_EQ(Builder.Open(Connection.c_str(), Product), 0) << Builder.ErrorText();
  ASSERT_EQ(Builder.CreateTables(), 0) << Builder.ErrorText();
  ASSERT_EQ(Db.connect(Connection.c_str()), 0) << Db.getErrorText();
  ASSERT_EQ(Db2.connect(Connection.c_str()), 0) << Db2.getErrorText();
  TablePrefix = TablePrefixFor(Db);
}
