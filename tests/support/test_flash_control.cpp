// A stand-in for the Flash control, for the Windows playback tests: an in-process COM server that
// ATL hosts under the Flash ProgID and that answers the automation names the Xtra calls.
//
// The test drives it through twhost's process environment (the control lives in that process):
//   TW_TEST_FLASH_VERSION   major version that "FlashVersion" reports (10 when unset)
//   TW_TEST_FLASH_MISSING   when set, no control can be made, as if none were installed
//   TW_TEST_FLASH_ENDED     a count the test raises to end the playback in progress: a movie
//                           plays from its "Movie" put until the count moves on
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <ole2.h>
#include <oleauto.h>

#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

// {966CDFFB-69B9-4195-BCBF-3C95AFE0E2C2}, ours alone.
const CLSID kControlId = {0x966cdffb, 0x69b9, 0x4195, {0xbc, 0xbf, 0x3c, 0x95, 0xaf, 0xe0, 0xe2, 0xc2}};
const char kControlIdText[] = "{966CDFFB-69B9-4195-BCBF-3C95AFE0E2C2}";
const char kProgId[] = "ShockwaveFlash.ShockwaveFlash.4";

HMODULE gModule = nullptr;
LONG gLiveObjects = 0;
LONG gLocks = 0;

enum Member : DISPID { kFlashVersion = 1, kMovie, kLoop, kPlaying };

const struct {
  const wchar_t* name;
  DISPID id;
} kMembers[] = {{L"FlashVersion", kFlashVersion}, {L"Movie", kMovie}, {L"Loop", kLoop}, {L"Playing", kPlaying}};

std::string Setting(const char* name) {
  char value[64];
  DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
  return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
}

long EndedCount() { return std::atol(Setting("TW_TEST_FLASH_ENDED").c_str()); }

