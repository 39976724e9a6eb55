// URLs as the WHATWG URL standard parses and serialises them: special and other schemes,
// domain, IPv4, IPv6 and opaque hosts, international domain names, relative resolution.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace url {

// A parse failure; what() names it ("relative URL without a base", "invalid port number",
// "invalid IPv4 address", "invalid international domain name", …).
class ParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Url {
 public:
  // Parses `input`, relative to `base` when given. Throws ParseError.
  static Url parse(std::string_view input, const Url* base = nullptr);
  // Parses `input` against `base` (both texts). Throws ParseError.
  static Url parse(std::string_view input, std::string_view base);
  // Resolves `input` against this address. Throws ParseError.
  Url join(std::string_view input) const { return parse(input, this); }

  // The serialised address.
  std::string href() const;
  const std::string& scheme() const { return scheme_; }  // lower case, without ":"
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  // The serialised host ("example.com", "127.0.0.1", "[::1]"); empty when there is none.
  std::string host() const { return host_ ? *host_ : std::string(); }
  bool has_host() const { return host_.has_value(); }
  // The port when given and not the scheme's default.
  std::optional<uint16_t> port() const { return port_; }
  // The port, or the scheme's default port (none for schemes without one).
  std::optional<uint16_t> port_or_default() const;
  std::string pathname() const;
  // The query without "?"; none when there is none.
  const std::optional<std::string>& query() const { return query_; }
  // "?" and the query, or empty (as the web's URL.search).
  std::string search() const;
  const std::optional<std::string>& fragment() const { return fragment_; }
  bool special() const;

 private:
  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;
  std::optional<uint16_t> port_;
  std::vector<std::string> path_;  // segments of a hierarchical path
  std::optional<std::string> opaque_path_;  // set for addresses like "mailto:x"
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;

  friend class Parser;
};

// Letters, digits and "-._~" as they are, every other byte as %XX: a value placed whole in
// a path segment or a query parameter.
std::string encode_component(std::string_view text);

}  // namespace url
