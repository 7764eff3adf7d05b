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
#include <sstream>
#include <string>
#include <vector>

#include "core/database/config_file.h"
#include "core/database/database_params.h"
#include "platform/hive.h"
#include "platform/home.h"

namespace {

using namespace telvar;

constexpr int kExitDone = 0, kExitError = 1, kExitUsage = 2, kExitNotFound = 3;

constexpr const char* kHelp = R"HELP(Usage: telvarconfig [OPTIONS] COMMAND [ARGUMENTS]

Exports and imports the whole configuration of a qarnTelvar database (values
and blobs) as one readable text file, and prints or sets single values.

Commands:
  export [FILE]        write the configuration to FILE (default: standard output)
  import FILE          replace the configuration by FILE ("-": standard input);
                       the file is checked first and written in one transaction,
                       so a bad file changes nothing
  get NAME             print one value
  set NAME VALUE       store one value; an empty VALUE or "(null)" removes it
  list [PREFIX]        print "name=value" for every value whose name begins
                       with PREFIX (letter case counts)

Options:
  --home DIR           installation home whose machine.ini names the database
                       (default: $TELVAR_HOME, else the program's folder)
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
  telvarconfig export site.conf
  telvarconfig import site.conf
  telvarconfig --connection "Provider=PostgreSQL;Host=db1;Database=telvar;" --user telvar export
  telvarconfig set DrvCnt 2
  telvarconfig get R3.Name
  telvarconfig list L1/

Exit status: 0 done, 1 failed (one line on standard error says why),
2 wrong usage, 3 "get" found no such value.
)HELP";

// Errors of the layer may span lines; a tool says it in one.
std::string OneLine(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

int Fail(const std::string& message) {
  std::cerr << "telvarconfig: " << OneLine(message) << "\n";
  return kExitError;
}

int Usage(const std::string& message) {
  std::cerr << "telvarconfig: " << message << " (see telvarconfig --help)\n";
  return kExitUsage;
}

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
  if (file.empty() || file == "-") {
    std::cout << text;
    std::cout.flush();
    if (!std::cout) error = "cannot write to standard output";
    return static_cast<bool>(std::cout);
  }
  const std::string temporary = file + ".tmp";
  {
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
    std::filesystem::remove(temporary, ec);
    return false;
  }
  return true;
}

int Run(int argc, char** argv) {
  std::string home, connection, user;
  bool have_connection = false;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    const auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    if (a == "--help" || a == "-h") {
      std::cout << kHelp;
      return kExitDone;
    } else if (a == "--home") {
      if (!value(home)) return Usage("--home needs a folder");
    } else if (a == "--connection") {
      if (!value(connection)) return Usage("--connection needs a connection string");
      have_connection = true;
    } else if (a == "--user") {
      if (!value(user)) return Usage("--user needs a name");
    } else if (a.size() > 1 && a[0] == '-' && args.empty()) {
      return Usage("unknown option " + a);
    } else {
      args.push_back(std::move(a));
    }
  }
  if (args.empty()) return Usage("no command");
  const std::string command = args[0];
  const auto expect = [&](std::size_t least, std::size_t most) { return args.size() >= least && args.size() <= most; };
  if ((command == "export" && !expect(1, 2)) || (command == "import" && !expect(2, 2)) ||
      (command == "get" && !expect(2, 2)) || (command == "set" && !expect(3, 3)) ||
      (command == "list" && !expect(1, 2)))
    return Usage("wrong number of arguments for " + command);
  if (command != "export" && command != "import" && command != "get" && command != "set" && command != "list")
    return Usage("unknown command " + command);

  // Check the file before touching the database.
  TConfigurationRows rows;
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
    const char* password = std::getenv("TELVAR_DB_PASSWORD");
    db = std::make_unique<TDatabaseParams>(connection, user, password ? password : "");
  } else {
    std::filesystem::path where = home.empty() ? platform::InstallationHome() : std::filesystem::path(home);
    db = std::make_unique<TDatabaseParams>(*platform::OpenMachineHiveAt(where), where);
  }

  if (command == "get" || command == "list") {
    if (db->LoadProperties() != kResultDone) return Fail(db->GetLastError());
    if (command == "list") {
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
    return Fail(e.what());
  }
  return kExitDone;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}