// A property put carries its value as the one named argument DISPID_PROPERTYPUT.
HRESULT PutValue(DISPPARAMS* parameters, VARTYPE type, VARIANT** value) {
  if (parameters == nullptr || parameters->cArgs != 1 || parameters->cNamedArgs != 1 ||
      parameters->rgdispidNamedArgs == nullptr || parameters->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
    return DISP_E_BADPARAMCOUNT;
  if (parameters->rgvarg[0].vt != type) return DISP_E_TYPEMISMATCH;
  *value = &parameters->rgvarg[0];
  return S_OK;
}

// A full path: a drive letter, a colon and a backslash, then a file that exists.
bool NamesExistingFile(const wchar_t* path) {
  if (path == nullptr || std::wcslen(path) < 4 || path[1] != L':' || path[2] != L'\\') return false;
  DWORD attributes = GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool NoArguments(const DISPPARAMS* parameters) {
  return parameters == nullptr || (parameters->cArgs == 0 && parameters->cNamedArgs == 0);
}

class TestFlashControl final : public IOleObject, public IDispatch {
 public:
  TestFlashControl() { InterlockedIncrement(&gLiveObjects); }

  // IUnknown (one for both interfaces).
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_IOleObject)) *out = static_cast<IOleObject*>(this);
    else if (IsEqualIID(id, IID_IDispatch)) *out = static_cast<IDispatch*>(this);
    else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&mReferences)); }
  ULONG STDMETHODCALLTYPE Release() override {
    LONG left = InterlockedDecrement(&mReferences);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  // IOleObject: what a host needs to site and in-place activate a control that draws nothing.
  HRESULT STDMETHODCALLTYPE SetClientSite(IOleClientSite* site) override {
    if (site != nullptr) site->AddRef();
    if (mSite != nullptr) mSite->Release();
    mSite = site;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetClientSite(IOleClientSite** site) override {
    if (site == nullptr) return E_POINTER;
    *site = mSite;
    if (mSite != nullptr) mSite->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetHostNames(LPCOLESTR, LPCOLESTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Close(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetMoniker(DWORD, IMoniker*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE InitFromData(IDataObject*, BOOL, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetClipboardData(DWORD, IDataObject**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DoVerb(LONG, LPMSG, IOleClientSite*, LONG, HWND, LPCRECT) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE EnumVerbs(IEnumOLEVERB**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Update() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE IsUpToDate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetUserClassID(CLSID* id) override {
    if (id == nullptr) return E_POINTER;
    *id = kControlId;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetUserType(DWORD, LPOLESTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetExtent(DWORD, SIZEL*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetExtent(DWORD, SIZEL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Advise(IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMiscStatus(DWORD, DWORD* status) override {
    if (status == nullptr) return E_POINTER;
    *status = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetColorScheme(LOGPALETTE*) override { return E_NOTIMPL; }

  // IDispatch: the four names, by identifier; no type information.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (names == nullptr || ids == nullptr || count == 0) return E_INVALIDARG;
    HRESULT result = S_OK;
    for (UINT i = 0; i < count; ++i) {
      ids[i] = DISPID_UNKNOWN;
      // Only the member name itself (i == 0) can be one of ours; the rest name arguments.
      if (i == 0) {
        for (const auto& m : kMembers) {
          if (_wcsicmp(names[0], m.name) == 0) ids[0] = m.id;
        }
      }
      if (ids[i] == DISPID_UNKNOWN) result = DISP_E_UNKNOWNNAME;
    }
    return result;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* parameters, VARIANT* result,
                                   EXCEPINFO*, UINT*) override {
    VARIANT* value = nullptr;
    HRESULT status;
    switch (member) {
      case kFlashVersion: {
        if (!(flags & DISPATCH_METHOD) || !NoArguments(parameters)) return DISP_E_MEMBERNOTFOUND;
        if (result == nullptr) return S_OK;
        std::string set = Setting("TW_TEST_FLASH_VERSION");
        long major = set.empty() ? 10 : std::atol(set.c_str());
        VariantInit(result);
        result->vt = VT_I4;
        // The major version in bits 16 to 23, a minor one below it as the real thing has.
        result->lVal = static_cast<LONG>((major & 0xFF) << 16 | 0x0020);
        return S_OK;
      }
      case kMovie:
        if (flags != DISPATCH_PROPERTYPUT) return DISP_E_MEMBERNOTFOUND;
        if (FAILED(status = PutValue(parameters, VT_BSTR, &value))) return status;
        // A movie is named by the full path of a file that exists; anything else is a fault of
        // the caller that a real player would show only as a blank stage.
        if (!NamesExistingFile(value->bstrVal)) return E_INVALIDARG;
        mMovie = value->bstrVal;
        mEndedAtStart = EndedCount();
        return S_OK;
      case kLoop:
        if (flags != DISPATCH_PROPERTYPUT) return DISP_E_MEMBERNOTFOUND;
        if (FAILED(status = PutValue(parameters, VT_BOOL, &value))) return status;
        mLoop = value->boolVal != 0;
        return S_OK;
      case kPlaying:
        if (!(flags & DISPATCH_PROPERTYGET) || !NoArguments(parameters)) return DISP_E_MEMBERNOTFOUND;
        if (result == nullptr) return E_POINTER;
        VariantInit(result);
        result->vt = VT_BOOL;
        result->boolVal = !mMovie.empty() && EndedCount() == mEndedAtStart ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
  }

 private:
  ~TestFlashControl() {
    if (mSite != nullptr) mSite->Release();
    InterlockedDecrement(&gLiveObjects);
  }

  LONG mReferences = 1;
  IOleClientSite* mSite = nullptr;
  std::wstring mMovie;
  bool mLoop = false;
  long mEndedAtStart = 0;
};

class ControlFactory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_IClassFactory)) {
      *out = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The factory is a static object: its count does not decide its life.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID id, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    if (!Setting("TW_TEST_FLASH_MISSING").empty()) return REGDB_E_CLASSNOTREG;
    TestFlashControl* control = new TestFlashControl;
    HRESULT result = control->QueryInterface(id, out);
    control->Release();
    return result;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock) InterlockedIncrement(&gLocks);
    else InterlockedDecrement(&gLocks);
    return S_OK;
  }
};

ControlFactory gFactory;

bool SetKeyValue(const std::string& key, const char* name, const std::string& value) {
  HKEY handle;
  if (RegCreateKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr) !=
      ERROR_SUCCESS)
    return false;
  LONG status = RegSetValueExA(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                               static_cast<DWORD>(value.size() + 1));
  RegCloseKey(handle);
  return status == ERROR_SUCCESS;
}

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) gModule = module;
  return TRUE;
}

HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID id, REFIID interfaceId, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (!IsEqualCLSID(id, kControlId)) return CLASS_E_CLASSNOTAVAILABLE;
  return gFactory.QueryInterface(interfaceId, out);
}

HRESULT STDAPICALLTYPE DllCanUnloadNow() { return gLiveObjects == 0 && gLocks == 0 ? S_OK : S_FALSE; }

// Registers the control as an apartment-threaded in-process server under its class identifier and
// the Flash ProgID, at the path this DLL was loaded from.
HRESULT STDAPICALLTYPE DllRegisterServer() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(gModule, path, sizeof path);
  if (n == 0 || n >= sizeof path) return E_FAIL;
  std::string clsidKey = std::string("CLSID\\") + kControlIdText;
  bool ok = SetKeyValue(clsidKey, nullptr, "TwXtra test Flash control") &&
            SetKeyValue(clsidKey + "\\InprocServer32", nullptr, std::string(path, n)) &&
            SetKeyValue(clsidKey + "\\InprocServer32", "ThreadingModel", "Apartment") &&
            SetKeyValue(clsidKey + "\\ProgID", nullptr, kProgId) &&
            SetKeyValue(std::string(kProgId) + "\\CLSID", nullptr, kControlIdText);
  return ok ? S_OK : E_FAIL;
}

HRESULT STDAPICALLTYPE DllUnregisterServer() {
  RegDeleteTreeA(HKEY_CLASSES_ROOT, (std::string("CLSID\\") + kControlIdText).c_str());
  RegDeleteTreeA(HKEY_CLASSES_ROOT, kProgId);
  return S_OK;
}

}  // extern "C"
