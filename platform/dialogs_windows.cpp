// The Windows dialogs: the common open and save dialogs and the shell's
// folder picker, modal and without an owner window, shown on the calling
// thread.
#include "platform/dialogs.h"

#include <windows.h>
#include <commdlg.h>
#include <objbase.h>
#include <shobjidl.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>

namespace tavro::platform {

namespace {

std::wstring wide(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end())).wstring();
}

// "label\0*.a;*.b\0...\0\0", the form the common dialogs take.
std::wstring filter_text(const std::vector<FileFilter>& filters) {
  std::wstring out;
  for (const auto& filter : filters) {
    out += wide(filter.label);
    out.push_back(L'\0');
    for (size_t i = 0; i < filter.extensions.size(); ++i) {
      if (i > 0) out += L';';
      out += L"*." + wide(filter.extensions[i]);
    }
    out.push_back(L'\0');
  }
  out.push_back(L'\0');
  return out;
}

std::string hresult_text(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

// Releases a COM interface when the scope ends.
template <class T>
struct Released {
  T* p = nullptr;
  ~Released() {
    if (p) p->Release();
  }
};

// The shell's item dialog in folder mode: the chosen folder as a file-system
// path. COM is started on this thread for the dialog's life (the dialog wants
// a single-threaded apartment; a thread already in another apartment keeps
// it).
Result<DialogAnswer> pick_folder(const FileDialogRequest& request) {
  const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  if (FAILED(init) && init != RPC_E_CHANGED_MODE) {
    return fail("Native dialog unavailable: COM cannot start (" + hresult_text(init) + ")");
  }
  struct Apartment {
    bool entered;
    ~Apartment() {
      if (entered) CoUninitialize();
    }
  } apartment{SUCCEEDED(init)};

  Released<IFileOpenDialog> dialog;
  HRESULT hr = CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&dialog.p));
  if (FAILED(hr))
    return fail("Native dialog unavailable: the folder dialog cannot be created (" +
                hresult_text(hr) + ")");
  FILEOPENDIALOGOPTIONS options = 0;
  if (SUCCEEDED(dialog.p->GetOptions(&options))) {
    dialog.p->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST |
                         FOS_NOCHANGEDIR);
  }
  if (!request.title.empty()) dialog.p->SetTitle(wide(request.title).c_str());
  hr = dialog.p->Show(nullptr);
  if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return DialogAnswer{};
  if (FAILED(hr))
    return fail("Native dialog unavailable: the folder dialog failed (" + hresult_text(hr) + ")");
  Released<IShellItem> item;
  hr = dialog.p->GetResult(&item.p);
  if (FAILED(hr))
    return fail("Native dialog unavailable: the folder dialog gave no folder (" + hresult_text(hr) +
                ")");
  PWSTR chosen = nullptr;
  hr = item.p->GetDisplayName(SIGDN_FILESYSPATH, &chosen);
  if (FAILED(hr) || !chosen) {
    return fail("Native dialog unavailable: the chosen folder has no file-system path (" +
                hresult_text(hr) + ")");
  }
  std::filesystem::path path(chosen);
  CoTaskMemFree(chosen);
  return DialogAnswer{std::move(path)};
}

}  // namespace

void use_host_dialog_loop() {}

Result<DialogAnswer> run_native_file_dialog(const FileDialogRequest& request) {
  if (request.kind == FileDialogKind::kFolder) return pick_folder(request);
  const bool save = request.kind == FileDialogKind::kSave;
  const std::wstring title = wide(request.title);
  const std::wstring filters = filter_text(request.filters);
  std::wstring buffer(32768, L'\0');
  if (save) {
    const std::wstring name = wide(request.file_name);
    buffer.replace(0, std::min(name.size(), buffer.size() - 1), name.substr(0, buffer.size() - 1));
  }
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = nullptr;
  ofn.lpstrFilter = filters.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = buffer.data();
  ofn.nMaxFile = static_cast<DWORD>(buffer.size());
  ofn.lpstrTitle = title.c_str();
  ofn.Flags =
      OFN_EXPLORER | OFN_NOCHANGEDIR |
      (save ? OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST : OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST);
  const BOOL chosen = save ? GetSaveFileNameW(&ofn) : GetOpenFileNameW(&ofn);
  if (!chosen) {
    const DWORD error = CommDlgExtendedError();
    if (error == 0) return DialogAnswer{};
    return fail("Native dialog unavailable: common dialog error " + std::to_string(error));
  }
  buffer.resize(wcslen(buffer.c_str()));
  return DialogAnswer{std::filesystem::path(buffer)};
}

Result<MessageAnswer> run_native_message_dialog(const MessageDialogRequest& request) {
  UINT type = MB_TASKMODAL;
  type |= request.second_is_default && request.buttons != MessageButtons::kOk ? MB_DEFBUTTON2
                                                                              : MB_DEFBUTTON1;
  switch (request.level) {
    case MessageLevel::kInfo: type |= MB_ICONINFORMATION; break;
    case MessageLevel::kWarning: type |= MB_ICONWARNING; break;
    case MessageLevel::kError: type |= MB_ICONERROR; break;
  }
  switch (request.buttons) {
    case MessageButtons::kOk: type |= MB_OK; break;
    case MessageButtons::kOkCancel: type |= MB_OKCANCEL; break;
    case MessageButtons::kYesNo: type |= MB_YESNO; break;
  }
  const std::wstring title = wide(request.title);
  const std::wstring text = wide(request.text);
  switch (MessageBoxW(nullptr, text.c_str(), title.c_str(), type)) {
    case 0:
      return fail("Native dialog unavailable: message box error " + std::to_string(GetLastError()));
    case IDOK: return MessageAnswer::kOk;
    case IDYES: return MessageAnswer::kYes;
    case IDNO: return MessageAnswer::kNo;
    default: return MessageAnswer::kCancel;
  }
}

}  // namespace tavro::platform
