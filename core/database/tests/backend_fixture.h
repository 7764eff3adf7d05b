#pragma once
// Every database test runs on both backends: a fresh SQLite file in a
// temporary folder, and a fresh database on the test program's PostgreSQL
// server.
#include <gtest/gtest.h>

#include <string>

#include "testing/temp_dir.h"

namespace telvar::testing {

enum class Backend { kSQLite, kPostgreSQL };

class BackendTest : public ::testing::TestWithParam<Backend> {
 protected:
  // A connection string of a new, empty database (one per call).
  std::string FreshConnectionString();
  TempDir dir_;

 private:
  int files_ = 0;
};

std::string BackendName(const ::testing::TestParamInfo<Backend>& info);

#define TELVAR_BOTH_BACKENDS(suite)                                                            \
  INSTANTIATE_TEST_SUITE_P(Backends, suite,                                                    \
                           ::testing::Values(::telvar::testing::Backend::kSQLite,              \
                                             ::telvar::testing::Backend::kPostgreSQL),         \
                           ::telvar::testing::BackendName)

}  // namespace telvar::testing
