// The engine's figures as Prometheus reads them: the text parses strictly,
// each count lands in its series, label values from the configuration are
// escaped, and the windows and ages come out right. The listening address
// is checked before anything listens.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "engine/metrics/engine_metrics.h"
#include "engine/metrics/metrics_listener.h"
#include "engine/metrics/tests/exposition_parser.h"

namespace telvar::testing {
namespace {

// A text that does not parse fails the current test, printing the error and the text, and yields
// an empty Exposition so the lookups that follow read 0 instead of crashing.
Exposition Parsed(const TEngineMetrics& metrics, std::int64_t now_ms) {
  std::string error;
  std::optional<Exposition> parsed = ParseExposition(metrics.Render(now_ms), &error);
  EXPECT_TRUE(parsed.has_value()) << error << "\n" << metrics.Render(now_ms);
  return parsed.value_or(Exposition{});
}

TEST(EngineMetrics, EachPostLandsInItsSeries) {
  struct Case {
    TMessageSource source;
    bool accepted;
    int status;
    std::vector<std::string> moved;  // series that go up by one
  };
  // Status 33 on an accepted HTTP post also moves replies and status 18 on an accepted driver post
  // moves notifications, while the same 33 on a refused socket post moves only the refused series:
  // only accepted records are counted further.
  const Case cases[] = {
      {TMessageSource::kSocket, true, 0, {"telvar_messages_accepted_total{source=\"socket\"}"}},
      {TMessageSource::kHttp, true, 33, {"telvar_messages_accepted_total{source=\"http\"}", "telvar_replies_total"}},
      {TMessageSource::kDriver, true, 18,
       {"telvar_messages_accepted_total{source=\"driver\"}", "telvar_notifications_total"}},
      {TMessageSource::kLocalMonitor, true, 0, {"telvar_messages_accepted_total{source=\"local_monitor\"}"}},
      {TMessageSource::kSocket, false, 33, {"telvar_messages_refused_total{source=\"socket\"}"}},
      {TMessageSource::kHttp, false, 0, {"telvar_messages_refused_total{source=\"http\"}"}},
  };
  for (const Case& c : cases) {
    // A fresh set of figures per case, so each difference below comes from one CountPost alone.
    TEngineMetrics metrics;
    const Exposition before = Parsed(metrics, 0);
    metrics.CountPost(c.source, c.accepted, c.status);
    const Exposition after = Parsed(metrics, 0);
    // Equal sample counts show that every series is rendered from the start at zero rather than
    // appearing on its first count.
    ASSERT_EQ(before.samples.size(), after.samples.size());
    for (const auto& [series, value] : after.samples) {
      const bool moved = std::find(c.moved.begin(), c.moved.end(), series) != c.moved.end();
      // Every rendered series is checked, so a post that also moved some unlisted series fails
      // here.
      EXPECT_EQ(value - before.samples.at(series), moved ? 1 : 0) << series;
    }
    for (const std::string& series : c.moved) EXPECT_TRUE(after.samples.count(series)) << series;
  }
}

TEST(EngineMetrics, DriversStoreAndDispatcherFigures) {
  TEngineMetrics metrics;
  // The name holds a double quote, a backslash and a line feed, the three characters a label value
  // must escape.
  TDriverFigures& modem = metrics.Driver("D1", "GSM \"north\"\\2\nspare");
  modem.sends += 3;
  modem.send_failures += 1;
  modem.state = static_cast<int>(TDriverState::kRunning);
  // D2 is rendered as failed_start; D3 stays kStarting but its thread has ended, so the starting
  // gauge expected below reads 0.
  metrics.Driver("D2", "Panel").state = static_cast<int>(TDriverState::kFailedStart);
  TDriverFigures& gone = metrics.Driver("D3", "Old");
  gone.alive = false;
  // A thread made again for the same driver keeps counting in the same series.
  EXPECT_EQ(&metrics.Driver("D1", "GSM \"north\"\\2\nspare"), &modem);
  modem.state = static_cast<int>(TDriverState::kRunning);
  // Index 0 is unused; indexes 1 to 4 are error, warning, hint and heartbeat, so error reads 2,
  // warning 1 and heartbeat 5.
  metrics.SetOpenMessages({0, 2, 1, 0, 5});
  metrics.SetInitialised(true);

  Exposition e = Parsed(metrics, 4500);
  // The expected key as the parser stores it: each quote, backslash and line feed in the name
  // appears escaped.
  const std::string modem_labels = "{driver=\"D1\",name=\"GSM \\\"north\\\"\\\\2\\nspare\"}";
  EXPECT_EQ(e.samples["telvar_driver_sends_total" + modem_labels], 3);
  EXPECT_EQ(e.samples["telvar_driver_send_failures_total" + modem_labels], 1);
  EXPECT_EQ(e.samples["telvar_driver_threads{state=\"running\"}"], 1);
  EXPECT_EQ(e.samples["telvar_driver_threads{state=\"failed_start\"}"], 1);
  EXPECT_EQ(e.samples["telvar_driver_threads{state=\"starting\"}"], 0);
  EXPECT_EQ(e.samples["telvar_open_messages{type=\"error\"}"], 2);
  EXPECT_EQ(e.samples["telvar_open_messages{type=\"warning\"}"], 1);
  EXPECT_EQ(e.samples["telvar_open_messages{type=\"heartbeat\"}"], 5);
  EXPECT_EQ(e.samples["telvar_engine_initialised"], 1);
  EXPECT_EQ(e.types["telvar_driver_sends_total"], "counter");
  EXPECT_EQ(e.types["telvar_open_messages"], "gauge");

  // No write yet: no age, rather than an age that means nothing.
  EXPECT_FALSE(e.samples.count("telvar_store_seconds_since_last_write"));
  metrics.SetStore({.queue_length = 7, .rows_written = 40, .refusals = 2, .last_write_ms = 1000, .reachable = true});
  e = Parsed(metrics, 4500);
  // The last write was at tick 1000 and the scrape is at 4500, so the age is 3.5 seconds.
  EXPECT_EQ(e.samples["telvar_store_seconds_since_last_write"], 3.5);
  EXPECT_EQ(e.samples["telvar_store_queue_length"], 7);
  EXPECT_EQ(e.samples["telvar_store_rows_written_total"], 40);
  EXPECT_EQ(e.samples["telvar_store_refusals_total"], 2);
  EXPECT_EQ(e.samples["telvar_store_database_up"], 1);

  // The longest cycle is that of the last minute (in steps of ten seconds).
  metrics.CountCycle(100000, 30);
  metrics.CountCycle(105000, 120);
  metrics.CountCycle(150000, 40);
  EXPECT_EQ(Parsed(metrics, 150000).samples["telvar_dispatcher_longest_cycle_seconds"], 0.12);
  EXPECT_EQ(Parsed(metrics, 171000).samples["telvar_dispatcher_longest_cycle_seconds"], 0.04);
  EXPECT_EQ(Parsed(metrics, 230000).samples["telvar_dispatcher_longest_cycle_seconds"], 0);
  // Three passes have been counted; the reading at 230000 shows that this total does not fall back
  // with the longest-cycle window.
  EXPECT_EQ(Parsed(metrics, 230000).samples["telvar_dispatcher_cycles_total"], 3);
  // Intervals between the starts of passes: 104880 - 99970 and 149960 - 104880.
  metrics.CountCycle(150100, 0);  // 140 ms after the start of the one before
  e = Parsed(metrics, 230000);
  EXPECT_EQ(e.types["telvar_dispatcher_cycle_interval_seconds"], "histogram");
  // The buckets are cumulative in the text: 140 ms first counts at le 0.15, 4910 ms at le 5, and
  // 45080 ms only at +Inf.
  EXPECT_EQ(e.samples["telvar_dispatcher_cycle_interval_seconds_bucket{le=\"0.1\"}"], 0);
  EXPECT_EQ(e.samples["telvar_dispatcher_cycle_interval_seconds_bucket{le=\"0.15\"}"], 1);
  EXPECT_EQ(e.samples["telvar_dispatcher_cycle_interval_seconds_bucket{le=\"5\"}"], 2);
  EXPECT_EQ(e.samples["telvar_dispatcher_cycle_interval_seconds_bucket{le=\"+Inf\"}"], 3);
  EXPECT_EQ(e.samples["telvar_dispatcher_cycle_interval_seconds_count"], 3);
  // The sum is 4910 + 45080 + 140 = 50130 ms, which is 50.13 seconds.
  EXPECT_DOUBLE_EQ(e.samples["telvar_dispatcher_cycle_interval_seconds_sum"], 50.13);
}

// Family 0 marks a text that must be refused with an error that quotes it; the others must give
// that family and port.
TEST(MetricsAddress, OnlyNumericAddressesWithAPort) {
  struct Case {
    const char* text;
    int family;  // 0: refused
    int port;
  };
  const Case cases[] = {
      {"127.0.0.1:9464", AF_INET, 9464}, {"0.0.0.0:1", AF_INET, 1},       {"[::1]:9464", AF_INET6, 9464},
      {"127.0.0.1", 0, 0},               {"127.0.0.1:", 0, 0},            {"127.0.0.1:0", 0, 0},
      {"127.0.0.1:65536", 0, 0},         {"127.0.0.1:94x", 0, 0},         {"localhost:9464", 0, 0},
      {"::1:9464", 0, 0},                {"[::1]9464", 0, 0},             {"[::1", 0, 0},
      {"", 0, 0},                        {"127.0.0.1:-1", 0, 0},
  };
  for (const Case& c : cases) {
    std::string error;
    std::optional<MetricsAddress> parsed = ParseMetricsAddress(c.text, &error);
    if (c.family == 0) {
      EXPECT_FALSE(parsed) << c.text;
      EXPECT_NE(error.find(c.text), std::string::npos) << error;
      continue;
    }
    ASSERT_TRUE(parsed) << c.text << ": " << error;
    EXPECT_EQ(parsed->address.ss_family, c.family) << c.text;
    // The port is read back from the family's own structure and turned to host order for the
    // comparison.
    const auto port = c.family == AF_INET ? reinterpret_cast<const sockaddr_in*>(&parsed->address)->sin_port
                                          : reinterpret_cast<const sockaddr_in6*>(&parsed->address)->sin6_port;
    EXPECT_EQ(ntohs(port), c.port) << c.text;
  }
}

// The parser the listener's tests rely on refuses what Prometheus refuses.
TEST(ExpositionParser, RefusesMalformedText) {
  // Each text breaks exactly one rule, so a parser that skipped that rule would accept it.
  const char* bad[] = {
      "x_total 1\n",                                         // no TYPE
      "# TYPE x counter\nx 1\n",                             // counter without _total
      "# TYPE x gauge\nx{a=\"1\"} 1\nx{a=\"1\"} 2\n",        // the same series twice
      "# TYPE x gauge\nx{a=\"\\q\"} 1\n",                    // unknown escape
      "# TYPE x gauge\nx{a=1} 1\n",                          // unquoted label value
      "# TYPE x gauge\nx one\n",                             // not a number
      "# TYPE x gauge\nx 1",                                 // no final line feed
      "# TYPE 1x gauge\n",                                   // bad name
  };
  for (const char* text : bad) EXPECT_FALSE(ParseExposition(text, nullptr)) << text;
  // One text that must pass: a HELP line, escaped quote and line feed in a label, and a negative
  // exponent value.
  EXPECT_TRUE(ParseExposition("# HELP x A figure.\n# TYPE x gauge\nx{a=\"q\\\"\\n\"} -1.5e3\n", nullptr));
}

}  // namespace
}  // namespace telvar::testing
