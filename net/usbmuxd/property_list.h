#pragma once
// A small XML property-list codec: just what the usbmuxd messages need.
//
// A tolerant tokenizer builds a tree of BarebonesPlistNode (elements,
// attributes, text); lookups follow the plist convention of a <key> element
// followed by its value element. Arrays, booleans, data, dates and reals are
// not understood; entity references, comments and CDATA are not interpreted
// (a comment makes the document fail). Names and keys compare without regard
// to ASCII case.
//
//   CCountedPtr<BarebonesPlistNode> root = BarebonesPlistTokenizer(text).ParseDocument();
//   CCountedPtr<BarebonesPlistNode> plist = root ? root->FindChild("plist") : nullptr;
//   CCountedPtr<BarebonesPlistNode> dict = plist ? plist->FindChild("dict") : nullptr;
//   int64_t number = dict->GetIntegerForKey("Number", -1);
//
// Written property lists are fixed texts (tab indentation, line-feed line
// ends) built with the helpers at the end.
#include <cstdint>

#include "base/objects/counted_object.h"
#include "base/objects/counted_ptr_array.h"
#include "base/text/string_builder.h"

struct BarebonesPlistNode : public virtual CCountedObject {
  static constexpr int32_t kElement = 1;
  static constexpr int32_t kAttribute = 2;
  static constexpr int32_t kText = 3;

  BarebonesPlistNode(int32_t kind, const char* name);
  ~BarebonesPlistNode() override;

  // The first child element (attribute false) or attribute (attribute true;
  // of the closing tag when closing is set) named name, ignoring case.
  CCountedPtr<BarebonesPlistNode> FindChild(const char* name, bool attribute = false,
                                            bool closing = false) const;
  // The element that follows the <key> element whose text is key (any case);
  // text nodes between them are skipped.
  CCountedPtr<BarebonesPlistNode> FindValueForKey(const char* key) const;
  // The text children's values, concatenated.
  CStringBuilder GetText() const;
  // The value of an <integer> element (signed decimal, spaces and tabs
  // ignored); fallback when absent, malformed or out of range.
  int64_t GetIntegerForKey(const char* key, int64_t fallback) const;
  // The text of a <string> element, else a copy of fallback.
  CStringBuilder GetStringForKey(const char* key, const CStringBuilder& fallback) const;
  // The value when it is a <dict> element, else null.
  CCountedPtr<BarebonesPlistNode> GetDictForKey(const char* key) const;

  int32_t kind;
  CStringBuilder name;
  int32_t valueKind = 0;  // a BarebonesPlistTokenizer token kind, 0 for none
  CStringBuilder value;
  TCountedPtrArray<BarebonesPlistNode> attributes;
  TCountedPtrArray<BarebonesPlistNode> children;
  TCountedPtrArray<BarebonesPlistNode> closingAttributes;
};

using BarebonesPlistNodePtr = CCountedPtr<BarebonesPlistNode>;

class BarebonesPlistTokenizer {
 public:
  // Token kinds.
  static constexpr int32_t kEnd = 0;
  static constexpr int32_t kOpen = 1;       // "<" outside a tag
  static constexpr int32_t kClose = 2;      // ">" inside a tag
  static constexpr int32_t kSlash = 3;      // "/"
  static constexpr int32_t kQuestion = 4;   // "?"
  static constexpr int32_t kBang = 5;       // "!"
  static constexpr int32_t kWord = 6;       // letters, digits, "_"
  static constexpr int32_t kEquals = 7;     // "="
  static constexpr int32_t kQuoted = 8;     // "..." (text without the quotes)
  static constexpr int32_t kTextToken = 9;  // text outside tags
  static constexpr int32_t kError = 10;
  // Elements nested deeper than this make the document fail: the parser
  // recurses once per level and the text comes from outside.
  static constexpr int32_t kMaxDepth = 64;

  // Borrows text, a NUL-terminated string that must outlive the tokenizer.
  explicit BarebonesPlistTokenizer(const char* text);

  // Scans one token from the cursor into kind and text; the cursor moves
  // past it (not past an error).
  void NextToken(int32_t& kind, CStringBuilder& text);
  // Makes the next token the current one.
  void Advance();

  // The root element (for a usual plist, the XML declaration), or null.
  BarebonesPlistNodePtr ParseDocument();
  // Entered with the token after "<" current; null for malformed input.
  BarebonesPlistNodePtr ParseElement();
  // Entered on a bare word or quoted string.
  BarebonesPlistNodePtr ParseAttribute();

  int32_t GetTokenKind() const { return mKind; }
  const CStringBuilder& GetTokenText() const { return mText; }

 private:
  BarebonesPlistNodePtr ParseElementAt(int32_t depth);

  const char* mCursor;
  bool mInsideTag = false;
  int32_t mKind = kEnd;
  CStringBuilder mText;
};

// The fixed frame of every written property list: the XML declaration, the
// DOCTYPE line, "<plist version=\"1.0\">" and a tab and "<dict>", each line
// ended by a line feed.
void AppendPlistHeader(CStringBuilder& out);
// A tab and "</dict>", then "</plist>", each ended by a line feed.
void AppendPlistFooter(CStringBuilder& out);
// One entry: two tabs, "<key>key</key>", line feed; two tabs, the value
// element "<type>value</type>", line feed. Nothing is escaped.
void AppendPlistEntry(CStringBuilder& out, const char* key, const char* type, const char* value);
