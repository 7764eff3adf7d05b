// telvarconfig: the configuration of a database as one text file, and single
// values, for administrators (version control, scripted set-ups, demos).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/config/properties.h"
#include "core/database/config_file.h"
#include "core/database/database_params.h"
#include "engine/route_preview.h"
#include "platform/clock.h"
#include "platform/hive.h"
#include "platform/home.h"
#include "tools/telvarconfig/configuration_check.h"
#include "tools/telvarconfig/route_report.h"

namespace {

using namespace telvar;

// These values match the "Exit status" paragraph of the help text.
constexpr int kExitDone = 0, kExitError = 1, kExitUsage = 2, kExitNotFound = 3;

// "@HOME@" is replaced with the default home when --help prints this text.
constexpr const char* kHelp = R"HELP(Usage: telvarconfig [OPTIONS] COMMAND [ARGUMENTS]

Exports and imports the whole configuration of a qarnTelvar database (values
and blobs) as one readable text file, prints or sets single values, checks a
configuration as the engine loads it, and tells who is paged for an alarm.

Commands:
  export [FILE]        write the configuration to FILE (default: standard output)
  import FILE          replace the configuration by FILE ("-": standard input);
                       the file is checked first and written in one transaction,
                       so a bad file changes nothing
  get NAME             print one value
  set NAME VALUE       store one value; an empty VALUE or "(null)" removes it
  list [PREFIX]        print "name=value" for every value whose name begins
                       with PREFIX (letter case counts)
  check                load the configuration as the engine does (driver modules
                       included, none started) and print every problem, one a
                       line, starting with the key at fault; exit 1 if any
  route ORIGIN         who is paged for an alarm from ORIGIN (an origin code such
                       as L1/PUMP or LM/backup/nightly): the level it is placed
                       at, its delay and dispatch hours, and every page in the
                       engine's order with its time, as if nobody answered
    --type T           error, warning or hint, or 1 to 3 (default: error)
    --category C       operator, support, rd or manager, or 1 to 4 (default: support)
    --at TIME          "YYYY-MM-DD hh:mm" (default: now)
  machine-get NAME     print a value of machine.ini (section Software\QARN\qarnTelvar;
                       "SECTION/NAME" for another section, such as Drives/C)
  machine-set NAME VALUE
                       store a value of machine.ini; an empty VALUE removes it

Options:
  --home DIR           installation home whose machine.ini names the database
                       (default: $TELVAR_HOME, else @HOME@)
  --connection TEXT    connection string instead of machine.ini, for example
                       "Provider=SQLite;Data Source=/srv/telvar/database/qarnTelvar.db;"
                       "Provider=PostgreSQL;Host=db1;Port=5432;Database=telvar;"
  --user NAME          database user for --connection; the password is read
                       from the environment variable TELVAR_DB_PASSWORD
  --help               show this text

File format: "value NAME VALUE" lines, and blocks "blob NAME" ... "end" whose
lines start with "| " (a line of the blob) or "+ " (a last piece without a line
ending); "\\" and "\xHH" escape bytes. Lines starting with "#" are comments.

Examples:
  telvarconfig check
  telvarconfig route L1/PUMP --at "2025-03-01 02:30"
  telvarconfig machine-set DataSource "Provider=PostgreSQL;Host=db1;Database=telvar;"
  telvarconfig export site.conf
  telvarconfig import site.conf
  telvarconfig --connection "Provider=PostgreSQL;Host=db1;Database=telvar;" --user telvar export
  telvarconfig set DrvCnt 2
  telvarconfig get R3.Name
  telvarconfig list L1/

Exit status: 0 done, 1 failed (one line on standard error says why) or "check"
found problems, 2 wrong usage, 3 "get" found no such value.
)HELP";

