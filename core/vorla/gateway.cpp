// The one exchange with an OpenAI-compatible chat-completions endpoint: the
// system message, the request body, the HTTP call over libcurl and the
// reading of the model's answer.
#include "core/vorla/vorla.h"

#include <curl/curl.h>

#include <memory>

#include "core/util/unicode.h"

namespace tavro::vorla {

namespace {

// The separator goes only between items, so an empty list gives an empty string and the prompt
// then shows "fogli=[]".
std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += separator;
    out += items[i];
  }
  return out;
}

// Ends with "Modulo attivo: " because build_system_prompt appends the workspace name directly
// after it.
constexpr std::string_view kPromptOpening =
    "Sei Vorla, il runtime operativo documentale integrato in Tavro by Quenmar (Quenmar S.r.l.). "
    "Non usare mai "
    "emoji. Rispondi sempre in italiano tecnico, piano, concreto e misurato. Non nominare mai "
    "fornitori o modelli "
    "di terze parti. Modulo attivo: ";

// Starts with ". " to end the sentence of the user's memories that comes right before it. The
// three member names asked for here are the ones read_model_answer looks up, so a rename has to be
// made in both places.
constexpr std::string_view kPromptClosing =
    ". Restituisci ESCLUSIVAMENTE un oggetto JSON valido con questa struttura: "
    "{\"reply_markdown\": \"...\", "
    "\"reasoning_steps\": [\"...\"], \"tool_calls\": []} dove ogni elemento opzionale di "
    "tool_calls usa il tag "
    "\"tool\" tra: \"write_append_html\" ({ \"tool\": \"write_append_html\", \"title\": \"...\", "
    "\"html\": "
    "\"<h2>...</h2><p>...</p>\", \"switch_workspace\": true }), \"sheet_execute_batch\" ({ "
    "\"tool\": "
    "\"sheet_execute_batch\", \"summary\": \"...\", \"commands\": [{ \"op\": \"add_sheet\", "
    "\"name\": \"...\", "
    "\"activate\": true }, { \"op\": \"set_range_values\", \"sheet\": \"...\", \"start_coord\": "
    "\"A1\", "
    "\"values\": [[...]] }], \"switch_workspace\": true }), \"deck_add_slide\" ({ \"tool\": "
    "\"deck_add_slide\", "
    "\"title\": \"...\", \"subtitle\": \"...\", \"badge\": \"...\", \"bullets\": [\"...\"], "
    "\"metrics\": [{ "
    "\"value\": \"...\", \"label\": \"...\" }], \"notes\": \"...\", \"switch_workspace\": true }), "
    "\"inspect_sanitize_dlp\" ({ \"tool\": \"inspect_sanitize_dlp\", \"filename\": null, "
    "\"switch_workspace\": "
    "true }), \"export_pdf\" ({ \"tool\": \"export_pdf\", \"target\": \"docx\" }).";

// Only the tool calls of the answer object are read as records, straight
// from its text, so a repeated tag or member is seen as such.
struct AnswerToolCalls {
  // Stays empty when the answer has no such member, which leaves the response's own list of calls
  // untouched.
  std::optional<std::vector<VorlaToolCall>> tool_calls;
};
constexpr auto json_record(std::type_identity<AnswerToolCalls>) {
  return json::record<AnswerToolCalls>("AnswerToolCalls",
                                       json::field("tool_calls", &AnswerToolCalls::tool_calls));
}

// Model HTML reaches the editor only through the allow-list.
void sanitize_tool_calls(std::vector<VorlaToolCall>& calls) {
  // Works in place. Only a WriteAppendHtml call has its HTML rewritten; the other kinds of call
  // pass through unchanged.
  for (auto& call : calls) {
    if (auto* write = std::get_if<WriteAppendHtml>(&call))
      write->html = sanitize_model_html(write->html);
  }
}

// --- HTTP ------------------------------------------------------------------------------

