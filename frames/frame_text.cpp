#include "frames/frame_text.h"

#include "frames/abstract_adapter_id.h"
#include "frames/abstract_adapter_id_set.h"
#include "frames/abstract_frame.h"
#include "frames/abstract_frame_device.h"
#include "frames/abstract_frame_library.h"
#include "frames/abstract_frame_spec.h"
#include "frames/abstract_frame_store.h"

CStringBuilder& operator<<(CStringBuilder& text, const CAbstractFrame& frame) {
  frame.Print(text);
  return text;
}

CStringBuilder& operator<<(CStringBuilder& text, const CAbstractFrameSpec& spec) {
  spec.Print(text);
  return text;
}

CStringBuilder& operator<<(CStringBuilder& text, const CAbstractAdapterID& adapter) {
  adapter.Print(text);
  return text;
}

CStringBuilder& operator<<(CStringBuilder& text, CAbstractAdapterIDSet& set) {
  set.Print(text);
  return text;
}

CStringBuilder& operator<<(CStringBuilder& text, const CAbstractFrameDevice& device) {
  device.Print(text);
  return text;
}

CStringBuilder& operator<<(CStringBuilder& text, const CAbstractFrameStore& store) {
  return text << static_cast<const CAbstractFrameDevice&>(store);
}

CStringBuilder& operator<<(CStringBuilder& text, const CAbstractFrameLibrary& library) {
  library.Print(text);
  return text;
}
