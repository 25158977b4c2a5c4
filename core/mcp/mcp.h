// The tool-protocol server: JSON-RPC 2.0 on standard input and output under
// the Model Context Protocol, with ten tools that inspect, read, author,
// sanitise, convert and export document files on the local disk.
//
// - Transport: one message per line, or behind a "Content-Length: " header
//   block, decided afresh for each message; the reply goes out in the framing
//   of its request, parse errors always as one line.
// - Dispatch: initialize, ping, tools/list, tools/call and the empty resource
//   and prompt listings; notifications get no reply. No state between
//   messages.
// - Tools: each call loads what it needs from disk through the format
//   modules, writes what it writes (to a temporary file renamed into place)
//   and forgets everything. A tool's failure is a tool result with isError.
//
// It does not start the document service and shares nothing with it; the
// programs call run_tavro_mcp_stdio_server.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/document/model.h"
#include "core/util/json.h"
#include "core/util/result.h"
#include "core/workbook/model.h"
#include "core/deck/model.h"

namespace tavro::mcp {

// --- Limits ------------------------------------------------------------------------

// The largest message read: a line longer than this, or a Content-Length
// above it, is refused with a parse error naming the limit; neither is ever
// held in memory whole. An announced length above it is answered at once and
// its body is not read: what follows is read as lines.
inline constexpr uint64_t kMaxMessageBytes = uint64_t{64} << 20;

// The largest reply written, below the 10 MiB a message may have in the
// official SDK's client: a tool result that would pass it is cut to fit (a
// sheet listing keeps its first whole rows and says so) or, when it cannot
// be cut, answered with an error naming this limit; the session goes on.
inline constexpr size_t kMaxReplyBytes = size_t{8} << 20;

// The environment variable that names the folder every path a tool reads or
// writes must stay in (links included), and that relative paths resolve
// against; unset or empty, paths are used as given, relative to the working
// folder.
inline constexpr std::string_view kRootVariable = "TAVRO_MCP_ROOT";

// --- Identity ------------------------------------------------------------------------

inline constexpr std::string_view kServerName = "tavro-mcp";
inline constexpr std::string_view kServerVersion = "3.0.0";
inline constexpr std::string_view kServerTitle =
    "Tavro by Quenmar - document tools for agents (DOCX, XLSX, PPTX, ODF, PDF)";
inline constexpr std::string_view kDefaultProtocolVersion = "2024-11-05";

// --- Options -------------------------------------------------------------------------

struct McpOptions {
  // When set, the canonical folder that every tool path must resolve into.
  std::optional<std::filesystem::path> root;
};

// The options of this process's environment (kRootVariable). The root is
// canonicalised here; a root that does not exist is an error.
Result<McpOptions> mcp_options_from_env();

// --- Transport -----------------------------------------------------------------------

// The byte streams the loop runs on. `read` fills up to `capacity` bytes and
// returns the count, 0 at the end of input; `write` and `flush` report the
// output's errors.
struct McpStreams {
  std::function<Result<size_t>(char* buffer, size_t capacity)> read;
  std::function<Status(std::string_view bytes)> write;
  std::function<Status()> flush;
};

// Serves messages until the input ends (success) or a reply cannot be
// written (the output error's text).
Status run_mcp_stream(const McpStreams& streams, const McpOptions& options = {});

// The loop on the process's standard input and output. Standard output is
// kept for replies alone: for the whole run the process's own standard output
// points at standard error, so nothing else reaches the protocol stream.
Status run_tavro_mcp_stdio_server();

// --- Dispatch ------------------------------------------------------------------------

// The reply to one parsed request, or nothing for a notification. What is
// no JSON-RPC 2.0 request (no object, a batch, `jsonrpc` other than "2.0",
// no string `method`) gets an Invalid Request error, a notification included.
std::optional<json::Value> handle_mcp_jsonrpc_value(const json::Value& request,
                                                    const McpOptions& options = {});
// The same reply as the compact text the transport writes, with the id
// exactly as `text` (the message `request` was read from) wrote it.
std::optional<std::string> handle_mcp_jsonrpc_text(std::string_view text,
                                                   const json::Value& request,
                                                   const McpOptions& options = {});

// The ten tool descriptors, in catalogue order.
json::Value list_mcp_tools();

// Runs one tool: its result object (with `ok` true) or its error text.
Result<json::Value> execute_mcp_tool(std::string_view name, const json::Value& arguments,
                                     const McpOptions& options = {});

// --- Document files on disk ------------------------------------------------------------

// Loaders: by the file name's ending the OpenDocument reader, else the OOXML
// one. Errors: "Failed reading {path}: {cause}" or the reader's text.
Result<document::DocxDocument> read_write_doc_from_disk(std::string_view path,
                                                        const McpOptions& options = {});
// Every formula recalculated.
Result<workbook::XlsxWorkbook> read_sheet_wb_from_disk(std::string_view path,
                                                       const McpOptions& options = {});
Result<deck::PptxPresentation> read_deck_pres_from_disk(std::string_view path,
                                                        const McpOptions& options = {});

document::DocxExportPayload docx_doc_to_export_payload(const document::DocxDocument& document);

// Creates the missing parent folders, then replaces the file whole through a
// temporary file beside it, so a failed write leaves the old file as it was.
// Errors: "Failed creating parent directory {parent}: {cause}" and
// "Failed writing {path}: {cause}".
Status write_bytes_creating_parents(std::string_view path, std::string_view bytes,
                                    const McpOptions& options = {});

// The whole file; "Failed reading {path}: {cause}".
Result<std::string> read_bytes_from_disk(std::string_view path, const McpOptions& options = {});

}  // namespace tavro::mcp
