// Soak: boards and a unit on two shared buses, every channel sending and receiving at
// full rate for --seconds (default 10), then every frame accounted for on every
// receiving channel: the frames its bus sent equal the frames it received plus the
// frames lost where an overflow was reported. Prints the counts and the rates; exits 1
// when a channel does not balance.
#include <cstdio>

#include "bench/support.h"
#include "support/soak_run.h"

int main(int argc, char** argv) {
  using namespace kodr;
  return bench::Main(
      argc, argv,
      [](const bench::Options& options) {
        const soak::Report report = soak::RunSoak(options.seconds);
        std::uint64_t sent = 0, received = 0, lost = 0;
        std::printf("%-10s %12s %12s %12s %12s %8s %10s %s\n", "channel", "sent", "expected",
                    "received", "lost+report", "reports", "unreported", "balance");
        for (const soak::ChannelReport& c : report.channels) {
          const auto& n = c.counts;
          std::printf("%-10s %12llu %12llu %12llu %12llu %8llu %10llu %s\n", c.name.c_str(),
                      static_cast<unsigned long long>(c.sent),
                      static_cast<unsigned long long>(n.expected),
                      static_cast<unsigned long long>(n.received),
                      static_cast<unsigned long long>(n.reportedLost),
                      static_cast<unsigned long long>(n.overflowReports),
                      static_cast<unsigned long long>(n.unreported),
                      n.Balanced() && c.errors.empty() ? "ok" : "BROKEN");
          if (n.outOfOrder + n.foreign > 0) {
            std::printf("  %llu out of order, %llu foreign\n",
                        static_cast<unsigned long long>(n.outOfOrder),
                        static_cast<unsigned long long>(n.foreign));
          }
          for (const auto& e : c.errors) std::printf("  %s\n", e.c_str());
          sent += c.sent;
          received += n.received;
          lost += n.reportedLost;
        }
        std::printf(
            "%.1f s at full rate: %.0f frames/s sent, %.0f frames/s received, "
            "%llu lost and reported\n",
            report.seconds, static_cast<double>(sent) / report.seconds,
            static_cast<double>(received) / report.seconds, static_cast<unsigned long long>(lost));
        bench::Require(report.Balanced(), "a channel does not balance");
      },
      10.0);
}
