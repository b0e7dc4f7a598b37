// XtraInstance: creation, destruction, Lingo arguments and results, and running Lingo text.
#include "xtra/xtra_instance.h"

#include <cstdint>
#include <cstring>
#include <memory>

#include "core/thread_preparation.h"
#include "display/flash_player.h"
#include "xtra/entry_guard.h"
#include "xtra/hiscore_handlers.h"
#include "xtra/instance_display_host.h"
#include "xtra/interface_records.h"

namespace tw {
namespace {

constexpr int kArgumentBufferSize = 1024;

template <class Service>
Service* Acquire(host::Callback* callback, const host::Guid& id) {
  if (callback == nullptr) return nullptr;
  void* service = nullptr;
  if (callback->QueryInterface(&id, &service) != host::kOk) return nullptr;
  return static_cast<Service*>(service);
}

template <class Service>
void ReleaseService(Service** service) {
  if (*service != nullptr) (*service)->Release();
  *service = nullptr;
}

}  // namespace

host::HResult TW_HOSTCALL XtraInstance::Create(void* record) {
  XtraInstance* self = static_cast<XtraInstance*>(record);
  host::ObjectHeader header = self->mHeader;
  std::memset(static_cast<void*>(self), 0, sizeof *self);
  self->mHeader = header;
  self->mSwfStatus = -2;
  // The host calls its instances on the thread that makes them: ready that thread for an
  // out-of-memory (the module's load readied the thread that loaded it).
  PrepareThisThreadForLowMemory();
  // Should the rest end in an exception, the instance lacks what was not made yet, as when the
  // host has not got a service.
  return Guarded("create", host::kOk, [self] {
    self->MakeParts();
    return host::kOk;
  });
}

void XtraInstance::MakeParts() {
  XtraInstance* self = this;

  self->mDirectDraw = platform::DirectDisplay::Create();

  host::Callback* callback = self->mHeader.mCallback;
  self->mValues = Acquire<host::Values>(callback, host::kValuesId);
  self->mPlayer = Acquire<host::Player>(callback, host::kPlayerId);
  self->mUtilities = Acquire<host::Utilities>(callback, host::kUtilitiesId);
  self->mNotifications = Acquire<host::Notifications>(callback, host::kNotificationsId);
  self->mLists = Acquire<host::Lists>(callback, host::kListsId);

  if (self->mUtilities != nullptr) {
    void* application = nullptr;
    void* stage = nullptr;
    self->mUtilities->GetAppAndStage(&application, &stage);
    self->mStageModule = platform::WindowModule(stage);
  }

  if (self->mNotifications != nullptr) {
    host::NotificationClient* client = nullptr;
    if (MakeNotificationClient(&self->mHeader, &client) == host::kOk) {
      // The local reference goes however the registration ends.
      std::unique_ptr<host::NotificationClient, void (*)(host::NotificationClient*)> held(
          client, [](host::NotificationClient* c) { c->Release(); });
      self->mNotifications->RegisterClient(client, &host::kTickNotificationId, 100, self);
    }
  }
}

void TW_HOSTCALL XtraInstance::Destroy(void* record) {
  XtraInstance* self = static_cast<XtraInstance*>(record);
  Guarded("destroy", 0, [self] {
    self->DestroyParts();
    return 0;
  });
}

void XtraInstance::DestroyParts() {
  XtraInstance* self = this;
  // Also a mode still applied after fullscreen was given up (the tick that would have restored
  // it never came): the player's desktop must not stay at the game's size.
  if ((self->mFullscreenWanted || self->mDisplayModeApplied) && self->mDirectDraw != nullptr) {
    self->mDirectDraw->SetNormal();
    self->mDirectDraw->RestoreMode();
  }
  delete self->mDirectDraw;
  self->mDirectDraw = nullptr;
  InstanceDisplayHost display(self);
  DestroyFlashPlayer(&display);
  DestroyHiscores(self);
  ReleaseService(&self->mValues);
  ReleaseService(&self->mPlayer);
  ReleaseService(&self->mUtilities);
  ReleaseService(&self->mLists);
  if (self->mNotifications != nullptr) {
    host::NotificationClient* client = nullptr;
    MakeNotificationClient(&self->mHeader, &client);
    self->mNotifications->UnregisterClient(client, &host::kTickNotificationId, self);
    if (client != nullptr) client->Release();
    ReleaseService(&self->mNotifications);
  }
}

void XtraInstance::EvaluateLingo(const char* text) {
  if (mValues == nullptr || mPlayer == nullptr) return;
  host::Symbol doSymbol = 0;
  mValues->StringToSymbol("do", &doSymbol);
  host::Value value = {0, 0};
  mValues->StringToValue(text, &value);
  mPlayer->CallGlobalHandler(doSymbol, 1, &value, nullptr);
  mValues->ValueRelease(&value);
}

int32_t XtraInstance::IntegerArgument(const host::CallRecord* call, int index) {
  int32_t value = 0;
  if (mValues != nullptr) mValues->ValueToInteger(&call->arguments[index], &value);
  return value;
}

Str XtraInstance::StringArgument(const host::CallRecord* call, int index) {
  char buffer[kArgumentBufferSize] = "";
  if (mValues != nullptr) mValues->ValueToString(&call->arguments[index], buffer, sizeof buffer);
  buffer[sizeof buffer - 1] = '\0';
  return Str(buffer);
}

Str XtraInstance::WholeStringArgument(const host::CallRecord* call, int index) {
  int32_t length = 0;
  if (mValues != nullptr) mValues->ValueStringLength(&call->arguments[index], &length);
  if (length < 0) length = 0;
  // The conversion takes a 32-bit size, terminator included: a text of 2^31 - 1 characters
  // cannot be had whole, only cut by one. The buffer is not cleared first, as the conversion
  // fills what it uses; one that cannot be allocated throws, which the handler's guard stops.
  int32_t size = length < INT32_MAX ? length + 1 : INT32_MAX;
  std::unique_ptr<char[]> buffer(new char[static_cast<size_t>(size)]);
  buffer[0] = '\0';
  if (mValues != nullptr) mValues->ValueToString(&call->arguments[index], buffer.get(), size);
  buffer[static_cast<size_t>(size) - 1] = '\0';
  return Str(buffer.get());
}

Str XtraInstance::SymbolArgument(const host::CallRecord* call, int index) {
  char buffer[kArgumentBufferSize] = "";
  if (mValues != nullptr) {
    host::Symbol symbol = 0;
    mValues->ValueToSymbol(&call->arguments[index], &symbol);
    mValues->SymbolToString(symbol, buffer, sizeof buffer);
  }
  buffer[sizeof buffer - 1] = '\0';
  return Str(buffer);
}

void XtraInstance::SetIntegerResult(host::CallRecord* call, int32_t value) {
  if (mValues != nullptr) mValues->IntegerToValue(value, &call->result);
}

void XtraInstance::SetStringResult(host::CallRecord* call, const char* text) {
  if (mValues != nullptr) mValues->StringToValue(text, &call->result);
}

void XtraInstance::SetSymbolResult(host::Value* out, const char* name) {
  if (mValues == nullptr) return;
  host::Symbol symbol = 0;
  mValues->StringToSymbol(name, &symbol);
  mValues->SymbolToValue(symbol, out);
}

void XtraInstance::BeginPropertyList(host::CallRecord* call) {
  if (mLists != nullptr) mLists->NewPropertyList(&call->result);
}

void XtraInstance::AddProperty(host::Value* list, const char* name, host::Value* value) {
  if (mValues == nullptr) return;
  host::Symbol symbol = 0;
  mValues->StringToSymbol(name, &symbol);
  host::Value symbolValue = {0, 0};
  mValues->SymbolToValue(symbol, &symbolValue);
  if (mLists != nullptr) mLists->AppendProperty(list, &symbolValue, value);
  mValues->ValueRelease(&symbolValue);
  mValues->ValueRelease(value);
}

void XtraInstance::AddIntegerProperty(host::Value* list, const char* name, int32_t integer) {
  if (mValues == nullptr) return;
  host::Value value = {0, 0};
  mValues->IntegerToValue(integer, &value);
  AddProperty(list, name, &value);
}

void XtraInstance::AddStringProperty(host::Value* list, const char* name, const char* text) {
  if (mValues == nullptr) return;
  host::Value value = {0, 0};
  mValues->StringToValue(text, &value);
  AddProperty(list, name, &value);
}

void XtraInstance::AddSymbolProperty(host::Value* list, const char* name, const char* symbolName) {
  if (mValues == nullptr) return;
  host::Value value = {0, 0};
  SetSymbolResult(&value, symbolName);
  AddProperty(list, name, &value);
}

}  // namespace tw
