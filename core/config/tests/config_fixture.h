#pragma once
// A configuration in a real database: SQLite in a temporary installation
// home, or a PostgreSQL server started for the test program.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/config/properties.h"
#include "platform/hive.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"

namespace telvar::testing {

enum class Backend { kSQLite, kPostgreSQL };

// The connection string of the shared PostgreSQL server of this test program,
// started on first use; a fresh database per call.
std::string PostgresConnectionString();

class ConfigTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override;

  // A new TProperties that loads what the database holds now.
  std::unique_ptr<TProperties> Open();
  // Stores the values (and blobs) in the database through a saved TProperties.
  void Seed(const std::vector<std::pair<std::string, std::string>>& values,
            const std::vector<std::pair<std::string, std::vector<std::string>>>& blobs = {});

  TempDir home_;
  platform::IniFileHive hive_{home_.path() / "machine.ini"};
  FakeClock clock_{LocalTime(2024, 3, 6, 10, 30)};
};

std::string BackendName(const ::testing::TestParamInfo<Backend>& info);

}  // namespace telvar::testing