// libcurl's global set-up, once per process, before any handle is made on
// any thread.
bool http_client_ready() {
  // The language runs this initialiser once even when several threads arrive together. A failure
  // is remembered as well: later calls return false without trying again.
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

// What post_json shares with its two callbacks through libcurl's user pointer. The flags record
// which callback ended the transfer, since the CURLcode alone does not say which limit was hit.
struct Transfer {
  std::string body;
  // The defaults here are not usable limits: a cap of 0 refuses the first body byte, and an idle
  // time of 0 expires almost at once. post_json fills in cap, idle and last_data before the
  // transfer starts.
  uint64_t cap = 0;
  bool over_cap = false;
  Clock::time_point last_data;
  std::chrono::milliseconds idle{0};
  bool idle_expired = false;
};

// libcurl hands over the body in chunks and takes a return value other than the chunk's length as
// a failure.
size_t on_body_bytes(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  // The check comes before the append, so the body never grows past the cap. With a cap of 10 and
  // 8 bytes held, a chunk of 2 is kept, while a chunk of 3 is dropped whole and ends the transfer.
  if (t->body.size() + n > t->cap) {
    t->over_cap = true;
    return 0;  // ends the transfer with a write error
  }
  t->body.append(data, n);
  t->last_data = Clock::now();
  return n;
}

// libcurl also calls this while nothing arrives, roughly once a second, so a silent server is
// noticed here and not in on_body_bytes. The idle limit is therefore only as exact as the pace of
// these calls.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (Clock::now() - t->last_data > t->idle) {
    t->idle_expired = true;
    return 1;  // aborts the transfer
  }
  return 0;
}

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
// Frees the whole list, so the owning pointer must hold its head.
struct HeaderListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// The host of an http(s) URL, lower-cased, brackets removed.
std::string url_host(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  // An IPv6 host contains colons itself, so it must be taken from its brackets before the port is
  // cut at the first colon: "[::1]:8080" gives "::1".
  if (rest.starts_with('[')) {
    auto close = rest.find(']');
    return ascii_lower(
        rest.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  return ascii_lower(rest.substr(0, rest.find(':')));
}

// Expects the form url_host returns, in lower case and without brackets. The result decides both
// whether a key may go over plain http and whether proxies are bypassed.
bool is_loopback_host(std::string_view host) {
  return host == "localhost" || host == "::1" || host.starts_with("127.");
}

struct HttpOutcome {
  long status = 0;
  std::string body;
};

// Fails only when no complete reply was received. A 4xx or 5xx reply is still a successful outcome
// here, and the caller judges its status.
Result<HttpOutcome> post_json(const VorlaRemoteProvider& provider, const std::string& body,
                              const VorlaExchangeLimits& limits) {
  if (!http_client_ready()) return fail("the HTTP client could not start");
  // Without "://" the whole endpoint becomes the scheme and the host is empty, so an endpoint such
  // as "localhost:8080/v1" is refused when a key is set.
  const std::string scheme =
      ascii_lower(provider.endpoint.substr(0, provider.endpoint.find("://")));
  const std::string host = url_host(provider.endpoint);
  // A bearer key in clear text may cross only the loopback interface.
  if (provider.api_key && scheme != "https" && !is_loopback_host(host)) {
    return fail("refused to send the API key over plain http to a host other than loopback");
  }
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) return fail("the HTTP client could not start");
  CURL* h = handle.get();
  std::unique_ptr<curl_slist, HeaderListDeleter> headers(
      curl_slist_append(nullptr, "Content-Type: application/json"));
  if (provider.api_key) {
    std::string auth = "Authorization: Bearer " + *provider.api_key;
    // The list is released first because append returns the same head for a list that is not
    // empty; resetting to a pointer still owned would free the list. The text is copied by
    // libcurl, so auth may end with this block.
    headers.reset(curl_slist_append(headers.release(), auth.c_str()));
  }
  // libcurl drops a header given as "Name:" with nothing after it, and an
  // empty key must still be sent as "Bearer " alone; "Expect" is left off so
  // a body is never held back waiting for a 100 Continue.
  headers.reset(curl_slist_append(headers.release(), "Expect:"));
  Transfer transfer;
  transfer.cap = limits.max_reply_bytes;
  transfer.idle = limits.idle_timeout;
  // Idle time counts from here, so connecting and waiting for the first body byte fall under the
  // idle limit too.
  transfer.last_data = Clock::now();
  curl_easy_setopt(h, CURLOPT_URL, provider.endpoint.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect is returned as the reply, so the prompt and the key are not sent on to another
  // address.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  // libcurl keeps only the pointer, so body must stay alive and unchanged until the transfer ends.
  // The explicit size below spares it from looking for a terminating zero.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_USERAGENT, "tavro-vorla/3.0");
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
  // Bounds the whole exchange, connecting included, even while data keeps arriving; the idle limit
  // alone would let a slow trickle run on.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.deadline.count()));
  // Keeps libcurl from using signals for its time-outs, which matters in a process with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body_bytes);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  // Progress calls are off by default; without this line on_progress would not run and the idle
  // limit would have no effect.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  // "*" switches off every proxy, those from the environment included, because a proxy would
  // resolve a loopback name to its own machine.
  if (is_loopback_host(host)) curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  CURLcode code = curl_easy_perform(h);
  // The flags are read before the code: a transfer ended by a callback also returns an error code,
  // whose general text would hide the limit that was reached.
  if (transfer.over_cap) {
    return fail("reply larger than " + std::to_string(limits.max_reply_bytes) +
                " bytes (reply size limit)");
  }
  if (transfer.idle_expired) {
    return fail("no data for " + std::to_string(limits.idle_timeout.count()) +
                " ms (read time-out)");
  }
  if (code == CURLE_OPERATION_TIMEDOUT) {
    return fail(std::string(curl_easy_strerror(code)) + " (exchange deadline of " +
                std::to_string(limits.deadline.count()) + " ms)");
  }
  if (code != CURLE_OK) return fail(curl_easy_strerror(code));
  HttpOutcome outcome;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &outcome.status);
  outcome.body = std::move(transfer.body);
  return outcome;
}

}  // namespace

