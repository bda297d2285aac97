/*
 * Turns the argument list into RelayOptions, or into the first error met from left to right. Each
 * option that takes a value pulls the next argument through a small lambda that also moves the
 * loop index, and numeric values then pass a range check. A repeated option overwrites its earlier
 * value. Rules that span several options are checked after the loop, so their order on the command
 * line is free.
 */
#include "relay_main/relay_options.h"

#include <charconv>

#include <fmt/format.h>

namespace brv {
namespace {

// Reads the whole of `v` as a decimal number within lo to hi, both included; the error names the
// flag and quotes the text.
Result<unsigned long> number(const std::string& flag, const std::string& v, unsigned long lo, unsigned long hi) {
  unsigned long n = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  // from_chars stops at the first character it cannot use, so the end pointer has to be compared:
  // "8x" yields 8 with "x" left over and is refused. Empty text, a sign, leading blanks and
  // overflow are refused as well.
  if (ec != std::errc() || p != v.data() + v.size() || n < lo || n > hi) {
    return Error(fmt::format("{} needs a number from {} to {}, got \"{}\"", flag, lo, hi, v), ErrorKind::kInvalidInput);
  }
  return n;
}

}  // namespace

std::string relay_usage() {
  return "brivantale-relay: relays encrypted peer-to-peer traffic between brivantale endpoints and\n"
         "tells endpoints their public address.\n"
         "\n"
         "Usage:\n"
         "  brivantale-relay --cert FILE --key FILE [--listen ADDR] [--port N]\n"
         "  brivantale-relay [--listen ADDR] [--port N]       (plain http, for tests on loopback)\n"
         "\n"
         "Options:\n"
         "  --cert FILE             PEM certificate chain for TLS (https:// relay URLs)\n"
         "  --key FILE              PEM private key of the certificate\n"
         "  --listen ADDR           IP address to listen on (default 0.0.0.0)\n"
         "  --port N                TCP port, and the UDP port of the address probe (default 443 with\n"
         "                          TLS, 80 without)\n"
         "  --max-per-address N     connections allowed from one IPv4 address or one IPv6 /64\n"
         "                          (default 16)\n"
         "  --help                  show this text\n"
         "\n"
         "Endpoints use the relay through --relay https://HOST[:PORT]; the UDP port of the same number\n"
         "must be reachable too. Set BRIVANTALE_LOG=info to see endpoints come and go; packet contents\n"
         "are never logged. Stop it with Ctrl+C or SIGTERM.\n";
}

Result<RelayOptions> parse_relay_options(const std::vector<std::string>& args) {
  RelayOptions o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Parsing goes on after help, so later arguments are still checked.
    if (a == "--help" || a == "-h") {
      o.help = true;
      continue;
    }
    // Call it once per option: it steps `i` onto the value, and the loop's own increment then
    // moves past it. `a` stays bound to the flag, so errors raised after the step still name the
    // flag.
    auto value = [&]() -> Result<std::string> {
      if (i + 1 >= args.size()) return Error(fmt::format("{} needs a value", a), ErrorKind::kInvalidInput);
      return args[++i];
    };
    if (a == "--listen") {
      BRV_TRY(o.listen, value());
    } else if (a == "--port") {
      BRV_TRY(std::string v, value());
      BRV_TRY(unsigned long n, number(a, v, 0, 65535));
      // The cast loses nothing, as number() has capped n at 65535. Zero is allowed and differs
      // from an unset port.
      o.port = static_cast<uint16_t>(n);
    } else if (a == "--cert") {
      BRV_TRY(o.cert_file, value());
    } else if (a == "--key") {
      BRV_TRY(o.key_file, value());
    } else if (a == "--max-per-address") {
      BRV_TRY(std::string v, value());
      BRV_TRY(unsigned long n, number(a, v, 1, 100000));
      o.max_per_address = n;
    } else {
      return Error(fmt::format("unknown option \"{}\" (see --help)", a), ErrorKind::kInvalidInput);
    }
  }
  if (o.cert_file.has_value() != o.key_file.has_value()) {
    return Error("--cert and --key go together", ErrorKind::kInvalidInput);
  }
  return o;
}

}  // namespace brv
