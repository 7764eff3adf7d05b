/*
 * Creates a uniquely named folder under the system temporary directory with mkdtemp, and removes
 * it with all its contents on destruction, ignoring errors.
 */
#include "testing/temp_dir.h"

#include <stdlib.h>

#include <string>
#include <system_error>

namespace telvar::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "telvar-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace telvar::testing
