#pragma once
// How the combined identities of one GPU that several interfaces drive
// answer the identity questions from their parts. Each combined identity
// has a DirectX part (the LUID) and one or two more parts (CUDA ordinal,
// Intel implementation code); the rules below are written over the part
// types so that they are the same code whatever provides the DirectX part.
// Self is the combined class; each part's own rule is called non-virtually
// through its qualified name.
//
// Every piece of a print form follows the previous one after one blank.
#include "base/text/md5_hash.h"
#include "base/text/string_builder.h"
#include "frames/abstract_adapter_id.h"

// DirectX part D and one more part P: another Self agrees in both parts;
// any other P is compared by P's rule alone; everything else by D's.
template <class Self, class D, class P>
bool IsSameTwoPartAdapter(const Self& self, const CAbstractAdapterID* other) {
  if (dynamic_cast<const Self*>(other) != nullptr) {
    return self.P::IsSameAdapter(other) && self.D::IsSameAdapter(other);
  }
  if (dynamic_cast<const P*>(other) != nullptr) return self.P::IsSameAdapter(other);
  return self.D::IsSameAdapter(other);
}

// Parts C (CUDA), D (DirectX) and I (Intel): other must have at least one of
// the three, and every one it has must agree.
template <class Self, class C, class D, class I>
bool IsSameThreePartAdapter(const Self& self, const CAbstractAdapterID* other) {
  const bool hasCuda = dynamic_cast<const C*>(other) != nullptr;
  const bool hasIntel = dynamic_cast<const I*>(other) != nullptr;
  const bool hasDirectX = dynamic_cast<const D*>(other) != nullptr;
  if (!hasCuda && !hasIntel && !hasDirectX) return false;
  if (hasCuda && !self.C::IsSameAdapter(other)) return false;
  if (hasIntel && !self.I::IsSameAdapter(other)) return false;
  if (hasDirectX && !self.D::IsSameAdapter(other)) return false;
  return true;
}

// "[" + opener + PrintFields + " " + the DirectX part's LUID, then each
// further piece (a member function printing into the text) after a blank,
// then "]". The opener carries its trailing blank: "DirectXCudaAdapter ".
template <class Self, class... Pieces>
void PrintInteropAdapter(const Self& self, CStringBuilder& text, const char* opener,
                         Pieces... pieces) {
  text << "[" << opener;
  self.PrintFields(text);
  text << " ";
  self.PrintLUID(text);
  ((text << " ", (self.*pieces)(text)), ...);
  text << "]";
}

// Feeds the parts' identity words in the order given: each a part type
// whose UpdateHash is called non-virtually.
template <class... Parts, class Self>
void UpdateInteropAdapterHash(const Self& self, CMD5Hash& hash) {
  (static_cast<const Parts&>(self).Parts::UpdateHash(hash), ...);
}
