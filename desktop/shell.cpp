// Start-up's wait for the service, the close guard and where it reads the
// unsaved-documents flag.
#include "desktop/desktop.h"

// Asio 1.74 uses std::exchange without including <utility> itself.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <thread>

#include "core/server/server.h"
#include "core/util/json.h"
#include "platform/platform.h"

namespace tavro::desktop {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

std::string front_end_url() {
  if (platform::env(kDevelopmentVariable) == "1") return std::string(kDevelopmentUrl);
  return std::string(kBuiltFrontEndUrl);
}

namespace {

const tcp::endpoint& loopback(uint16_t port, tcp::endpoint& out) {
  out = tcp::endpoint(asio::ip::address_v4::loopback(), port);
  return out;
}

// One connection attempt that gives up after `timeout`.
bool try_connect(uint16_t port, std::chrono::milliseconds timeout) {
  asio::io_context io;
  tcp::socket socket(io);
  tcp::endpoint endpoint;
  bool connected = false;
  socket.async_connect(loopback(port, endpoint),
                       [&](const boost::system::error_code& error) { connected = !error; });
  io.run_for(timeout);
  boost::system::error_code ignored;
  socket.close(ignored);
  return connected;
}

}  // namespace

bool wait_until_listening(uint16_t port, std::chrono::milliseconds budget,
                          std::chrono::milliseconds attempt, std::chrono::milliseconds pause) {
  const auto deadline = std::chrono::steady_clock::now() + budget;
  while (std::chrono::steady_clock::now() < deadline) {
    if (try_connect(port, attempt)) return true;
    std::this_thread::sleep_for(pause);
  }
  return false;
}

platform::MessageDialogRequest close_question() {
  // No is the default button: Return, pressed by habit, keeps the window and
  // its unsaved documents; only a deliberate Yes discards them.
  return {platform::MessageLevel::kWarning, platform::MessageButtons::kYesNo,
          std::string(kCloseTitle), std::string(kCloseText), /*second_is_default=*/true};
}

bool close_guard(bool unsaved_documents) {
  if (!unsaved_documents) return true;
  auto answer = platform::run_message_dialog(close_question());
  return answer && *answer == platform::MessageAnswer::kYes;
}

Result<std::optional<bool>> read_service_flag(uint16_t port, std::chrono::milliseconds timeout) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  tcp::endpoint endpoint;
  beast::http::request<beast::http::empty_body> request(beast::http::verb::get,
                                                        std::string(kDirtyStatePath), 11);
  request.set(beast::http::field::host, "127.0.0.1:" + std::to_string(port));
  request.set(beast::http::field::connection, "close");
  beast::flat_buffer buffer;
  beast::http::response<beast::http::string_body> response;
  bool refused = false;
  bool done = false;
  std::string failure;
  stream.expires_after(timeout);
  stream.async_connect(loopback(port, endpoint), [&](beast::error_code error) {
    if (error) {
      refused = error == asio::error::connection_refused;
      failure = error.message();
      return;
    }
    beast::http::async_write(stream, request, [&](beast::error_code error, size_t) {
      if (error) {
        failure = error.message();
        return;
      }
      beast::http::async_read(stream, buffer, response, [&](beast::error_code error, size_t) {
        if (error) failure = error.message();
        done = !error;
      });
    });
  });
  io.run();
  if (refused) return std::optional<bool>{};
  if (!done) return fail("Unsaved-documents flag unreadable: " + failure);
  if (response.result_int() != 200) {
    return fail("Unsaved-documents flag unreadable: the service answered " +
                std::to_string(response.result_int()));
  }
  auto body = json::parse(response.body());
  const json::Value* dirty = body ? body->get("dirty") : nullptr;
  if (!dirty || !dirty->is_bool())
    return fail(std::string("Unsaved-documents flag unreadable: no dirty member"));
  return std::optional<bool>{*dirty->if_bool()};
}

bool UnsavedDocuments::read() const {
  if (own_service_) return server::has_unsaved_dirty_tabs();
  auto remote = read_service_flag(kServicePort, kFlagReadTimeout);
  if (!remote) return true;  // someone serves the port but does not say: ask
  return remote->value_or(false) || server::has_unsaved_dirty_tabs();
}

}  // namespace tavro::desktop
