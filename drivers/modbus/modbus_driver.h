#pragma once
// The MODBUS driver's handle: monitors are slaves whose tags are polled
// registers or bits, each with an alarm limit, a hysteresis band and a
// direction; recipients are actuator outputs written when alarms are
// dispatched to them, acted on and solved. The QX_MODBUS exports are thin
// wrappers around this class (modbus_exports.cc).
//
// Threads: configuration calls (constructor, AddMonitor, AddMonitorTag,
// AddRecipient, InitActuator) come from one thread before the driver thread
// starts; everything else from the driver thread. No locking inside.
//
// Errors: every operation returns its result and keeps the reason in
// LastError(); nothing throws out of the public functions.
//
// Time: poll timing reads the given clock; date-times are days (TDateTime).
// A poll opens the MODBUS link, reads every tag and frees the link again; so
// does every actuator write.
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/datetime.h"
#include "core/message.h"
#include "drivers/toolkit/script_host.h"
#include "platform/byte_stream.h"
#include "platform/clock.h"

namespace telvar {

// The driver named in the attribute "driver" of its property documents.
inline constexpr std::string_view kModbusDriverIdentity = "qx_modbus";

class ModBusClass;

struct TModbusDriverProperties {
  std::string host;
  int tcpport = 0;
  bool modbustcp = false;
  std::string com = "COM1";
  int baudrate = 9600, databits = 8, stopbits = 0, parity = 0, handshake = 0;
  int timeout = 4000;  // ms
  bool echo = false;
  TDateTime interval = 60.0 / 86400.0;
  bool script_enabled = false;
  std::string script;
};

struct TModbusTag {
  int type = 1, category = 2;
  int regtype = 3;  // 3 holding registers or coils, 4 input registers or discrete inputs
  int datatype = 1;
  int register_address = -1;
  double factor = 1.0, offset = 0.0, hys = 0.5, limit = 100.0;
  bool condition = false;  // false: alarm above the limit; true: below
  std::string alarmtext, unit;
  int tag_number = -1;
  int last_status = -1;  // -1 none yet, 0 alarm raised, 18 solved
  std::string path;
};

struct TModbusMonitor {
  int slave = 1;
  std::vector<TModbusTag> tags;
};

struct TModbusRecipient {
  int number = 0;
  int flags = 98, slave = 1, datatype = 1, mask = 0xFFFF;
  int alarmregister = -1, actionregister = -1, solveregister = -1;
  double alarmvalue = 1.0, actionvalue = 0.0, solvevalue = 0.0;
  bool active = false;
  bool script_enabled = false;
  std::string script;
};

// The documents, read as the driver reads them: defaults, then the fields of
// a document of this driver.
TModbusDriverProperties ReadDriverProperties(std::string_view document);
TModbusMonitor ReadMonitorProperties(std::string_view document);
TModbusTag ReadTagProperties(std::string_view document);
TModbusRecipient ReadRecipientProperties(std::string_view document);

// The documents as the dialogs write them and the readers above read them
// back: texts escaped, scripts in CDATA sections, reals with six decimals.
std::string DriverDocument(const TModbusDriverProperties& properties);
std::string MonitorDocument(const TModbusMonitor& monitor);
std::string TagDocument(const TModbusTag& tag);
std::string RecipientDocument(const TModbusRecipient& recipient);

// Decides a tag's message for a reading: 0 (alarm), 18 (solved) or -1
// (nothing: inside the band, or already reported).
int TagTransition(const TModbusTag& tag, double value);
// A number in event texts and summaries: the shortest general decimal form
// (15 significant digits), the same in every locale.
std::string ModbusNumberText(double value);
// The event text of an alarm (status 0) or a solved message (18).
std::string TagEventText(const TModbusTag& tag, double value, int status);

// The link a poll or an actuator write talks through: made by the driver from
// its properties, or by a test.
struct TModbusLink {
  std::unique_ptr<platform::ByteStream> port;  // serial only; closed after the master is gone
  std::unique_ptr<ModBusClass> master;
  ~TModbusLink();
};

// Makes the master for the driver's link: MODBUS/TCP or RTU over TCP to
// host:tcpport when com is empty, else RTU on the serial port com. False with
// the reason in `error` ("Undefined communication channel!" without either).
bool MakeModbusLink(const TModbusDriverProperties& properties, TModbusLink& link, std::string& error);

// One reading of `tag` from `slave`, scaled (raw * factor + offset). False when
// the slave does not answer within the link's time-outs or the tag's register
// lies outside 0 to 65535.
bool ReadTagValue(ModBusClass& master, int slave, const TModbusTag& tag, double& value);

// The register and value an actuator write sets for a message of `status`;
// register -1 when nothing is written (see the driver's rules by status).
struct TActuatorTarget {
  int register_address = -1;
  double value = 0;
};
TActuatorTarget ActuatorTarget(const TModbusRecipient& recipient, int status, int actuator_value);

// The arguments after the value of a recipient's SetActuatorValue for
// `message`: type, category, status without the kind bits (status & 15),
// origin name, event text, recipient and reviser.
TActuatorArguments ActuatorArgumentsOf(const TTelvarMessage& message);

class TModbusDriver {
 public:
  TModbusDriver(std::string_view driver_document, const platform::Clock& clock);
  ~TModbusDriver();

  bool AddMonitor(int number, std::string_view document);
  bool AddMonitorTag(int monitor_number, int tag_number, std::string_view document, std::string_view path);
  bool AddRecipient(int number, std::string_view document);
  // Unknown recipients are ignored.
  void InitActuator(int number, int actuator_value);

  bool Start();
  bool Stop();
  // Polls when due, then hands out the oldest pending message.
  bool ReadFirstMessage(TTelvarMessage& message, bool& present);
  bool ReadNextMessage(TTelvarMessage& message, bool& present);
  // The actuator write for one dispatched message (recipientid, actuatorvalue,
  // originname, type, category, status, eventtext, recipient, reviser).
  bool SendMessage(const TTelvarMessage& message);

  const std::string& LastError() const { return last_error_; }
  const TModbusDriverProperties& Properties() const { return properties_; }

 private:
  bool Poll();
  bool WriteActuator(const TModbusRecipient& recipient, const TTelvarMessage& message);
  TModbusRecipient* FindRecipient(int number);

  const platform::Clock& clock_;
  TModbusDriverProperties properties_;
  std::vector<std::pair<int, TModbusMonitor>> monitors_;  // in the order added
  std::vector<TModbusRecipient> recipients_;              // in the order added
  std::deque<TTelvarMessage> pending_;
  TDateTime last_poll_time_ = 0;
  bool last_poll_result_ = true;
  std::string script_source_;
  std::unique_ptr<TScriptHost> script_host_;
  std::string last_error_;
};

}  // namespace telvar
