#pragma once
// What the identity tests read back of an adapter identity: its print form,
// its shared fields and the hash it feeds.
#include <string>

#include "base/text/md5_hash.h"
#include "base/text/string_builder.h"
#include "frames/abstract_adapter_id.h"

inline std::string Printed(const CAbstractAdapterID& id) {
  CStringBuilder text;
  id.Print(text);
  return text.GetText();
}

inline std::string Fields(const CAbstractAdapterID& id) {
  CStringBuilder text;
  id.PrintFields(text);
  return text.GetText();
}

inline CMD5Hash HashOf(const CAbstractAdapterID& id) {
  CMD5Hash hash;
  id.UpdateHash(hash);
  return hash;
}
