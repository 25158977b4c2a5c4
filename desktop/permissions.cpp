// What the page in the window may call: one grant, to the window `main` for
// the front end's own pages. The grant lists the toolkit's default sets (the
// window's queries, events, paths, images, menus, status icons, the web view)
// and the few window actions, the native dialogs and the opening of an
// address; the page can neither run programs nor resize, move, retitle or
// create windows. Each granted command is carried out by the window's
// command channel (platform/page_commands.h), or answers why it cannot.
#include "desktop/desktop.h"

#include <algorithm>

#include "core/util/json.h"
#include "core/util/unicode.h"
#include "platform/page_commands.h"
#include "platform/webview_grants.h"

namespace tavro::desktop {

namespace {

// The toolkit's default sets and window actions, and the two plug-ins'
// defaults.
std::vector<platform::PluginCommands> grant_table() {
  return platform::toolkit_grant({{"dialog", {"message", "open", "save"}}, {"shell", {"open"}}});
}

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Characters an address may hold as they stand (RFC 3986: unreserved,
// reserved and the percent sign); everything else must come escaped.
bool is_address_char(char c) {
  if (is_word_char(c)) return true;
  return std::string_view("-.~:/?#[]@!$&'()*+,;=%").find(c) != std::string_view::npos;
}

// The host part of an http(s) address after "//": a name or dotted address
// of letters, digits, '-', '.', '_', '~' or escapes (the rule already wants
// a word character first, so no bracketed IPv6 host), then an optional
// port. No user name: "http://bank.example@evil" opens "evil".
Status check_web_authority(std::string_view rest) {
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) {
    return fail("Address refused: a user name in the address is not allowed");
  }
  const size_t colon = authority.find(':');
  const std::string_view host = authority.substr(0, colon);
  for (char c : host) {
    if (!is_word_char(c) && c != '-' && c != '.' && c != '~' && c != '%') {
      return fail("Address refused: bad character in the host");
    }
  }
  if (colon != std::string_view::npos) {
    const std::string_view port = authority.substr(colon + 1);
    if (port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        std::stoi(std::string(port)) > 65535) {
      return fail("Address refused: bad port");
    }
  }
  return {};
}

}  // namespace

const std::vector<std::string>& granted_commands() {
  static const std::vector<std::string> keys = platform::command_keys(grant_table());
  return keys;
}

bool is_granted(std::string_view key) {
  const auto& keys = granted_commands();
  return std::binary_search(keys.begin(), keys.end(), key, std::less<>());
}

std::string url_origin(std::string_view url) { return platform::url_origin(url); }

Status check_openable_address(std::string_view address) {
  // The rule first, as written: a known prefix, a word character and at
  // least one further character other than a line break.
  std::string_view rest;
  bool web = false;
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"}) {
    if (address.starts_with(prefix)) {
      rest = address.substr(prefix.size());
      web = prefix.starts_with("http");
      break;
    }
  }
  if (rest.empty() && !address.empty() && address.find(':') == std::string_view::npos) {
    return fail("Address refused: it names no scheme");
  }
  if (rest.size() < 2 || !is_word_char(rest[0]) || rest[1] == '\n') {
    return fail(
        "Address refused: only mailto:, tel:, http:// and https:// addresses can be opened");
  }
  // Then the address as a whole, so that no argument of the opener can carry
  // more than one address.
  for (char c : address) {
    if (!is_address_char(c)) {
      return fail(
          "Address refused: it holds a space, a control character or a character that must be "
          "escaped");
    }
  }
  if (web) return check_web_authority(rest);
  return {};
}

platform::PageApp page_app() {
  return {std::string(kProductName), std::string(kVersion), std::string(kIdentifier),
          std::string(kWindowTitle), granted_commands(),    check_openable_address};
}

CommandHost::CommandHost() : platform::CommandHost(page_app()) {}

}  // namespace tavro::desktop
