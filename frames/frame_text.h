#pragma once
// Frame-library objects in log lines: text << object appends the object's
// own print form (its Print operation) and returns the builder.
//
//   CStringBuilder text;
//   text << "Converting " << *frame << " on " << *device;
#include "base/text/string_builder.h"

class CAbstractAdapterID;
class CAbstractAdapterIDSet;
class CAbstractFrame;
class CAbstractFrameDevice;
class CAbstractFrameLibrary;
class CAbstractFrameSpec;
class CAbstractFrameStore;

CStringBuilder& operator<<(CStringBuilder& text, const CAbstractFrame& frame);
CStringBuilder& operator<<(CStringBuilder& text, const CAbstractFrameSpec& spec);
CStringBuilder& operator<<(CStringBuilder& text, const CAbstractAdapterID& adapter);
// The set's print form takes its lock, hence the non-const set.
CStringBuilder& operator<<(CStringBuilder& text, CAbstractAdapterIDSet& set);
CStringBuilder& operator<<(CStringBuilder& text, const CAbstractFrameDevice& device);
// A store prints as the frame device it is.
CStringBuilder& operator<<(CStringBuilder& text, const CAbstractFrameStore& store);
CStringBuilder& operator<<(CStringBuilder& text, const CAbstractFrameLibrary& library);
