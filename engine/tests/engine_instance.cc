/*
 * Runs the engine program as a child process for tests. The constructor prepares a home folder
 * holding the machine settings (the data source when one is given, and a free loopback TCP port)
 * and a fake driver control. StoreConfig writes a configuration, and Start launches the program
 * and waits until a fetch over the local pipe is answered. Request, Post and FetchAll talk to the
 * running engine over that pipe, History and MessageRows read the database with their own
 * connection, and Stop sends SIGTERM and waits for the exit. Helpers add a level tag to a
 * configuration and query the status of one message.
 */
#include "engine/tests/engine_instance.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "core/database/database_params.h"
#include "engine/pipe_protocol.h"
#include "engine/store/message_database.h"
#include "platform/clock.h"
#include "platform/home.h"
#include "core/pipe_exchange.h"

namespace telvar::testing {

using namespace std::chrono_literals;

int FreeTcpPort() {
  // Binding port 0 on loopback makes the system choose a free port, which getsockname reads back
  // before the socket is closed.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("no socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  // Throws when bind or getsockname failed and the port stayed 0.
  if (port == 0) throw std::runtime_error("no free port");
  return port;
}

EngineInstance::EngineInstance(std::string data_source)
    : hive_(platform::OpenMachineHiveAt(home_.path())),
      fake_(home_.path() / "fake"),
      data_source_(std::move(data_source)),
      http_port_(FreeTcpPort()) {
  std::filesystem::create_directories(home() / "database");
  // An empty data source writes no DataSource entry; History and MessageRows then use
  // DefaultConnectionString(home()).
  if (!data_source_.empty()) hive_->Write(platform::kTelvarSection, "DataSource", data_source_);
  hive_->WriteInteger(platform::kTelvarSection, "TCPPort", http_port_);
}

EngineInstance::~EngineInstance() {
  if (process_) Stop();
}

std::map<std::string, std::string> EngineInstance::Environment() const {
  std::map<std::string, std::string> environment = extra_environment_;
  // Set after the extra values are copied, so it overrides an extra entry with the same key.
  environment["TELVAR_HOME"] = home().string();
  return environment;
}

ConfigBuilder EngineInstance::NewConfig() const {
  ConfigBuilder config;
  config.Driver("D1", "QX_FAKE");
  config.Document("D1", fake_.DriverProperties());
  return config;
}

void EngineInstance::StoreConfig(const ConfigBuilder& config) {
  telvar::testing::StoreConfig(config, *hive_, home(), platform::SystemClock());
}

void EngineInstance::Launch() {
  process_ = std::make_unique<ChildProcess>(platform::ProgramFolder() / "telvarengine", std::vector<std::string>{},
                                            Environment());
}

bool EngineInstance::Start(std::chrono::milliseconds timeout) {
  Launch();
  // A fetch is answered only once the engine is initialised.
  return WaitFor(
      [&] {
        TTelvarMessage fetch;
        fetch.pipeaction = kPipeFetch;
        return Request(fetch, 500ms).has_value();
      },
      timeout);
}

std::optional<int> EngineInstance::Stop(std::chrono::milliseconds timeout) {
  // Also returns nullopt when WaitForExit gives no status. process_ is reset either way, so a
  // second Stop returns nullopt.
  if (!process_) return std::nullopt;
  process_->Signal(SIGTERM);
  std::optional<int> status = process_->WaitForExit(timeout);
  process_.reset();
  return status;
}

std::optional<TTelvarMessage> EngineInstance::Request(TTelvarMessage request, std::chrono::milliseconds timeout) {
  // The engine answers only requests whose pipepid is the sender's own; a request with another pid
  // gets nothing back.
  request.pipepid = ::getpid();
  const PipeExchangeResult result = ExchangeWithEngine(pipe_path(), request, {100ms, timeout});
  // Any result other than kAnswered becomes nullopt, so silence and errors look alike to the
  // caller.
  if (result.status != PipeExchangeStatus::kAnswered) return std::nullopt;
  return result.answer;
}

std::optional<TTelvarMessage> EngineInstance::Post(TTelvarMessage record) {
  record.pipeaction = kPipeAccept;
  return Request(record);
}

std::vector<TTelvarMessage> EngineInstance::FetchAll() {
  std::vector<TTelvarMessage> records;
  for (;;) {
    TTelvarMessage fetch;
    fetch.pipeaction = kPipeFetch;
    std::optional<TTelvarMessage> answer = Request(fetch);
    // Stops at the first answer that is not a fetch record, such as an empty queue, or at no
    // answer at all.
    if (!answer || answer->pipeaction != kPipeFetchRecord) return records;
    records.push_back(*answer);
  }
}

std::vector<TTelvarMessage> EngineInstance::History(int sequence_number) {
  std::string source = data_source_.empty() ? DefaultConnectionString(home()) : data_source_;
  TMessageDatabase reader(source, "", "", 5s);
  std::vector<TTelvarMessage> rows;
  reader.LoadDispatchHistory(sequence_number, 0, rows);
  return rows;
}

std::vector<TTelvarMessage> EngineInstance::MessageRows() {
  std::string source = data_source_.empty() ? DefaultConnectionString(home()) : data_source_;
  TMessageDatabase reader(source, "", "", 5s);
  std::vector<TTelvarMessage> rows;
  // Returns an empty list when the database cannot be opened.
  if (!reader.OpenDatabase()) return rows;
  std::unique_ptr<TQuery> query = reader.NewQuery(true);
  query->SetSql("SELECT MsgSequenceNumber, MsgType, MsgStatus, MsgOriginCode, MsgEventText FROM " +
                reader.MessagesTableName());
  query->Open();
  for (; !query->Eof(); query->Next()) {
    TTelvarMessage row;
    row.sequencenumber = static_cast<int>(query->Field("MsgSequenceNumber").AsInteger());
    row.type = static_cast<int>(query->Field("MsgType").AsInteger());
    row.status = static_cast<int>(query->Field("MsgStatus").AsInteger());
    row.origincode = query->Field("MsgOriginCode").AsString();
    row.eventtext = query->Field("MsgEventText").AsString();
    rows.push_back(std::move(row));
  }
  TMessageDatabase::FreeQuery(query);
  return rows;
}

bool EngineInstance::WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The condition is checked before the deadline, so it gets one try even after a long wait.
    // Polls every 20 ms.
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

std::string AddLevelTag(ConfigBuilder& config, const std::string& level_id, const std::string& name,
                        const std::string& document) {
  const std::string count_key = level_id + ".LevTagCnt";
  auto count = config.Values().find(count_key);
  // The new tag takes the number after LevTagCnt, or 1 when there is none. For example, a count of
  // "2" gives the id "<level>/T3" and sets LevTagCnt, LevTagLastID and LevTagID3.
  const int n = count == config.Values().end() ? 1 : std::stoi(count->second) + 1;
  const std::string id = level_id + "/T" + std::to_string(n);
  config.Set(count_key, std::to_string(n));
  config.Set(level_id + ".LevTagLastID", std::to_string(n));
  config.Set(level_id + ".LevTagID" + std::to_string(n), id);
  config.Set(id + ".Name", name);
  config.Document(id, document);
  return id;
}

std::optional<int> QueriedStatus(EngineInstance& engine, int sequence_number) {
  TTelvarMessage query;
  query.pipeaction = kPipeQuery;
  query.sequencenumber = sequence_number;
  auto answer = engine.Request(query, 1s);
  // nullopt when no answer arrives within 1 s or when the answer is not a query answer.
  if (!answer || answer->pipeaction != kPipeQueryAnswer) return std::nullopt;
  return answer->status;
}

}  // namespace telvar::testing
