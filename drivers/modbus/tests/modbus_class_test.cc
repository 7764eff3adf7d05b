/*
 * Tests ModBusClass against a libmodbus slave on three transports (RTU on a pseudo-terminal, RTU
 * over TCP and MODBUS TCP) and against scripted slaves that answer each raw request with a chosen
 * byte string and record the requests they saw. RegisterAnswer builds RTU answers whose registers
 * hold their own addresses, so a returned value shows which register it came from. The cases cover
 * typed reads and writes, splitting of long reads into blocks, alternating request lengths, errors
 * on the line, echoing lines, the wrap of the MBAP transaction number and refused connections.
 */
#include "drivers/modbus/modbus_class.h"

#include <gtest/gtest.h>

#include "platform/serial_port.h"
#include "testing/modbus/modbus_slave.h"

namespace telvar {
namespace {

using std::chrono::milliseconds;
using testing::ModbusTransport;
using testing::TModbusSlave;
using testing::TScriptedSlave;
using testing::WithCrc;

// Returns null when the port cannot be opened; the EXPECT only records the failure and the test
// goes on with the null port.
std::unique_ptr<platform::SerialPort> OpenPort(const std::string& path) {
  std::string error;
  auto port = platform::SerialPort::Open(path, {}, &error);
  EXPECT_TRUE(port) << error;
  return port;
}

// The count byte of an RTU read request.
int RequestedCount(const std::string& request) { return static_cast<unsigned char>(request[5]); }

// An RTU read answer of `count` registers, each holding its own address.
std::string RegisterAnswer(const std::string& request, int slave = -1) {
  // Slave byte (the request's own unless one is given), function, then the byte count, two per
  // register; e.g. a request for 3 registers from 7 gives byte count 6 and data 0,7,0,8,0,9.
  std::string body{slave < 0 ? request[0] : static_cast<char>(slave), request[1],
                   static_cast<char>(2 * RequestedCount(request))};
  // The start address is big-endian in request bytes 2 and 3, read through unsigned char so bytes
  // above 0x7F do not sign-extend.
  int start = static_cast<unsigned char>(request[2]) << 8 | static_cast<unsigned char>(request[3]);
  for (int i = 0; i < RequestedCount(request); ++i) {
    body.push_back(static_cast<char>((start + i) >> 8));
    body.push_back(static_cast<char>((start + i) & 0xFF));
  }
  return WithCrc(body);
}

class AgainstLibmodbus : public ::testing::TestWithParam<ModbusTransport> {
 protected:
  // The libmodbus slave answers as unit 5; on the pseudo-terminal the master talks through the
  // serial port, otherwise over TCP to the slave's port, and the last argument is true only for
  // the MODBUS TCP transport.
  AgainstLibmodbus() : slave_(GetParam(), 5) {
    if (GetParam() == ModbusTransport::kRtuPty) {
      port_ = OpenPort(slave_.SerialPath());
      master_ = std::make_unique<ModBusClass>(*port_, false);
    } else {
      master_ = std::make_unique<ModBusClass>("127.0.0.1", slave_.Port(), GetParam() == ModbusTransport::kModbusTcp);
    }
    master_->SetTransactionTimeout(milliseconds(2000));
  }
  TModbusSlave slave_;
  std::unique_ptr<platform::SerialPort> port_;
  std::unique_ptr<ModBusClass> master_;
};

TEST_P(AgainstLibmodbus, TypedReadsAndWrites) {
  // Code 8 is a float with the high word first, so registers 10 and 11 together read as 1.5.
  slave_.SetHolding(10, 0x3FC0);  // 1.5 as a float, high word first
  slave_.SetHolding(11, 0x0000);
  slave_.SetInput(20, 0xFFFE);
  slave_.SetCoil(3, true);
  slave_.SetCoil(5, true);
  slave_.SetDiscreteInput(0, true);
  double value = 0;
  ASSERT_TRUE(master_->ReadValue(5, 10, true, 8, value)) << master_->LastError();
  EXPECT_EQ(value, 1.5);
  // The flag picks the table: true reads holding registers or coils, false input registers or
  // discrete inputs; code 1 turns 0xFFFE into -2.
  ASSERT_TRUE(master_->ReadValue(5, 20, false, 1, value)) << master_->LastError();
  EXPECT_EQ(value, -2);
  // Code 14 reads 4 bits from coil 2; coils 3 and 5 land in bits 1 and 3, giving 0b1010.
  ASSERT_TRUE(master_->ReadValue(5, 2, true, 14, value)) << master_->LastError();  // 4 coils from 2
  EXPECT_EQ(value, 0b1010);
  ASSERT_TRUE(master_->ReadValue(5, 0, false, 11, value)) << master_->LastError();
  EXPECT_EQ(value, 1);

  // Code 2 writes one unsigned 16-bit register unchanged.
  ASSERT_TRUE(master_->WriteValue(5, 30, 2, 0x1256)) << master_->LastError();
  EXPECT_EQ(slave_.Holding(30), 0x1256);
  // Code 10 writes the double 1.5 high word first over registers 40 to 43: 0x3FF8 and then three
  // zero words.
  ASSERT_TRUE(master_->WriteValue(5, 40, 10, 1.5)) << master_->LastError();
  EXPECT_EQ(slave_.Holding(40), 0x3FF8);
  EXPECT_EQ(slave_.Holding(43), 0);
}

TEST_P(AgainstLibmodbus, LongReadsComeBackWholeAndRepeatedReadsAgree) {
  for (int i = 0; i < 40; ++i) slave_.SetHolding(100 + i, static_cast<std::uint16_t>(1000 + i));
  std::vector<std::uint16_t> values;
  // Forty registers are more than one block holds, so the master has to join several answers into
  // one vector of 40.
  ASSERT_TRUE(master_->ReadRegisters(5, 100, true, 40, values)) << master_->LastError();
  ASSERT_EQ(values.size(), 40u);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(values[i], 1000 + i);
  for (int round = 0; round < 3; ++round) {  // alternating lengths on RTU
    // Register 139 is the last one written above, read alone several times in a row.
    ASSERT_TRUE(master_->ReadRegisters(5, 139, true, 1, values)) << master_->LastError();
    EXPECT_EQ(values, std::vector<std::uint16_t>{1039});
  }
}

INSTANTIATE_TEST_SUITE_P(Transports, AgainstLibmodbus,
                         ::testing::Values(ModbusTransport::kRtuPty, ModbusTransport::kRtuTcp,
                                           ModbusTransport::kModbusTcp),
                         [](const ::testing::TestParamInfo<ModbusTransport>& info) {
                           switch (info.param) {
                             case ModbusTransport::kRtuPty: return "RtuOnPty";
                             case ModbusTransport::kRtuTcp: return "RtuOverTcp";
                             default: return "ModbusTcp";
                           }
                         });

// The slave only answers unit 5, so a read for unit 6 must fail by time-out on both RTU
// transports; the short time-out keeps the test quick.
TEST(ModbusRtu, ARequestForAnotherSlaveGetsNoAnswerFromLibmodbus) {
  for (ModbusTransport transport : {ModbusTransport::kRtuPty, ModbusTransport::kRtuTcp}) {
    TModbusSlave slave(transport, 5);
    std::unique_ptr<platform::SerialPort> port;
    std::unique_ptr<ModBusClass> master;
    if (transport == ModbusTransport::kRtuPty) {
      port = OpenPort(slave.SerialPath());
      master = std::make_unique<ModBusClass>(*port, false);
    } else {
      master = std::make_unique<ModBusClass>("127.0.0.1", slave.Port(), false);
    }
    master->SetTransactionTimeout(milliseconds(100));
    std::vector<std::uint16_t> values;
    // The answer count of 0 shows the slave saw nothing addressed to it.
    EXPECT_FALSE(master->ReadRegisters(6, 0, true, 1, values));
    EXPECT_EQ(slave.Answered(), 0);
  }
}

TEST(ModbusRtu, SameSizedReadsAlternateAndLongReadsSplitIntoBlocks) {
  TScriptedSlave slave(false, false, [](const std::string& request) { return RegisterAnswer(request); });
  auto port = OpenPort(slave.SerialPath());
  ModBusClass master(*port, false);
  std::vector<std::uint16_t> values;
  // The second of these same-sized reads asks for 2 registers (see counts below), yet the returned
  // vector still holds only the one register asked for.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(master.ReadRegisters(1, 7, true, 1, values)) << master.LastError();
  EXPECT_EQ(values, std::vector<std::uint16_t>{7});
  // Forty input registers from 0 come back in two requests of 32 and 8, with the last value 39
  // proving the second block starts at 32.
  ASSERT_TRUE(master.ReadRegisters(1, 0, false, 40, values)) << master.LastError();
  EXPECT_EQ(values.size(), 40u);
  EXPECT_EQ(values[39], 39);
  std::vector<int> counts;
  for (const std::string& request : slave.Requests()) counts.push_back(RequestedCount(request));
  // Three single-register reads alternate 1, 2, 1, then the long read splits into 32 and 8.
  EXPECT_EQ(counts, (std::vector<int>{1, 2, 1, 32, 8}));
}

TEST(ModbusRtu, FaultsOnTheLine) {
  // Each scenario answers the attempts of one read in turn.
  struct Case {
    const char* name;
    // One answer maker per request sent; requests beyond the list get silence from the slave
    // lambda below.
    std::vector<std::function<std::string(const std::string&)>> attempts;
    bool ok;
    int requests;
  };
  auto good = [](const std::string& r) { return RegisterAnswer(r); };
  auto silent = [](const std::string&) { return std::string(); };
  // An answer from slave 9 comes before the right one in the same reply, so the reader skips it
  // and one request is enough.
  auto other_slave_first = [](const std::string& r) { return RegisterAnswer(r, 9) + RegisterAnswer(r); };
  auto bad_crc = [](const std::string& r) {
    std::string answer = RegisterAnswer(r);
    // Flipping bits in the last CRC byte makes the first answer unusable, so the master sends a
    // second request.
    answer.back() ^= 0x55;
    return answer;
  };
  // Exception answer: function with 0x80 set and exception code 2, checked below through
  // LastExceptionCode.
  auto exception = [](const std::string& r) { return WithCrc({r[0], static_cast<char>(r[1] | 0x80), 2}); };
  std::string first_request;
  // Stays silent on the first attempt and keeps its request, so the next attempt can be answered
  // first with a late answer to it.
  auto remember = [&](const std::string& r) {
    first_request = r;
    return std::string();
  };
  auto late_then_good = [&](const std::string& r) { return RegisterAnswer(first_request) + RegisterAnswer(r); };
  const Case cases[] = {
      {"another slave answers first", {other_slave_first}, true, 1},
      {"bad CRC, then a good answer", {bad_crc, good}, true, 2},
      {"late answer to the first attempt before the second's", {remember, late_then_good}, true, 2},
      {"exception answers fail each attempt at once", {exception, exception, exception}, false, 3},
      {"silence", {silent, silent, silent}, false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t next = 0;
    // The counter lives in the loop body, so each case starts again at its first attempt.
    TScriptedSlave slave(false, false, [&](const std::string& request) {
      return next < c.attempts.size() ? c.attempts[next++](request) : std::string();
    });
    auto port = OpenPort(slave.SerialPath());
    ModBusClass master(*port, false);
    // Three exception attempts must together finish within this one time-out, showing none of them
    // waited it out.
    master.SetTransactionTimeout(milliseconds(300));
    std::vector<std::uint16_t> values;
    auto began = std::chrono::steady_clock::now();
    // Register 3 is read so a good answer holds {3}.
    EXPECT_EQ(master.ReadRegisters(1, 3, true, 1, values), c.ok) << master.LastError();
    if (c.ok) {
      EXPECT_EQ(values, std::vector<std::uint16_t>{3});
    }
    EXPECT_EQ(slave.Requests().size(), static_cast<std::size_t>(c.requests));
    if (std::string(c.name).starts_with("exception")) {
      EXPECT_EQ(master.LastExceptionCode(), 2);
      EXPECT_LT(std::chrono::steady_clock::now() - began, milliseconds(300));  // no time-out waited
    }
  }
}

TEST(ModbusRtu, EchoingLineAndSingleRegisterWrites) {
  // Each reply is the request twice: the master's own echo on the line, then the answer, which for
  // a single-register write repeats the request.
  TScriptedSlave slave(false, false, [](const std::string& request) { return request + request; });
  auto port = OpenPort(slave.SerialPath());
  // The second argument true tells the master the line echoes what it sends.
  ModBusClass master(*port, true);
  std::uint16_t value = 0x0056;
  // Writing one register uses function 6, as the expected frame shows: slave 1, function 6,
  // address 7, value 0x0056.
  ASSERT_TRUE(master.WriteRegisters(1, 7, std::span(&value, 1))) << master.LastError();
  ASSERT_EQ(slave.Requests().size(), 1u);
  EXPECT_EQ(slave.Requests()[0], WithCrc({1, 6, 0, 7, 0, 0x56}));
}

TEST(ModbusTcp, TransactionIdentifierWrapsToOne) {
  TScriptedSlave slave(true, true, [](const std::string& r) {
    // MBAP answer: transaction bytes copied, protocol 0, length 5, the request's unit and
    // function, byte count 2 and the register value 42.
    return std::string{r[0], r[1], 0, 0, 0, 5, r[6], r[7], 2, 0, 42};
  });
  ModBusClass master("127.0.0.1", slave.Port(), true);
  std::vector<std::uint16_t> values;
  // 257 reads run the transaction number through 1 to 255 and past the wrap.
  for (int i = 0; i < 257; ++i) ASSERT_TRUE(master.ReadRegisters(1, 0, true, 1, values)) << i << master.LastError();
  auto requests = slave.Requests();
  ASSERT_EQ(requests.size(), 257u);
  EXPECT_EQ(static_cast<unsigned char>(requests[0][1]), 1);
  EXPECT_EQ(static_cast<unsigned char>(requests[254][1]), 255);
  // Request 256 gets 1 again, so 0 is never used; the high byte of the transaction field stays 0
  // on every request.
  EXPECT_EQ(static_cast<unsigned char>(requests[255][1]), 1);
  for (const std::string& request : requests) EXPECT_EQ(request[0], 0);
  // Byte 11 is the low byte of the count; the second read still asks for 1 register.
  EXPECT_EQ(requests[1][11], 1);  // no alternating lengths with MBAP
}

TEST(ModbusTcp, NoConnectionFailsWithoutWaitingOutTheTimeOut) {
  std::string error;
  // Port 0 lets the listener take a free port, which is then closed so a connect to it is refused.
  auto listener = platform::TcpListener::Listen("127.0.0.1", 0, &error);
  int port = listener->Port();
  listener.reset();  // nobody listens there now
  ModBusClass master("127.0.0.1", port, true);
  master.SetTransactionTimeout(milliseconds(5000));
  std::vector<std::uint16_t> values;
  auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(master.ReadRegisters(1, 0, true, 1, values));
  // The refusal must come back at once, well inside the 5 s time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - began, milliseconds(5000));
  EXPECT_NE(master.LastError().find("refused"), std::string::npos) << master.LastError();
}

}  // namespace
}  // namespace telvar
