/*
 * Compares registry trees, checks that writing and parsing a tree reaches a stable form, and hands
 * out sockets with bytes already waiting. Failures end in Check, which aborts, so the code after
 * it uses optionals without testing them again. One listener serves every delivery of a Loopback,
 * each over a new connection.
 */
#include "fuzz/fuzz_support.h"

namespace kodr::fuzz {

bool SameTree(const platform::RegistryTreeNode& a, const platform::RegistryTreeNode& b) {
  // Equal counts are settled first, since the loops below index b with positions of a.
  if (a.name() != b.name() || a.values().size() != b.values().size() ||
      a.subkeys().size() != b.subkeys().size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.values().size(); ++i) {
    const auto& x = a.values()[i];
    const auto& y = b.values()[i];
    if (x.name != y.name || x.value.type != y.value.type || x.value.data != y.value.data) {
      return false;
    }
  }
  for (std::size_t i = 0; i < a.subkeys().size(); ++i) {
    if (!SameTree(*a.subkeys()[i], *b.subkeys()[i])) return false;
  }
  return true;
}

namespace {
platform::RegistryParseResult WrittenAndRead(const platform::RegistryTree& tree) {
  const std::string written = platform::WriteRegistryFile(tree);
  return platform::ParseRegistryFile(
      std::span(reinterpret_cast<const std::uint8_t*>(written.data()), written.size()));
}
}  // namespace

void CheckRegistryRoundTrip(const platform::RegistryTree& tree) {
  // The first pass may normalise (text that is not UTF-8 in a value written as hex
  // becomes U+FFFD); from then on a tree must survive unchanged.
  const platform::RegistryParseResult once = WrittenAndRead(tree);
  Check(once.diagnostics.empty(), "a written registry file reads back without complaint");
  const platform::RegistryParseResult twice = WrittenAndRead(once.tree);
  Check(twice.diagnostics.empty(), "a rewritten registry file reads back without complaint");
  // The caller's tree is not compared, only the two trees read back.
  Check(SameTree(once.tree.root(), twice.tree.root()),
        "a written registry file reads back unchanged");
}

// path_ can be built from dir_ because dir_ is declared before it.
Loopback::Loopback() : path_(dir_.Path("loopback.sock")) {
  listener_ = platform::Socket::ListenUnix(path_);
  Check(listener_.has_value(), "the loopback listens");
}

platform::Socket Loopback::Deliver(std::span<const std::uint8_t> bytes) {
  auto writer = platform::Socket::ConnectUnix(path_);
  Check(writer.has_value(), "the loopback connects");
  // Connecting first works on a single thread, as the listening socket queues the connection until
  // it is accepted.
  auto reader = listener_->Accept();
  Check(reader.has_value(), "the loopback accepts");
  const auto sent = bytes.first(bytes.size() < kMaxBytes ? bytes.size() : kMaxBytes);
  Check(writer->SendAll(sent), "the loopback takes the bytes");
  // Closing gives the reader its end of stream after the bytes sent, which stay readable.
  writer->Close();
  return std::move(*reader);
}

}  // namespace kodr::fuzz