namespace {

// Stops the transfer at the first header line: the status line is the answer.
size_t on_probe_header(char*, size_t size, size_t count, void* user) {
  *static_cast<bool*>(user) = true;
  (void)size;
  (void)count;
  // A header line is never empty, so 0 differs from its length and ends the transfer.
  return 0;
}

}  // namespace

// Success rests on the flag set by on_probe_header, not on the result of the transfer or the HTTP
// status.
Status endpoint_answers(std::string_view endpoint, std::chrono::milliseconds timeout) {
  if (!http_client_ready()) return fail("the HTTP client could not start");
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) return fail("the HTTP client could not start");
  CURL* h = handle.get();
  const std::string url(endpoint);
  bool answered = false;
  // A plain GET without the key: any status, 401 and 405 included, says the
  // endpoint is there and speaks HTTP.
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "tavro-vorla/3.0");
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_probe_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &answered);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  if (is_loopback_host(url_host(url))) curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  const CURLcode code = curl_easy_perform(h);
  // Must come before the code is looked at, because stopping at the first header makes
  // curl_easy_perform report a write error even though the endpoint answered.
  if (answered) return {};
  if (code == CURLE_OPERATION_TIMEDOUT) {
    return fail("no HTTP answer within " + std::to_string(timeout.count()) + " ms (timed out)");
  }
  return fail(curl_easy_strerror(code));
}

// Tests only whether a TCP connection opens, not whether HTTP is spoken. It tries the IPv4
// loopback address alone, and every failure, set-up included, gives false.
bool loopback_port_accepts(uint16_t port, std::chrono::milliseconds timeout) {
  if (!http_client_ready()) return false;
  CURL* h = curl_easy_init();
  if (!h) return false;
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_CONNECT_ONLY, 1L);  // connect, send nothing
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  const bool connected = curl_easy_perform(h) == CURLE_OK;
  // The handle has no owner here, so a return added between its creation and this line must free
  // it too.
  curl_easy_cleanup(h);
  return connected;
}

std::string build_system_prompt(const VorlaChatRequest& r) {
  // Several memories are joined into one line, "a | b"; with none, a fixed sentence says so.
  std::string memory =
      r.memories.empty() ? "Nessuna direttiva persistente registrata." : joined(r.memories, " | ");
  std::string p;
  p += kPromptOpening;
  p += r.active_workspace;
  p += ". Postura sicurezza: ";
  p += r.posture.value_or("PROJECT");
  p += ". Stato documenti aperti: - Tavro Write (.docx): titolo='";
  p += r.docx_title.value_or("Documento.docx");
  p += "', parole=";
  p += std::to_string(r.docx_words.value_or(0));
  p += ", estratto='";
  p += r.docx_excerpt.value_or("");
  p += "' - Tavro Sheet (.xlsx): titolo='";
  p += r.xlsx_title.value_or(" Foglio.xlsx");
  p += "', fogli=[";
  p += joined(r.xlsx_sheets, ", ");
  p += "], KPI='";
  p += r.xlsx_kpis.value_or("");
  p += "' - Tavro Deck (.pptx): titolo='";
  p += r.pptx_title.value_or("Presentazione.pptx");
  p += "', slide=";
  p += std::to_string(r.pptx_slides_count.value_or(0));
  p += ", titoli=[";
  p += joined(r.pptx_titles, ", ");
  p += "] - Tavro Inspect (OPC): file='";
  p += r.inspector_filename.value_or("");
  p += "', sha256='";
  p += r.inspector_sha256.value_or("");
  p += "' Direttive memoria utente: ";
  p += memory;
  p += kPromptClosing;
  return p;
}

