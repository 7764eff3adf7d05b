// Texts that reach the database layer from outside: connection strings
// (machine hive, command line), statements with :Name parameters, any bytes
// bound to a text column, and stored values read back from rows. Text made
// valid UTF-8 stays so, cuts keep whole characters, and stored values of any
// form read as numbers (or a clear refusal) and date-times without a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/database/sql.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace telvar;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  for (std::string_view key : {"Provider", "Data Source", "Password", "SSL Mode", ""}) ConnectionStringItem(text, key);

  for (char prefix : {'?', '$'}) {
    const TParsedSql parsed = ParseNamedParameters(text, prefix);
    for (const std::string& name : parsed.names)
      if (name.empty()) std::abort();
  }

  const std::string valid = ToValidUtf8(text);
  if (ToValidUtf8(valid) != valid) std::abort();
  const std::size_t characters = CharacterCount(valid);
  for (std::size_t keep : {std::size_t{0}, std::size_t{1}, characters / 2, characters, characters + 1}) {
    const std::string cut = CutToCharacters(valid, keep);
    if (valid.compare(0, cut.size(), cut) != 0) std::abort();
    if (ToValidUtf8(cut) != cut || CharacterCount(cut) != std::min(keep, characters)) std::abort();
  }

  // A text that is no number is refused with the database layer's error.
  const TSqlValue stored = TSqlValue::Text(text);
  try {
    stored.AsInteger();
  } catch (const TDatabaseError&) {
  }
  try {
    stored.AsReal();
  } catch (const TDatabaseError&) {
  }
  stored.AsDateTime();
  return 0;
}
