/*
 * Builds each configuration test on a fresh temporary home with its own machine hive and fake
 * clock. For PostgreSQL it points the hive's DataSource at a new database on the shared test
 * server. Open and Seed both go through TProperties, so values are seeded exactly as the product
 * stores them.
 */
#include "core/config/tests/config_fixture.h"

namespace telvar::testing {

void ConfigTest::SetUp() {
  std::filesystem::create_directories(home_.path() / "database");
  if (GetParam() == Backend::kPostgreSQL) {
    // Without this value the PostgreSQL run would not reach the test server.
    ASSERT_TRUE(hive_.Write(platform::kTelvarSection, "DataSource", PostgresConnectionString()));
  }
}

std::unique_ptr<TProperties> ConfigTest::Open() {
  auto properties = std::make_unique<TProperties>(hive_, home_.path(), clock_);
  // Fails the test, but still returns the object, when loading reported any error.
  EXPECT_EQ(properties->LastError(), "");
  return properties;
}

void ConfigTest::Seed(const std::vector<std::pair<std::string, std::string>>& values,
                      const std::vector<std::pair<std::string, std::vector<std::string>>>& blobs) {
  auto properties = Open();
  for (const auto& [name, value] : values) properties->SetValue(name, value);
  for (const auto& [name, lines] : blobs) properties->SetBlob(name, lines);
  // Seeded values count only once saved; a failure reports the database's own error text.
  ASSERT_EQ(properties->Database().SaveProperties(), kResultDone) << properties->Database().GetLastError();
}

std::string BackendName(const ::testing::TestParamInfo<Backend>& info) {
  return info.param == Backend::kSQLite ? "SQLite" : "PostgreSQL";
}

}  // namespace telvar::testing