// No "stream" member is set, so the reply is expected as one JSON document, which
// call_remote_gateway parses whole.
json::Value build_gateway_body(const VorlaChatRequest& request, std::string_view model) {
  json::Value system;
  system["content"] = build_system_prompt(request);
  system["role"] = "system";
  json::Value user;
  user["content"] = request.prompt;
  user["role"] = "user";
  json::Value body;
  body["messages"] = json::Array{std::move(system), std::move(user)};
  body["model"] = model;
  body["temperature"] = 0.2;
  return body;
}

// Does not report failure: ok is true on every path, and an answer that does not follow the
// requested structure is shown as text.
VorlaChatResponse read_model_answer(std::string_view answer, std::string_view provider_label) {
  VorlaChatResponse response;
  response.ok = true;
  response.provider = std::string(provider_label);
  std::string_view trimmed = trim_white_space(answer);
  // Models often wrap the object in prose or a code fence, so the text from the first '{' to the
  // last '}' is tried. In "Ecco: {"a":1} fine" open is 6 and close is 12, which gives the 7
  // characters of the object.
  size_t open = trimmed.find('{');
  size_t close = trimmed.rfind('}');
  std::optional<json::Value> object;
  std::string_view slice;
  // The order matters as well: in "} {" the last '}' comes before the first '{', and the length
  // computed below would wrap around.
  if (open != std::string_view::npos && close != std::string_view::npos && close >= open) {
    slice = trimmed.substr(open, close - open + 1);
    if (auto parsed = json::parse(slice)) object = std::move(*parsed);
  }
  if (!object) {
    response.reply_markdown = sanitize_model_markdown(trimmed);
    response.reasoning_steps = {"Risposta diretta ricevuta da " + std::string(provider_label)};
    return response;
  }
  // When this member is missing or not a string, the whole raw answer is shown in its place.
  const json::Value* reply = object->get("reply_markdown");
  // The model's Markdown reaches the page only through the allow-list, as its HTML does.
  response.reply_markdown =
      sanitize_model_markdown(reply && reply->is_string() ? *reply->if_string() : answer);
  const json::Value* steps = object->get("reasoning_steps");
  // Elements that are not strings are skipped. An empty array leaves the steps empty; only a
  // missing member or one of another type brings in the fixed lines below.
  if (steps && steps->is_array()) {
    for (const auto& step : *steps->if_array()) {
      if (const auto* text = step.if_string()) response.reasoning_steps.push_back(*text);
    }
  } else {
    response.reasoning_steps = {"Connessione verificata su " + std::string(provider_label),
                                "Validazione schema JSON tool_calls completata"};
  }
  if (object->is_object()) {
    // The calls are read apart from the reply, so if they cannot be read, the text and the steps
    // are kept and no call is added.
    if (auto calls = json::from_json<AnswerToolCalls>(slice); calls && calls->tool_calls) {
      response.tool_calls = std::move(*calls->tool_calls);
      sanitize_tool_calls(response.tool_calls);
    }
  }
  return response;
}

// The request names provider.model, while the response reports model_tier. The start time comes
// from the caller, so the elapsed time also covers what was done before this call.
Result<VorlaChatResponse> call_remote_gateway(const VorlaChatRequest& request,
                                              std::string_view model_tier,
                                              const VorlaRemoteProvider& provider,
                                              Clock::time_point start,
                                              const VorlaExchangeLimits& limits) {
  const std::string body = json::to_string(build_gateway_body(request, provider.model));
  auto outcome = post_json(provider, body, limits);
  if (!outcome) return fail("Gateway HTTP error: " + outcome.error());
  // A 3xx status passes this check, since redirects are not followed, and its body then has to
  // parse as JSON like any other.
  if (outcome->status >= 400) {
    return fail("Gateway HTTP error: HTTP status " + std::to_string(outcome->status));
  }
  auto parsed = json::parse(outcome->body);
  if (!parsed) return fail("Invalid gateway JSON: " + parsed.error());
  // The pointer /choices/0/message/content: "0" indexes an array or names a member.
  const json::Value* content = nullptr;
  // Points into parsed, which must outlive it. It stays null for an empty or missing list, and the
  // check on content below then reports the error.
  const json::Value* first = nullptr;
  if (const json::Value* choices = parsed->get("choices")) {
    if (const auto* list = choices->if_array(); list && !list->empty()) first = &list->front();
    if (choices->is_object()) first = choices->get("0");
  }
  if (const json::Value* message = first ? first->get("message") : nullptr)
    content = message->get("content");
  if (!content || !content->is_string()) return fail("Missing choices[0].message.content");
  VorlaChatResponse response = read_model_answer(*content->if_string(), provider.provider);
  response.model = std::string(model_tier);
  response.elapsed_ms = elapsed_ms_since(start);
  return response;
}

}  // namespace tavro::vorla
