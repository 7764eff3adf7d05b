// Reads of 10 holding registers over loopback MODBUS/TCP from the libmodbus
// slave: ModBusClass (which keeps the 4 ms gap between requests) against a
// libmodbus client doing the same reads without a gap. Printed as wall time
// per read, its ratio to the libmodbus client, and the budget of the gap
// plus 1 ms.
#include <benchmark/benchmark.h>
#include <modbus/modbus.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/figures_reporter.h"
#include "drivers/modbus/modbus_class.h"
#include "testing/modbus/modbus_slave.h"

namespace {

telvar::testing::TModbusSlave* g_slave = nullptr;

void ModBusClassRead10(benchmark::State& state) {
  telvar::ModBusClass master("127.0.0.1", g_slave->Port(), true);
  std::vector<std::uint16_t> values;
  for (auto _ : state) {
    if (!master.ReadRegisters(1, 0, true, 10, values)) state.SkipWithError(master.LastError().c_str());
    benchmark::DoNotOptimize(values.data());
  }
}

void LibmodbusRead10(benchmark::State& state) {
  modbus_t* client = modbus_new_tcp("127.0.0.1", g_slave->Port());
  if (modbus_connect(client) != 0) {
    state.SkipWithError("modbus_connect failed");
    modbus_free(client);
    return;
  }
  modbus_set_slave(client, 1);
  std::uint16_t values[10];
  for (auto _ : state) {
    if (modbus_read_registers(client, 0, 10, values) != 10) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(values);
  }
  modbus_close(client);
  modbus_free(client);
}

BENCHMARK(ModBusClassRead10)->UseRealTime()->MinTime(1.0);
BENCHMARK(LibmodbusRead10)->UseRealTime()->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  telvar::testing::TModbusSlave slave(telvar::testing::ModbusTransport::kModbusTcp);
  g_slave = &slave;
  // Wall time per read: the gap is a sleep, so processor time would hide it.
  telvar::bench::FiguresReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double budget_us = 4000 + 1000;
  const auto* ours = reporter.Find("ModBusClassRead10/min_time:1.000/real_time");
  const auto* theirs = reporter.Find("LibmodbusRead10/min_time:1.000/real_time");
  if (ours != nullptr && theirs != nullptr) {
    const double ours_us = ours->real_seconds * 1e6, theirs_us = theirs->real_seconds * 1e6;
    std::printf("ModBusClass read of 10 registers %8.1f us = %6.1f x libmodbus client (%.1f us); budget %.0f us: %s\n",
                ours_us, ours_us / theirs_us, theirs_us, budget_us, ours_us <= budget_us ? "met" : "MISSED");
  }
  g_slave = nullptr;
  benchmark::Shutdown();
  return 0;
}
