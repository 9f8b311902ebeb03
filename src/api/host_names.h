#pragma once

// The names a server is known by. A request whose Host header names anything
// else was sent to a name that an outside party points at this machine (DNS
// rebinding), so a page of that party would count as same-origin; such
// requests are refused on every listen address.

#include <string>
#include <vector>

namespace tarven::api {

// True for "localhost", 127.0.0.0/8 and ::1 (with or without brackets).
bool is_loopback_host(const std::string& host);

// The host name of a Host header value or of an origin's authority, lower
// case, without port and without one trailing dot; IPv6 literals keep their
// brackets ("[::1]:8001" gives "[::1]").
std::string host_name_of(const std::string& authority);

class KnownHosts {
 public:
  // listen_host as given to bind (a wildcard such as 0.0.0.0 counts only as
  // itself); machine_names and allowed_hosts in any case.
  KnownHosts(const std::string& listen_host,
             const std::vector<std::string>& machine_names,
             const std::vector<std::string>& allowed_hosts);

  // host is a bare name as host_name_of gives it.
  bool knows(const std::string& host) const;

 private:
  std::vector<std::string> names_;
};

// The machine's own names: its host name (and the short form before the
// first dot) and the addresses of its network interfaces, IPv6 ones in
// brackets. Reads the system; used once when the application is built.
std::vector<std::string> machine_host_names();

// ALLOWED_HOSTS: split at commas, blanks around entries dropped, empty
// entries ignored.
std::vector<std::string> split_allowed_hosts(const std::string& text);

}  // namespace tarven::api
