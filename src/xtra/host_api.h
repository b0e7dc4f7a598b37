// The Director host's component interfaces, as the Xtra and our host stand-in (twhost) use them.
// Each service is a struct of pure virtual methods in slot order, QueryInterface being slot 0;
// slots the Xtra never calls are unnamed placeholders.
//
// Formats the host leaves to us, kept deliberately small:
// - Value: 8 bytes, a type code and 32 bits of data whose meaning the host alone knows (an
//   integer, or a handle to a text, a symbol or a list that the host keeps). The Xtra only moves
//   values around and converts them through the value service.
// - Symbol: a 32-bit number the host gives to a name; names compare without regard to case.
// - CallRecord: the handler index, the result value (VOID until a handler sets it) and the
//   argument values in declaration order. The host passes at least as many argument values as
//   the handler declares, VOID for those the caller left out, and no more are ever read.
// - Dictionary entries: a type code, the data and its size (0 meaning a zero-terminated text).
// - Notification data: a 32-bit integer passed by value.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/callconv.h"

namespace host {

using HResult = int32_t;
using Symbol = int32_t;

constexpr HResult kOk = 0;
constexpr HResult kOutOfMemory = static_cast<HResult>(0x80040002);
constexpr HResult kHandlesStillAlive = static_cast<HResult>(0x80040003);
constexpr HResult kNoSuchInterface = static_cast<HResult>(0x80040004);
constexpr HResult kNoSuchClass = static_cast<HResult>(0x80040005);

constexpr uint32_t kVersion = 0x01000140;  // of every class and interface of the Xtra

struct Guid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};
inline bool operator==(const Guid& a, const Guid& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
inline bool operator!=(const Guid& a, const Guid& b) { return !(a == b); }

constexpr Guid kNullGuid = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
// The interface a class row of the class information table carries.
constexpr Guid kClassRowInterface = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// Interfaces the Xtra provides.
constexpr Guid kRegisterInterfaceId = {0xAC3E7803, 0x0002, 0x8FE5, {0x00, 0x00, 0x08, 0x00, 0x07, 0x16, 0x0D, 0xC3}};
constexpr Guid kScriptInterfaceId = {0xAC401FB6, 0x0001, 0xF9B0, {0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26}};
constexpr Guid kNotificationClientId = {0xE58EE2CC, 0x3D86, 0x11D0, {0x90, 0xAC, 0x00, 0x05, 0x9A, 0x80, 0xE8, 0x2F}};

// Services the host provides.
constexpr Guid kValuesId = {0x151A5780, 0x32BD, 0x11D0, {0x81, 0x51, 0x00, 0xAA, 0x00, 0x5F, 0x3C, 0x08}};
constexpr Guid kListsId = {0xAC96CF98, 0x0045, 0x5C0B, {0x00, 0x00, 0x00, 0x40, 0x10, 0x50, 0x23, 0xFB}};
constexpr Guid kPlayerId = {0xAC401B78, 0x0000, 0xFA7D, {0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26}};
constexpr Guid kUtilitiesId = {0xAC96CF89, 0x0045, 0x5879, {0x00, 0x00, 0x00, 0x40, 0x10, 0x50, 0x23, 0xFB}};
constexpr Guid kNotificationsId = {0xCA015FDA, 0x3D86, 0x11D0, {0x81, 0x25, 0x00, 0x05, 0x9A, 0x80, 0xE8, 0x2F}};

// The periodic notification the Xtra registers for; each delivery is a tick.
constexpr Guid kTickNotificationId = {0x3B881B5E, 0x3E12, 0x11D0, {0x99, 0xA6, 0x00, 0x05, 0x9A, 0x80, 0xE8, 0x2F}};

struct Value {
  int32_t type;
  int32_t data;
};

struct CallRecord {
  int32_t handlerIndex;
  Value result;
  int32_t argumentCount;  // for the host's own use; the Xtra never reads it
  Value* arguments;
};

#define TW_HOST_PLACEHOLDER(n) virtual HResult TW_HOSTCALL Unused##n() = 0

struct Unknown {
  virtual HResult TW_HOSTCALL QueryInterface(const Guid* id, void** out) = 0;
  virtual uint32_t TW_HOSTCALL AddRef() = 0;
  virtual uint32_t TW_HOSTCALL Release() = 0;
};

struct Callback : Unknown {};

struct Allocator : Unknown {
  virtual void* TW_HOSTCALL Allocate(uint32_t size) = 0;  // slot 3; null when out of memory
  virtual void TW_HOSTCALL Free(void* memory) = 0;        // slot 4
};

struct Dictionary : Unknown {
  TW_HOST_PLACEHOLDER(3);
  TW_HOST_PLACEHOLDER(4);
  TW_HOST_PLACEHOLDER(5);
  // slot 6; size 0 means the data is a zero-terminated text
  virtual HResult TW_HOSTCALL Put(int32_t typeCode, const void* data, int32_t size, const char* key) = 0;
};

struct RegistryCache : Unknown {
  TW_HOST_PLACEHOLDER(3);
  TW_HOST_PLACEHOLDER(4);
  TW_HOST_PLACEHOLDER(5);
  TW_HOST_PLACEHOLDER(6);
  virtual HResult TW_HOSTCALL AddRegistryEntry(Dictionary* xtraDictionary, const Guid* classId,
                                               const Guid* interfaceId, Dictionary** entry) = 0;  // slot 7
};

struct Values : Unknown {
  virtual HResult TW_HOSTCALL StringToSymbol(const char* text, Symbol* out) = 0;             // 3
  virtual HResult TW_HOSTCALL SymbolToString(Symbol symbol, char* buffer, int32_t size) = 0;  // 4
  TW_HOST_PLACEHOLDER(5);
  TW_HOST_PLACEHOLDER(6);
  virtual HResult TW_HOSTCALL ValueRelease(Value* value) = 0;                          // 7
  virtual HResult TW_HOSTCALL ValueToInteger(const Value* value, int32_t* out) = 0;    // 8
  virtual HResult TW_HOSTCALL ValueToSymbol(const Value* value, Symbol* out) = 0;      // 9
  TW_HOST_PLACEHOLDER(10);
  virtual HResult TW_HOSTCALL ValueStringLength(const Value* value, int32_t* out) = 0;  // 11
  virtual HResult TW_HOSTCALL ValueToString(const Value* value, char* buffer, int32_t size) = 0;  // 12
  TW_HOST_PLACEHOLDER(13);
  TW_HOST_PLACEHOLDER(14);
  TW_HOST_PLACEHOLDER(15);
  TW_HOST_PLACEHOLDER(16);
  virtual HResult TW_HOSTCALL IntegerToValue(int32_t integer, Value* out) = 0;  // 17
  virtual HResult TW_HOSTCALL SymbolToValue(Symbol symbol, Value* out) = 0;     // 18
  TW_HOST_PLACEHOLDER(19);
  virtual HResult TW_HOSTCALL StringToValue(const char* text, Value* out) = 0;  // 20
};

struct Lists : Unknown {
  TW_HOST_PLACEHOLDER(3);
  TW_HOST_PLACEHOLDER(4);
  TW_HOST_PLACEHOLDER(5);
  TW_HOST_PLACEHOLDER(6);
  TW_HOST_PLACEHOLDER(7);
  virtual HResult TW_HOSTCALL NewPropertyList(Value* out) = 0;                                      // 8
  virtual HResult TW_HOSTCALL AppendProperty(Value* list, const Value* name, const Value* value) = 0;  // 9
};

struct Player : Unknown {
  TW_HOST_PLACEHOLDER(3);
  TW_HOST_PLACEHOLDER(4);
  // slot 5; `result` may be null
  virtual HResult TW_HOSTCALL CallGlobalHandler(Symbol handler, int32_t argumentCount, Value* arguments,
                                                Value* result) = 0;
};

struct Utilities : Unknown {
  TW_HOST_PLACEHOLDER(3); TW_HOST_PLACEHOLDER(4); TW_HOST_PLACEHOLDER(5); TW_HOST_PLACEHOLDER(6);
  TW_HOST_PLACEHOLDER(7); TW_HOST_PLACEHOLDER(8); TW_HOST_PLACEHOLDER(9); TW_HOST_PLACEHOLDER(10);
  TW_HOST_PLACEHOLDER(11); TW_HOST_PLACEHOLDER(12); TW_HOST_PLACEHOLDER(13); TW_HOST_PLACEHOLDER(14);
  TW_HOST_PLACEHOLDER(15); TW_HOST_PLACEHOLDER(16); TW_HOST_PLACEHOLDER(17); TW_HOST_PLACEHOLDER(18);
  TW_HOST_PLACEHOLDER(19); TW_HOST_PLACEHOLDER(20); TW_HOST_PLACEHOLDER(21); TW_HOST_PLACEHOLDER(22);
  TW_HOST_PLACEHOLDER(23); TW_HOST_PLACEHOLDER(24); TW_HOST_PLACEHOLDER(25); TW_HOST_PLACEHOLDER(26);
  TW_HOST_PLACEHOLDER(27); TW_HOST_PLACEHOLDER(28); TW_HOST_PLACEHOLDER(29); TW_HOST_PLACEHOLDER(30);
  TW_HOST_PLACEHOLDER(31); TW_HOST_PLACEHOLDER(32); TW_HOST_PLACEHOLDER(33); TW_HOST_PLACEHOLDER(34);
  TW_HOST_PLACEHOLDER(35); TW_HOST_PLACEHOLDER(36); TW_HOST_PLACEHOLDER(37); TW_HOST_PLACEHOLDER(38);
  TW_HOST_PLACEHOLDER(39); TW_HOST_PLACEHOLDER(40); TW_HOST_PLACEHOLDER(41);
  // slot 42: the application instance handle and the stage window handle
  virtual HResult TW_HOSTCALL GetAppAndStage(void** applicationInstance, void** stageWindow) = 0;
};

struct NotificationClient;

struct Notifications : Unknown {
  virtual HResult TW_HOSTCALL RegisterClient(NotificationClient* client, const Guid* notification, int32_t data,
                                             void* reference) = 0;  // 3; the host keeps a reference to the client
  // 4; the host finds the registration by notification and reference, and drops its client
  virtual HResult TW_HOSTCALL UnregisterClient(NotificationClient* client, const Guid* notification,
                                               void* reference) = 0;
};

// Interfaces of the Xtra, called by the host.
struct RegisterInterface : Unknown {
  virtual HResult TW_HOSTCALL Register(RegistryCache* cache, Dictionary* xtraDictionary) = 0;
};

struct NotificationClient : Unknown {
  virtual HResult TW_HOSTCALL Notify(const Guid* notification, int32_t data, void* reference) = 0;
};

// The script interface: Call, then one method per handler (twSetFullscreen before twInit).
struct ScriptInterface : Unknown {
  virtual HResult TW_HOSTCALL Call(CallRecord* call) = 0;
  virtual HResult TW_HOSTCALL twSetFullscreen(CallRecord* call) = 0;
  virtual HResult TW_HOSTCALL twInit(CallRecord* call) = 0;
  virtual HResult TW_HOSTCALL twInitHiscores(CallRecord* call) = 0;
  virtual HResult TW_HOSTCALL twSetProperty(CallRecord* call) = 0;
  virtual HResult TW_HOSTCALL twLogScore(CallRecord* call) = 0;
  virtual HResult TW_HOSTCALL twGetRememberedUserInfo(CallRecord* call) = 0;
  virtual HResult TW_HOSTCALL twRequestCategoryInformation(CallRecord* call) = 0;
  virtual HResult TW_HOSTCALL twGetServerRequestStatus(CallRecord* call) = 0;
  virtual HResult TW_HOSTCALL twGetCategoryCount(CallRecord* call) = 0;
  virtual HResult TW_HOSTCALL twGetCategoryName(CallRecord* call) = 0;
  virtual HResult TW_HOSTCALL twRequestScores(CallRecord* call) = 0;
  virtual HResult TW_HOSTCALL twGetScoreCount(CallRecord* call) = 0;
  virtual HResult TW_HOSTCALL twGetScore(CallRecord* call) = 0;
  virtual HResult TW_HOSTCALL twGetUserBestScore(CallRecord* call) = 0;
  virtual HResult TW_HOSTCALL twSubmitScore(CallRecord* call) = 0;
  virtual HResult TW_HOSTCALL twClearScores(CallRecord* call) = 0;
  virtual HResult TW_HOSTCALL twEncryptData(CallRecord* call) = 0;
  virtual HResult TW_HOSTCALL twDecryptData(CallRecord* call) = 0;
  virtual HResult TW_HOSTCALL twPlaySwf(CallRecord* call) = 0;
};

#undef TW_HOST_PLACEHOLDER

// The host's object header, first in every instance record the host makes for the Xtra: the host
// object that counts the instance's references and answers its QueryInterface, and the two
// services the host gives every instance.
struct ObjectHeader {
  Unknown* mObject;
  Callback* mCallback;
  Allocator* mAllocator;
};

// One row of the class information table.
struct ClassInfoRow {
  Guid classId;
  uint32_t classVersion;
  Guid interfaceId;
  uint32_t interfaceVersion;
};
static_assert(sizeof(ClassInfoRow) == 40, "class information rows are 40 bytes");

using CreateRoutine = HResult(TW_HOSTCALL*)(void* instance);
using DestroyRoutine = void(TW_HOSTCALL*)(void* instance);

// The module's exports, as the host calls them.
using DllGetClassFormFn = HResult(TW_HOSTCALL*)(const Guid* classId, uint32_t* instanceSize, CreateRoutine* create,
                                                DestroyRoutine* destroy);
using DllGetClassInfoFn = HResult(TW_HOSTCALL*)(Allocator* allocator, ClassInfoRow** table);
using DllGetInterfaceFn = HResult(TW_HOSTCALL*)(void* instance, const Guid* classId, const Guid* interfaceId,
                                                void** out);
using DllGetClassObjectFn = HResult(TW_HOSTCALL*)(const void*, const void*, void**);
using DllCanUnloadNowFn = HResult(TW_HOSTCALL*)();

}  // namespace host
