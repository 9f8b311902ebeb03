/*
 * Reduces host names to one spelling and compares them with the names this machine answers to.
 * Names for the list and names from requests both pass through normalised, so a plain string
 * comparison is enough in KnownHosts::knows. The remaining functions gather names for that list,
 * from the system or from a comma-separated setting.
 */
#include "api/host_names.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>

#include "api/http_wire.h"

namespace tarven::api {
namespace {

std::string bracketed(const std::string& host) {
  // A colon marks an IPv6 literal, so names must arrive here without a port. Finding one also
  // proves the string is not empty, which front() requires.
  if (host.find(':') != std::string::npos && host.front() != '[')
    return "[" + host + "]";
  return host;
}

std::string normalised(const std::string& host) {
  std::string h = ascii_lower(bracketed(host));
  // "Example.COM." becomes "example.com"; a lone "." is kept rather than turned into an empty
  // name.
  if (h.size() > 1 && h.back() == '.') h.pop_back();
  return h;
}

}  // namespace

bool is_loopback_host(const std::string& host) {
  std::string h = ascii_lower(host);
  if (h == "localhost" || h == "::1" || h == "[::1]") return true;
  // The prefix alone would also let "127.0.0.1.example.com" through; the loop rejects it at its
  // first letter. Short forms such as "127.1" fail the count of dots.
  if (h.rfind("127.", 0) != 0) return false;
  int dots = 0;
  for (char c : h) {
    if (c == '.')
      ++dots;
    else if (c < '0' || c > '9')
      return false;
  }
  return dots == 3;
}

std::string host_name_of(const std::string& authority) {
  std::string name = authority;
  if (!name.empty() && name.front() == '[') {
    const auto close = name.find(']');
    name = name.substr(0, close == std::string::npos ? name.size() : close + 1);
  } else {
    const auto colon = name.rfind(':');
    // Only a single colon separates a port: "localhost:8001" gives "localhost", while a bare "::1"
    // is kept whole and gets its brackets from normalised.
    if (colon != std::string::npos && name.find(':') == colon)  // host:port
      name = name.substr(0, colon);
  }
  return normalised(name);
}

KnownHosts::KnownHosts(const std::string& listen_host,
                       const std::vector<std::string>& machine_names,
                       const std::vector<std::string>& allowed_hosts) {
  if (!listen_host.empty()) names_.push_back(normalised(listen_host));
  for (const auto& name : machine_names) names_.push_back(normalised(name));
  for (const auto& name : allowed_hosts) names_.push_back(normalised(name));
}

bool KnownHosts::knows(const std::string& host) const {
  const std::string h = normalised(host);
  // An empty name is refused even if an empty entry got into the list.
  if (h.empty()) return false;
  return is_loopback_host(h) ||
         std::find(names_.begin(), names_.end(), h) != names_.end();
}

std::vector<std::string> machine_host_names() {
  std::vector<std::string> names;
  // Zero-filled, with one byte less offered to gethostname, so the text is terminated even if the
  // name is cut short.
  char buffer[256] = {};
  if (::gethostname(buffer, sizeof(buffer) - 1) == 0 && buffer[0] != '\0') {
    const std::string full = buffer;
    names.push_back(full);
    const auto dot = full.find('.');
    if (dot != std::string::npos && dot > 0)
      names.push_back(full.substr(0, dot));
  }
  ifaddrs* list = nullptr;
  // If this fails, the host name found above is still returned.
  if (::getifaddrs(&list) == 0) {
    for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
      // An interface may be listed without an address.
      if (a->ifa_addr == nullptr) continue;
      char text[INET6_ADDRSTRLEN] = {};
      if (a->ifa_addr->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text)))
          names.push_back(text);
      } else if (a->ifa_addr->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
        // Link-local addresses need a zone, which a Host header cannot carry
        // in a form browsers send; they are left out.
        if (IN6_IS_ADDR_LINKLOCAL(&in6->sin6_addr)) continue;
        if (::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof(text)))
          names.push_back(std::string("[") + text + "]");
      }
    }
    ::freeifaddrs(list);
  }
  return names;
}

std::vector<std::string> split_allowed_hosts(const std::string& text) {
  std::vector<std::string> hosts;
  std::size_t start = 0;
  for (;;) {
    const auto comma = text.find(',', start);
    // After the last comma, comma is npos and the count becomes huge; substr cuts it to the end of
    // the text. "a, ,b" gives "a" and "b".
    const auto entry =
        trim_blanks(std::string_view(text).substr(start, comma - start));
    if (!entry.empty()) hosts.emplace_back(entry);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return hosts;
}

}  // namespace tarven::api
