/*
 * Implements the test side of the fake driver by reading and writing plain files in the control
 * folder, so it needs no link to the driver module. Files the driver reads are written whole under
 * a .tmp name and then renamed into place. The driver takes queued files in name order, and the
 * serial_ counter shared by messages and replies keeps that order equal to the order they were
 * queued.
 */
#include "testing/fake_driver/fake_driver_control.h"

#include <fstream>
#include <map>
#include <sstream>

namespace telvar::testing {
namespace {

// rename replaces the target in one step, so the driver never reads a half-written control file. A
// queue file being written still ends in .tmp, so the driver's extension filter skips it. The
// inner block closes the stream, flushing the content, before the rename.
void WriteAtomically(const std::filesystem::path& file, const std::string& content) {
  std::filesystem::path temp = file;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << content;
  }
  std::filesystem::rename(temp, file);
}

std::vector<std::string> ReadLines(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

}  // namespace

// Creates the queue folders up front. The control file and the logs appear only when something
// first writes them.
FakeDriverControl::FakeDriverControl(std::filesystem::path folder) : folder_(std::move(folder)) {
  std::filesystem::create_directories(folder_ / "messages");
  std::filesystem::create_directories(folder_ / "replies");
}

std::string FakeDriverControl::DriverProperties() const {
  return "<?xml version=\"1.0\"?><properties driver=\"qx_fake\" folder=\"" + folder_.string() + "\"/>";
}

// Merges the new key into the existing lines and rewrites the whole file in key order, since it
// passes through a map. Setting a key that already exists replaces its value, and lines without
// '=' are dropped.
void FakeDriverControl::Set(const std::string& key, const std::string& value) {
  std::map<std::string, std::string> values;
  for (const std::string& line : ReadLines(folder_ / "control")) {
    size_t equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  values[key] = value;
  std::string content;
  for (const auto& [k, v] : values) content += k + "=" + v + "\n";
  WriteAtomically(folder_ / "control", content);
}

void FakeDriverControl::QueueMessage(const TTelvarMessage& record) {
  TTelvarMessage copy = record;
  copy.sequencenumber = record.tagnumber;  // travels as the number of a non-client record
  copy.pipepid = 0;
  char name[32];
  // Zero-padding to eight digits makes name order equal queue order: the third item queued,
  // message or reply, is named 00000003.
  std::snprintf(name, sizeof name, "%08d.msg", ++serial_);
  WriteAtomically(folder_ / "messages" / name, ToPipeText(copy));
}

void FakeDriverControl::QueueReply(int recipient_number, int sequencenumber, int status, const std::string& reviser) {
  char name[32];
  std::snprintf(name, sizeof name, "%08d.rpl", ++serial_);
  WriteAtomically(folder_ / "replies" / name,
                  "recipient=" + std::to_string(recipient_number) + "\nsequence=" + std::to_string(sequencenumber) +
                      "\nstatus=" + std::to_string(status) + "\nreviser=" + reviser + "\n");
}

// Each line's pipe text starts after the three fields and their three separators: for
// "reply|0|0|X" that is offset 5 + 1 + 1 + 3 = 10. Lines with fewer than three fields are skipped,
// and a non-numeric recipient or actuator makes stoi throw.
std::vector<FakeSend> FakeDriverControl::Sent() const {
  std::vector<FakeSend> sent;
  for (const std::string& line : ReadLines(folder_ / "sent.log")) {
    // kind|recipient|actuator|pipe text
    std::istringstream fields(line);
    std::string kind, recipient, actuator;
    if (!std::getline(fields, kind, '|') || !std::getline(fields, recipient, '|') ||
        !std::getline(fields, actuator, '|'))
      continue;
    std::string text = line.substr(kind.size() + recipient.size() + actuator.size() + 3);
    FakeSend send;
    send.is_reply = kind == "reply";
    send.recipient_number = std::stoi(recipient);
    send.actuator_value = std::stoi(actuator);
    send.record.pipepid = 1;  // keep the written number where it was written
    FromPipeText(send.record, text, 1e9);
    send.record.pipepid = 0;
    // Undoes the mapping in SendReply: the tag, written as sequencenumber, goes back to tagnumber,
    // and sequencenumber becomes -1.
    if (send.is_reply) {
      send.record.tagnumber = send.record.sequencenumber;
      send.record.sequencenumber = -1;
    }
    sent.push_back(std::move(send));
  }
  return sent;
}

std::vector<std::string> FakeDriverControl::Calls() const { return ReadLines(folder_ / "calls.log"); }

}  // namespace telvar::testing
