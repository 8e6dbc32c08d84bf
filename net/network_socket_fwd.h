#pragma once
// Forward declarations of the network socket classes and their counted
// pointers, for headers that only pass sockets around (the factories).
#include "base/objects/counted_object.h"

class CAbstractIODescriptor;
class CNetworkSocket;
class CNetworkListeningSocket;
class CNetworkIOSocket;
class CNetworkStreamSocket;
class CNetworkDatagramSocket;
class CNetworkConnectedDatagramSocket;

using CAbstractIODescriptorPtr = CCountedPtr<CAbstractIODescriptor>;
using CNetworkSocketPtr = CCountedPtr<CNetworkSocket>;
using CNetworkIOSocketPtr = CCountedPtr<CNetworkIOSocket>;
using CNetworkListeningSocketPtr = CCountedPtr<CNetworkListeningSocket>;
using CNetworkStreamSocketPtr = CCountedPtr<CNetworkStreamSocket>;
using CNetworkDatagramSocketPtr = CCountedPtr<CNetworkDatagramSocket>;
using CNetworkConnectedDatagramSocketPtr = CCountedPtr<CNetworkConnectedDatagramSocket>;
