// The OS layer: environment, known per-user folders, the program's own path,
// canonical paths and whole-file reads and writes. Nothing above this header
// tests for the platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/result.h"

namespace tavro::platform {

// The variable's value, or nullopt when it is not set.
std::optional<std::string> env(std::string_view name);

// The program's arguments as UTF-8, program name first. On Windows they are
// read from the wide command line: the narrow `argv` that main receives is in
// the ANSI code page and loses every character outside it.
std::vector<std::string> command_line_arguments(int argc, char** argv);

// fopen for a path: the wide _wfopen on Windows, so that any file name opens.
std::FILE* open_file_stream(const std::filesystem::path& path, const char* mode);

// The per-user data folder that the system convention names for this OS when
// the Windows variables LOCALAPPDATA and APPDATA are absent: on Linux the XDG
// data home ($XDG_DATA_HOME, else $HOME/.local/share); nullopt where the OS
// has no such convention.
std::optional<std::filesystem::path> user_data_home();

// The running program's own file, when the OS can tell.
std::optional<std::filesystem::path> executable_path();

// Whether a graphical display is there to show windows and dialogs on (on
// Linux: DISPLAY or WAYLAND_DISPLAY is set).
bool has_display();

// Canonical absolute form of an existing path as UTF-8 text, without the
// Windows extended-length prefix; nullopt when it cannot be canonicalised.
std::optional<std::string> canonical_path_text(const std::filesystem::path& path);

// The longest path, and the longest name in it, that the OS takes, in the
// units of a path's native text (bytes; UTF-16 units on Windows).
struct PathLimits {
  size_t path = 0;
  size_t name = 0;
};
PathLimits path_limits();

// Whether the OS's file names ignore letter case (Windows), so that two
// paths differing only in case name one file; on Linux they name two.
bool file_names_ignore_case();

// Whether a listening socket may take SO_REUSEADDR: on POSIX it only lets a
// restart bind past connections in TIME_WAIT; on Windows it would let a
// second listener share the port, so there it stays off.
bool listener_may_reuse_address();

// The description of a failed socket call, given the system's error code and
// its own text for it. The common failures of binding and connecting read as
// on POSIX systems everywhere ("Address already in use"): Windows words them
// at length, and Wine has no text for them at all.
std::string socket_error_text(int code, std::string_view system_text);

// A hint that the buffer of `size` bytes at `data` is large and filled once
// (a request body, a reply): where the system can, it backs it with large
// pages, so filling it costs far fewer page faults. Does nothing otherwise.
void advise_large_buffer(void* data, size_t size);
// The opposite hint, for a buffer filled in parts with unwritten room left
// between them: small pages, so that the room stays untouched memory.
void advise_small_pages(void* data, size_t size);
// Gives the pages inside the `size` bytes at `data` back to the system: what
// they held is lost, and they are new memory when next written.
void release_pages(void* data, size_t size);

// The same for the whole heap, for programs that build large documents out of
// many small allocations (cell stores, parsed slices). The C library takes the
// setting only at start, so where the system offers large pages on request and
// the setting is not yet in force, the program is started anew in place with
// it in its environment (same process, arguments and other variables). Returns
// when nothing is to be done, when TAVRO_HEAP_LARGE_PAGES is "0", or when the
// new start fails. Call it first thing in main, before any thread exists.
void prefer_large_heap_pages(char** argv);

// Lets the allocator keep up to `bytes` of freed memory for the next large
// request instead of handing it back to the system at once, and serve blocks
// of up to some tens of MB from that kept memory: on some systems the first
// touch of fresh memory costs more than filling it. Does nothing where the
// allocator offers no such setting.
void keep_freed_memory(size_t bytes);
// Hands the freed memory kept by keep_freed_memory back to the system.
void release_freed_memory();

// Whole-file read; the error is the OS's description of the failure.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// Who may reach a file or folder that the system makes. kDefault: what the
// OS gives a new one (on POSIX 0666 or 0777 narrowed by the umask). kPrivate:
// the current user alone (POSIX 0600 and 0700); on Windows a new file or
// folder takes the access list of the folder it is made in, and the per-user
// data folder under LOCALAPPDATA is the user's alone already.
enum class FileAccess : uint8_t { kDefault, kPrivate };

// Writes the bytes to a temporary file beside `path` and renames it over
// `path`, so a failed write leaves the previous file as it was. The temporary
// file is named ".tavro-save-{process id}.{32 random hex digits}-{file name}",
// a name nobody can foresee (the process id tells a leftover of a process
// that was killed mid-write from a write in progress), and is made
// exclusively and never through a link (O_CREAT | O_EXCL | O_NOFOLLOW;
// CREATE_NEW on Windows): whatever another account planted beside the file
// makes the save fail, never write elsewhere. It has the permissions of the
// file it replaces (POSIX mode bits; on Windows its access list), else those
// of `access`. Only a regular file (or a link, which the rename replaces) is
// replaced: a folder gives the OS's "Is a directory", and a FIFO, a device or
// a socket an error of kind kInvalidInput naming what it is, before anything
// is written. Other errors are the OS's description of the failure. Within
// this process, replacements and whole-file reads of one path take turns, so
// each read and each result is wholly one version.
Status replace_file_contents(const std::filesystem::path& path, std::string_view bytes,
                             FileAccess access = FileAccess::kDefault);
// The same through a temporary file of the caller's naming (tests plant
// links and files at it): something already there is an error of kind
// kExists, and nothing is written.
Status replace_file_via(const std::filesystem::path& path, const std::filesystem::path& temporary,
                        std::string_view bytes, FileAccess access = FileAccess::kDefault);

// Whether a file name is one of the temporary names above (a leftover of an
// interrupted write), which listings pass over.
bool is_temporary_file_name(std::string_view name);

// Removes, directly in `dir`, the temporary files of replace_file_contents
// whose process no longer runs (the numbered and random forms; those of the
// older form without a process id once they are more than an hour old); with
// `for_file`, only those of that file name. Nothing else is looked at, and
// only regular files are removed. A temporary file of this process's own id
// counts as a leftover of an earlier run with that id, so call it only where
// no write of this process can be under way in `dir`. The names removed.
std::vector<std::string> remove_stale_temporary_files(const std::filesystem::path& dir,
                                                      std::string_view for_file = {});

// Creates one folder (the parent must exist); false when a folder is there
// already. The error is the OS's description.
Result<bool> make_directory(const std::filesystem::path& dir, FileAccess access);
// The folder and every missing folder above it, each made with `access`;
// folders that exist are left as they are.
Status make_directories(const std::filesystem::path& dir, FileAccess access);

// The permission bits of a folder or file that other users may reach (any
// group or other bit set); nullopt when they may not, when it cannot be
// looked at, or where the OS keeps access in lists (Windows).
std::optional<uint32_t> access_of_others(const std::filesystem::path& path);

// Whether a process of that id runs now (see system.h for this process's own).
bool process_is_running(uint64_t pid);

// Creates `path` with the bytes, readable and writable by the current user
// alone (POSIX mode 0600; on Windows an access list granting the current user
// full control and inheriting nothing). Never replaces anything: when the
// path exists the error is of kind kExists with the text `kAlreadyExistsText`.
// A failed write removes the new file again.
inline constexpr std::string_view kAlreadyExistsText = "file exists";
Status create_private_file(const std::filesystem::path& path, std::string_view bytes);

// Takes away every access of other users from an existing file that the
// current user owns; `true` when something had to be taken away. Where the OS
// has no such bits this does nothing and answers false.
Result<bool> restrict_to_owner(const std::filesystem::path& path);

// Secrets kept in a settings file for the current user. Where the system
// offers protection bound to the user's logon (Windows: DPAPI),
// protect_user_secret gives kProtectedSecretPrefix followed by the Base64 of
// the protected bytes, text that fits a JSON string; elsewhere it gives the
// secret unchanged, and the file holding it must be readable by the user
// alone (create_private_file). unprotect_user_secret takes either form back;
// text without the prefix is returned as it is.
inline constexpr std::string_view kProtectedSecretPrefix = "dpapi:";
Result<std::string> protect_user_secret(std::string_view secret);
Result<std::string> unprotect_user_secret(std::string_view stored);

// For a program of the graphical subsystem, which gets no console of its own
// (the Windows desktop program and installer): when it was started from a
// console, the standard streams that lead nowhere are connected to that
// console, so that its messages show there; streams that lead to a file or a
// pipe stay as they are. Nothing to do where every program keeps its parent's
// streams. Call it first thing in main.
void use_parent_console();

// --- Standard streams of a protocol server ------------------------------------------

// Keeps the process's standard output for write_reserved_output alone: from
// this call on, whatever else the process writes to standard output lands on
// standard error, and a reader that has gone away makes writes fail instead
// of ending the process. Standard input and the kept output are binary.
Status reserve_standard_output();

// Up to `capacity` bytes of standard input as they arrive; 0 at its end.
Result<size_t> read_standard_input(char* buffer, size_t capacity);

// All the bytes to the kept standard output, unbuffered.
Status write_reserved_output(std::string_view bytes);

// --- Being asked to end -------------------------------------------------------------

// From this call on, the first request from the user or the system to end the
// process (POSIX: SIGINT or SIGTERM; Windows: Ctrl+C, Ctrl+Break or the
// console's close) calls `stop` once, on a thread of its own, instead of
// ending the process; a second one ends it as usual. unwatch_stop_requests
// gives the requests back their usual effect and waits for a `stop` that is
// running. Call them from one thread, one watch at a time.
void watch_stop_requests(std::function<void()> stop);
void unwatch_stop_requests();

// Runs `body` on a new thread with a stack of `stack_bytes` and waits for it
// to end. The error is the OS's reason when the thread cannot be created.
Status run_thread_with_stack(size_t stack_bytes, std::function<void()> body);

}  // namespace tavro::platform
