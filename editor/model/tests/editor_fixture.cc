/*
 * Builds the throwaway installation the editor tests run on. The program folder "bin" links the
 * three modules from TELVAR_MODULE_DIR, and only a PostgreSQL installation gets a "DataSource"
 * entry, pointing at a fresh database. The fake dialogs find their answers file through
 * QX_FAKE_DIALOGS and log each call to "dialogs.answers.log" beside it.
 */
#include "editor/model/tests/editor_fixture.h"

#include <stdlib.h>

#include <fstream>

#include "testing/postgres/postgres_server.h"

namespace telvar::testing {

EditorInstallation::EditorInstallation(EditorBackend backend) : hive_(home_.path() / "machine.ini") {
  std::filesystem::create_directories(program_folder());
  for (const char* module : {"QX_FAKE.so", "QX_FAKE_dialogs.so", "QX_FAKE_V4.so"}) {
    std::filesystem::create_symlink(std::filesystem::path(TELVAR_MODULE_DIR) / module, program_folder() / module);
  }
  if (backend == EditorBackend::kPostgreSQL) {
    PostgresServer& server = SharedPostgresServer();
    hive_.Write(platform::kTelvarSection, "DataSource", server.ConnectionString(server.CreateDatabase()));
  }
  ::setenv("QX_FAKE_DIALOGS", (home() / "dialogs.answers").c_str(), 1);
  // Creates the answers file empty, so dialogs run before the first AnswerDialogs call find no
  // answers.
  AnswerDialogs({});
}

EditorInstallation::~EditorInstallation() { ::unsetenv("QX_FAKE_DIALOGS"); }

void EditorInstallation::AnswerDialogs(const std::map<std::string, std::string>& answers) {
  // Truncating makes every call replace the whole answer set instead of adding to it.
  std::ofstream out(home() / "dialogs.answers", std::ios::trunc);
  for (const auto& [key, value] : answers) out << key << '=' << value << '\n';
}

std::vector<std::string> EditorInstallation::DialogCalls() const {
  std::vector<std::string> lines;
  std::ifstream in(home() / "dialogs.answers.log");
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

}  // namespace telvar::testing
