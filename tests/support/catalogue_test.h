//===- tests/support/catalogue_test.h - Catalogues in GoogleTest tests --===//
//
// HV_CATALOGUE_CONNECTION(conn, product, sqlitePath) sets the std::string
// `conn` to the connection string of the product's test catalogue. When the
// server is not configured in the environment the test is skipped with the
// reason, or fails when HV_REQUIRE_SERVERS=1. Use it in a test body or in
// SetUp() (it returns from the enclosing function).
//
// A skip inside a helper does not end the test that called it, and
// ASSERT_NO_FATAL_FAILURE lets a skip through: HV_ASSERT_READY(helper call)
// runs such a helper and returns from the test when it failed or skipped.
//
//===----------------------------------------------------------------------===//
#pragma once

#include "tools/catalogue/catalogue_builder.h"

#include <gtest/gtest.h>

#define HV_CATALOGUE_CONNECTION(conn, product, sqlitePath)                                         \
  do {                                                                                             \
    std::optional<std::string> hvConnection_ = CatalogueConnectionString(product, sqlitePath);     \
    if (!hvConnection_) {                                                                          \
      if (CatalogueServersRequired())                                                              \
        FAIL() << CatalogueProductName(product)                                                    \
               << " catalogue server required (HV_REQUIRE_SERVERS=1) but not configured; "         \
                  "run scripts/db-servers start DIR and source DIR/env";                           \
      GTEST_SKIP() << CatalogueProductName(product)                                                \
                   << " catalogue server not configured (HV_MARIADB_CONN/HV_PG_CONN unset)";       \
    }                                                                                              \
    conn = *hvConnection_;                                                                         \
  } while (0)

#define HV_ASSERT_READY(statement)                                                                 \
  do {                                                                                             \
    ASSERT_NO_FATAL_FAILURE(statement);                                                            \
    if (::testing::Test::IsSkipped())                                                              \
      return;                                                                                      \
  } while (0)
