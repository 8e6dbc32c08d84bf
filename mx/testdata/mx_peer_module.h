#pragma once
// What the test binary and the peer module (a shared library with its own
// copy of the exchange layer, mx_peer_module.cpp beside this file) agree on: the
// peer's C entry points and the signatures of the entries it exports.
#include <cstdint>

#include "mx/export_names.h"
#include "mx/transport.h"

namespace mx_peer {

// The peer's link function, which counts the ends made and closed through it.
using LinkFunctionEntry = MxLinkFunction (*)();
inline constexpr const char* kLinkEntry = "tarnix_mx_peer_link";
// A link function that answers every handshake with version 65537.
inline constexpr const char* kNewerLinkEntry = "tarnix_mx_peer_link_newer";
// int32_t (): ends made through the peer's link functions and not yet closed.
using OpenEndsEntry = int32_t (*)();
inline constexpr const char* kOpenEndsEntry = "tarnix_mx_peer_open_ends";
// void (uint64_t[2]): the peer's module id.
using ModuleIDEntry = void (*)(uint64_t half[2]);
inline constexpr const char* kModuleIDEntry = "tarnix_mx_peer_module_id";

// Exports of the peer; the arguments and answers are int32 items.
inline constexpr const char* kAdd = "int __cdecl Peer::Add(int,int)";        // a + b
inline constexpr const char* kFail = "int __cdecl Peer::Fail(void)";         // stub answers -42
inline constexpr const char* kThrow = "int __cdecl Peer::Throw(void)";       // MxGenericException 77
inline constexpr const char* kThrowStd = "int __cdecl Peer::ThrowStd(void)"; // std::runtime_error
inline constexpr const char* kThrowForeign = "int __cdecl Peer::ThrowForeign(void)";  // atom 'Xfrn'
// AskBack(name, x): looks name up among the modules the peer knows, calls
// it with x by its direct address and by its call key; answers both results.
inline constexpr const char* kAskBack = "int __cdecl Peer::AskBack(char const *,int)";
inline constexpr int32_t kThrownCode = 77;
inline constexpr uint32_t kForeignExceptionCode = 0x5866726E;  // 'Xfrn', registered nowhere
inline constexpr MxExportKind kEntryKind = 3;  // a function by its qualified name

}  // namespace mx_peer