// Errors of the layer may span lines; a tool says it in one.
std::string OneLine(std::string text) {
  // Unlike the checker's OneLine, this one keeps trailing spaces.
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

// Returns kExitError, so callers can write `return Fail(...)`; the message always prints as one
// line.
int Fail(const std::string& message) {
  std::cerr << "telvarconfig: " << OneLine(message) << "\n";
  return kExitError;
}

// The message is not flattened; callers pass fixed texts or a single argument.
int Usage(const std::string& message) {
  std::cerr << "telvarconfig: " << message << " (see telvarconfig --help)\n";
  return kExitUsage;
}

// "-" reads standard input. Binary mode keeps the bytes as they are. An empty file gives an empty
// text and true; false comes only from a failed open or a bad stream, and the caller then reports
// errno.
bool ReadInput(const std::string& file, std::string& text) {
  if (file == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    return !std::cin.bad();
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// The new file replaces an old one only once it is complete.
bool WriteOutput(const std::string& file, const std::string& text, std::string& error) {
  // An empty name or "-" means standard output, which export uses when no FILE is given.
  if (file.empty() || file == "-") {
    std::cout << text;
    std::cout.flush();
    if (!std::cout) error = "cannot write to standard output";
    return static_cast<bool>(std::cout);
  }
  // The temporary file sits beside the target, so the rename replaces the target and no partly
  // written file ever carries its name.
  const std::string temporary = file + ".tmp";
  {
    // The inner scope closes the stream before the rename.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (!out) {
      error = "cannot write " + temporary + ": " + std::strerror(errno);
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temporary, file, ec);
  if (ec) {
    error = "cannot replace " + file + ": " + ec.message();
    // The temporary file is removed after a failed rename; the result of the remove is not
    // checked, since `error` already holds the reason.
    std::filesystem::remove(temporary, ec);
    return false;
  }
  return true;
}

// The raw texts of --type, --category and --at, where empty means not given; only Route parses
// them.
struct RouteOptions {
  std::string type, category, at;
};

// A word or a number in 1..highest; nothing when neither.
std::optional<int> WordOrNumber(const std::string& text, std::initializer_list<std::pair<const char*, int>> words,
                                int highest) {
  // Words must match exactly, letter case included. Otherwise a number is tried: "3" gives 3, "9"
  // with highest 4 gives nothing, "2x" gives nothing because `end` stops at 'x', and "" fails the
  // empty test.
  for (const auto& [word, value] : words)
    if (text == word) return value;
  char* end = nullptr;
  const long number = std::strtol(text.c_str(), &end, 10);
  if (!text.empty() && end != nullptr && *end == '\0' && number >= 1 && number <= highest)
    return static_cast<int>(number);
  return std::nullopt;
}

// The configuration of an installation home, loaded as the engine loads it.
std::unique_ptr<TProperties> LoadProperties(const std::filesystem::path& where, platform::SettingsHive& hive) {
  // On a failed load the reason is printed here, so callers only return kExitError.
  auto store = std::make_unique<TProperties>(hive, where);
  if (!store->Loaded()) {
    Fail(store->LastError());
    return nullptr;
  }
  return store;
}

// Exit 1 means either a load failure (one line on standard error) or problems found (on standard
// output); exit 0 only when the list is empty.
int Check(const std::filesystem::path& where) {
  auto hive = platform::OpenMachineHiveAt(where);
  auto store = LoadProperties(where, *hive);
  if (!store) return kExitError;
  const std::vector<std::string> problems = CheckConfiguration(*store);
  for (const std::string& problem : problems) std::cout << problem << "\n";
  return problems.empty() ? kExitDone : kExitError;
}

// All options are validated before the configuration is loaded, so wrong usage gives exit 2
// without reading the store.
int Route(const std::filesystem::path& where, const std::string& origin, const RouteOptions& options) {
  TTelvarMessage message(platform::SystemClock());
  message.origincode = origin;
  std::optional<int> type =
      options.type.empty() ? kTypeError : WordOrNumber(options.type, {{"error", 1}, {"warning", 2}, {"hint", 3}}, 3);
  if (!type) return Usage("--type: error, warning, hint or 1 to 3");
  std::optional<int> category =
      options.category.empty()
          ? 2
          : WordOrNumber(options.category, {{"operator", 1}, {"support", 2}, {"rd", 3}, {"manager", 4}}, 4);
  if (!category) return Usage("--category: operator, support, rd, manager or 1 to 4");
  TDateTime at = Now(platform::SystemClock());
  if (!options.at.empty()) {
    // "YYYY-MM-DD hh:mm" is 16 characters and gets ":00" appended; a text of any other length is
    // passed to ParseIso as given.
    std::optional<TDateTime> parsed = ParseIso(options.at.size() == 16 ? options.at + ":00" : options.at);
    if (!parsed) return Usage("--at: a time \"YYYY-MM-DD hh:mm\"");
    at = *parsed;
  }
  message.type = *type;
  message.category = *category;
  // Event time and message time both become the time asked about.
  message.eventtime = message.msgtime = at;

  auto hive = platform::OpenMachineHiveAt(where);
  auto store = LoadProperties(where, *hive);
  if (!store) return kExitError;
  TDriverList drivers;
  TRecipientList recipients;
  // Drivers are read with false here, where CheckConfiguration's reading passes true.
  store->ReadDrivers(drivers, false);
  store->ReadRecipients(recipients);
  const TRoutePreview preview = PreviewRoute(*store, drivers, recipients, message, at);
  std::cout << FormatRouteReport(message, at, preview);
  // Once the store loads, route exits 0 even when nobody is paged.
  return kExitDone;
}

// NAME or SECTION/NAME of the machine hive.
std::pair<std::string, std::string> MachineKey(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return {std::string(platform::kTelvarSection), name};
  return {name.substr(0, slash), name.substr(slash + 1)};
}

int MachineValue(const std::filesystem::path& where, const std::vector<std::string>& args) {
  auto hive = platform::OpenMachineHiveAt(where);
  // args[1] exists because both machine commands were checked for at least two arguments.
  const auto [section, name] = MachineKey(args[1]);
  if (name.empty()) return Usage("no value name in " + args[1]);
  if (args[0] == "machine-get") {
    std::optional<std::string> value = hive->Read(section, name);
    if (!value) {
      std::cerr << "telvarconfig: no value " << args[1] << " in " << (where / "machine.ini").string() << "\n";
      return kExitNotFound;
    }
    std::cout << *value << "\n";
    return kExitDone;
  }
  // An empty VALUE removes the entry; args[2] exists because machine-set needs exactly three
  // arguments.
  const bool stored = args[2].empty() ? hive->Remove(section, name) : hive->Write(section, name, args[2]);
  return stored ? kExitDone : Fail(hive->LastError());
}

// Options may stand anywhere. The arguments are first parsed, then counted and validated, and only
// then is the home or database opened.
int Run(int argc, char** argv) {
  std::string home, connection, user;
  RouteOptions route;
  bool have_connection = false;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument as the option's value and moves `i` past it; false when the option
    // is the last argument.
    const auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    if (a == "--help" || a == "-h") {
      std::string help = kHelp;
      const std::string home_text =
          platform::DefaultHome().empty() ? std::string("the program's folder") : platform::DefaultHome().string();
      // 6 is the length of "@HOME@".
      help.replace(help.find("@HOME@"), 6, home_text);
      std::cout << help;
      return kExitDone;
    } else if (a == "--home") {
      if (!value(home)) return Usage("--home needs a folder");
    } else if (a == "--connection") {
      if (!value(connection)) return Usage("--connection needs a connection string");
      have_connection = true;
    } else if (a == "--user") {
      if (!value(user)) return Usage("--user needs a name");
    } else if (a == "--type") {
      if (!value(route.type)) return Usage("--type needs a message type");
    } else if (a == "--category") {
      if (!value(route.category)) return Usage("--category needs a category");
    } else if (a == "--at") {
      if (!value(route.at)) return Usage("--at needs a time");
    } else if (a.size() > 1 && a[0] == '-' && args.empty()) {
      return Usage("unknown option " + a);
    } else {
      args.push_back(std::move(a));
    }
  }
  if (args.empty()) return Usage("no command");
  const std::string command = args[0];
  const auto expect = [&](std::size_t least, std::size_t most) { return args.size() >= least && args.size() <= most; };
  // Counts include the command word, e.g. "set NAME VALUE" is 3. An unknown command matches none
  // of these tests and is rejected just below.
  if ((command == "export" && !expect(1, 2)) || (command == "import" && !expect(2, 2)) ||
      (command == "get" && !expect(2, 2)) || (command == "set" && !expect(3, 3)) ||
      (command == "list" && !expect(1, 2)) || (command == "check" && !expect(1, 1)) ||
      (command == "route" && !expect(2, 2)) || (command == "machine-get" && !expect(2, 2)) ||
      (command == "machine-set" && !expect(3, 3)))
    return Usage("wrong number of arguments for " + command);
  if (command != "export" && command != "import" && command != "get" && command != "set" && command != "list" &&
      command != "check" && command != "route" && command != "machine-get" && command != "machine-set")
    return Usage("unknown command " + command);
  // Route's options given to another command are wrong usage, e.g. "check --at ..." exits 2.
  if (command != "route" && (!route.type.empty() || !route.category.empty() || !route.at.empty()))
    return Usage("--type, --category and --at belong to route");

  const std::filesystem::path where = home.empty() ? platform::InstallationHome() : std::filesystem::path(home);
  if (command == "machine-get" || command == "machine-set") return MachineValue(where, args);
  if (command == "check" || command == "route") {
    // check and route load through machine.ini of the home and cannot use --connection.
    if (have_connection) return Usage(command + " reads the configuration of an installation home (--home)");
    return command == "check" ? Check(where) : Route(where, args[1], route);
  }

  // Check the file before touching the database.
  TConfigurationRows rows;
  // The import file is parsed before the database is opened, so a format error exits 1 and leaves
  // the database untouched.
  if (command == "import") {
    std::string text;
    if (!ReadInput(args[1], text)) return Fail("cannot read " + args[1] + ": " + std::strerror(errno));
    try {
      rows = ParseConfigurationText(text);
    } catch (const TConfigurationFormatError& e) {
      return Fail(args[1] + ": " + e.what());
    }
  }

  std::unique_ptr<TDatabaseParams> db;
  if (have_connection) {
    // A missing variable gives an empty password.
    const char* password = std::getenv("TELVAR_DB_PASSWORD");
    db = std::make_unique<TDatabaseParams>(connection, user, password ? password : "");
  } else {
    // Without --connection, the machine.ini of the home names the database.
    db = std::make_unique<TDatabaseParams>(*platform::OpenMachineHiveAt(where), where);
  }

  // get and list go through LoadProperties; only the later commands call OpenDatabase.
  if (command == "get" || command == "list") {
    if (db->LoadProperties() != kResultDone) return Fail(db->GetLastError());
    if (command == "list") {
      // Without a PREFIX the empty prefix lists every value.
      for (const auto& line : db->ListValues(args.size() > 1 ? args[1] : "")) std::cout << line << "\n";
      return kExitDone;
    }
    std::string value;
    if (db->GetValue(args[1], value) != kResultDone) {
      std::cerr << "telvarconfig: no value " << args[1] << "\n";
      return kExitNotFound;
    }
    std::cout << value << "\n";
    return kExitDone;
  }

  if (!db->OpenDatabase()) return Fail(db->GetLastError());
  try {
    if (command == "export") {
      std::string error;
      if (!WriteOutput(args.size() > 1 ? args[1] : "", FormatConfigurationText(ReadConfigurationRows(*db)), error))
        return Fail(error);
    } else if (command == "import") {
      WriteConfigurationRows(*db, rows);
    } else if (StoreSingleValue(*db, args[1], args[2]) == kResultNotStored) {
      return Fail(db->GetLastError());
    }
  } catch (const std::exception& e) {
    // Errors of the database layer arrive as exceptions and end as one line with exit 1.
    return Fail(e.what());
  }
  return kExitDone;
}

}  // namespace

// An exception that escapes Run also ends as one line with exit 1.
int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}
