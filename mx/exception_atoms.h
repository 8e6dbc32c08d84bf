#pragma once
// Exceptions that cross a module boundary travel as atoms inside replies and
// are turned back into live exceptions on the far side by a registry of
// deserializers keyed by the atom's code.
//
// Generic exception atom 'Engx' (0x45676E78; its bytes read "xngE"):
//   int32 version (1; readers refuse above 100), int32 code, text message.
#include <cstdint>

#include "atoms/core/ser_atom.h"
#include "atoms/core/ser_atom_cursor.h"
#include "base/objects/mx_generic_exception.h"

inline constexpr uint32_t kMxGenericExceptionCode = 0x45676E78;
inline constexpr int32_t kMxGenericExceptionVersion = 1;
inline constexpr int32_t kMxNewestReadableVersion = 100;

// Results of the layer (0 is success).
inline constexpr int32_t kMxResultNoExport = -10101010;
inline constexpr int32_t kMxResultHandshakeVersionLow = -10101009;
inline constexpr int32_t kMxResultHandshakeVersionHigh = -10101008;
inline constexpr int32_t kMxResultReplyVersionLow = -10101007;
inline constexpr int32_t kMxResultReplyVersionHigh = -10101006;
inline constexpr int32_t kMxResultExportConflict = -10101001;
inline constexpr int32_t kMxResultExceptionTooNew = -10101000;
inline constexpr int32_t kMxResultNoTransport = -10100999;
inline constexpr int32_t kMxResultUnservedRequest = -10100998;
inline constexpr int32_t kMxResultTransportState = -10100997;
inline constexpr int32_t kMxResultUnreachableModule = -10100996;
inline constexpr int32_t kMxResultStubTableFull = -10100995;
inline constexpr int32_t kMxResultUnknownTarget = -10100991;
// Unregistered exception type, refused link call, foreign exception object.
inline constexpr int32_t kMxResultUnknownException = -1;
inline constexpr int32_t kMxResultStdException = -2;

// Takes the atom of an exception and throws the live exception.
using MxExceptionDeserializer = void (*)(CSerAtomRef atom);

// Throws MxGenericException(code, "unresolvable stub").
[[noreturn]] void ThrowUnresolvableStub(int32_t code);

// Writes exception's atom into buffer (replacing what it held); returns buffer.
CSerAtomPlainBuffer& SerializeException(const MxGenericException& exception, CSerAtomPlainBuffer& buffer);

// Reads a generic exception atom. A malformed atom throws the atom layer's
// layout error (0x8C010001); a version above 100 throws the exception
// {-10101000, "MxGenericException version too new"} instead of returning.
MxGenericException ReadGenericException(CSerAtomRef atom);

// Adds code -> deserializer unless code is 0 or already registered (the first
// registration stays). True when added.
bool RegisterExceptionType(uint32_t code, MxExceptionDeserializer deserializer);

// Throws the exception that atom holds through its registered deserializer,
// or {-1, "unregistered exception type"}. Returns without throwing only while
// another exception is already unwinding on this thread.
void RethrowSerializedException(CSerAtomRef atom);

// Inside a catch block: the caught exception as an atom. An MxGenericException
// keeps its code and text, a std::exception becomes code -2 with its what()
// text, anything else code -1 with the empty text.
void CaptureCurrentException(CSerAtomPlainBuffer& buffer);
