#pragma once
// The module-wide state of the module exchange layer, each piece made once on
// first use (any thread may come first) and by MakeExchangeStatics at start-up.
#include <cstdint>

#include "mx/locked_hash_map.h"

// Atom code -> deserializer (a function pointer held as the value).
MxLockedHashMap<MxIntKey>& ExceptionTypeRegistry();

// Registers the generic exception's deserializer the first time it is asked.
void EnsureGenericExceptionRegistered();

// Makes the layer's statics in their start-up order. Step of the module
// initialisation list: it runs before anything can be served.
void MakeExchangeStatics();
