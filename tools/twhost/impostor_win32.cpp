// twimpostor: another program's window for twhost's Windows desktop. It makes one top-level window
// whose module handle is the address it is given (the host's own, as two programs built without
// relocation share one), prints the window's handle, and lives until the host process ends.
//   twimpostor HOST-PROCESS-ID MODULE-ADDRESS      (both in hexadecimal)
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: twimpostor HOST-PROCESS-ID MODULE-ADDRESS\n");
    return 2;
  }
  DWORD hostId = static_cast<DWORD>(std::strtoul(argv[1], nullptr, 16));
  auto module = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(std::strtoull(argv[2], nullptr, 16)));
  HANDLE host = OpenProcess(SYNCHRONIZE, FALSE, hostId);
  if (host == nullptr) return 1;
  HWND window = CreateWindowExA(0, "STATIC", "An impostor program", WS_OVERLAPPEDWINDOW, 700, 400, 300, 300, nullptr,
                                nullptr, module, nullptr);
  if (window == nullptr) return 1;
  std::printf("%llx\n", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(window)));
  std::fflush(stdout);
  // Handles what the host's calls on the window send it, until the host is gone.
  while (MsgWaitForMultipleObjects(1, &host, FALSE, INFINITE, QS_ALLINPUT) != WAIT_OBJECT_0) {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
  }
  return 0;
}
