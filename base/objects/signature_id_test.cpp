#include "base/objects/signature_id.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/logging/relay_logger.h"

// At global scope: the signature texts name the types as written here.
class CWidget : public virtual CCountedObject {
 public:
  CWidget(int32_t a, const char* b) : a(a), b(b) {}
  int32_t a;
  std::string b;
};

class CDerivedWidget : public CWidget {
 public:
  CDerivedWidget() : CWidget(1, "derived") {}
};

class CFailingWidget : public virtual CCountedObject {
 public:
  explicit CFailingWidget(int32_t code) { throw code; }
};

struct SPlain {};
enum EKind { kKindA };
template <class A, class B>
class TPair {};
template <int N>
class TValued {};
struct SForeignHandle;  // spelled as another module's type
template <>
struct TSignatureTypeName<SForeignHandle> {
  static void Append(std::string& text) { text += "struct _Foreign"; }
};

namespace {

TEST(SignatureText, NamesClassAndArgumentTypes) {
  EXPECT_STREQ(SignatureText<SPlain>(), "TSignatureIDString<class SPlain>::Get");
  EXPECT_STREQ((SignatureText<SPlain, int32_t, EKind>()),
               "TSignatureIDString<class SPlain,int,enum EKind>::Get");
  EXPECT_EQ(AppVarSubNameKey(SignatureText<SPlain>()), "SPlain");
  // One fixed spelling whatever the compiler: the text is a key that every
  // module of the process must write alike.
  EXPECT_STREQ((SignatureText<SPlain, const CCountedPtr<CWidget>&, bool, CCountedPtr<CWidget>>()),
               "TSignatureIDString<class SPlain,class CCountedPtr<class CWidget> const &,bool,"
               "class CCountedPtr<class CWidget> >::Get");
  EXPECT_STREQ((SignatureText<SPlain, const char*, const char (&)[30], int32_t&, const EKind&>()),
               "TSignatureIDString<class SPlain,char const *,char const (&)[30],int &,"
               "enum EKind const &>::Get");
  EXPECT_STREQ((SignatureText<SPlain, TPair<CCountedPtr<CWidget>, int64_t>, TValued<0> const&>()),
               "TSignatureIDString<class SPlain,class TPair<class CCountedPtr<class CWidget>,"
               "__int64>,class TValued<0> const &>::Get");
  EXPECT_STREQ((SignatureText<SPlain, SForeignHandle*, uint32_t, uint64_t, int16_t>()),
               "TSignatureIDString<class SPlain,struct _Foreign *,unsigned int,unsigned __int64,"
               "short>::Get");
  EXPECT_EQ(ExtractPrettyTypeName("f() [with T = int [4]; X = y]"), "int [4]");
  EXPECT_EQ(ExtractPrettyTypeName("f() [with T = A<B, C>]"), "A<B, C>");
}

TEST(SignatureIDString, CallSiteSafeNewStoresOneReference) {
  CCountedPtr<CWidget> widget;
  ASSERT_EQ(SafeNew(widget, 4, "four"), kResultSuccess);
  ASSERT_NE(widget, nullptr);
  EXPECT_EQ(widget->a, 4);
  EXPECT_EQ(widget->b, "four");
  EXPECT_EQ(widget->GetReferenceCount(), 1);

  // The registration is a "@CT" application variable keyed by the signature.
  CAppVarRegistration& registration =
      TSignatureIDString<CCreatorEntry, CWidget, int, const char*>::Get();
  EXPECT_TRUE(registration.IsAttached());
  EXPECT_STREQ(registration.GetEntry()->subName, "class CWidget,int,char const *");
  EXPECT_EQ(&registration, &(TSignatureIDString<CCreatorEntry, CWidget, int, const char*>::Get()));

  // A second creation replaces and releases the old object.
  CWidget* old = widget.Get();
  CCountedPtr<CWidget> keep = widget;
  ASSERT_EQ(SafeNew(widget, 5, "five"), kResultSuccess);
  EXPECT_NE(widget.Get(), old);
  EXPECT_EQ(keep->GetReferenceCount(), 1);
}

TEST(SignatureIDString, FailedCreationLeavesThePointerAndIsLogged) {
  CCountedPtr<CFailingWidget> widget;
  EXPECT_EQ(SafeNew(widget, kResultInvalidArg), kResultInvalidArg);
  EXPECT_EQ(SafeNew(widget, 0), kResultUnhandledException);
  EXPECT_EQ(widget, nullptr);

  struct CRecorder : CRelayLogger {
    std::string lines;
    int32_t Log(const char* function, LogLevel level, const char* text, int32_t length) override {
      lines += std::string(function) + "|" + std::to_string(level) + "|" +
               std::string(text, static_cast<size_t>(length)) + "\n";
      return length;
    }
  } recorder;
  const int32_t line = __LINE__ + 1;
  EXPECT_EQ(SAFE_NEW_LOGGED(&recorder, "CTest::Make", widget, kResultFail), kResultFail);
  EXPECT_EQ(recorder.lines, "CTest::Make|4|Error -2147467259 (Generic failure (E_FAIL)) evaluating "
                            "SafeNew(widget, kResultFail) at line " +
                                std::to_string(line) + ".\n");
  CCountedPtr<CWidget> fine;
  EXPECT_EQ(SAFE_NEW_LOGGED(&recorder, "CTest::Make", fine, 1, "x"), kResultSuccess);
  EXPECT_EQ(recorder.lines.find("SafeNew(fine"), std::string::npos);
}

TEST(SignatureIDString, DynamicCastThroughTheRegistration) {
  CCountedObjectPtr derived = new CDerivedWidget();
  CCountedObjectPtr plain = new CCountedObject();
  CCountedPtr<CWidget> asWidget = SignatureDynamicCast<CWidget>(derived);
  ASSERT_NE(asWidget, nullptr);
  EXPECT_EQ(asWidget->b, "derived");
  EXPECT_EQ(SignatureDynamicCast<CWidget>(plain), nullptr);
  EXPECT_EQ(SignatureDynamicCast<CWidget>(CCountedObjectPtr()), nullptr);
  EXPECT_STREQ((TSignatureIDString<CDynamicCastEntry, CWidget>::Get().GetEntry()->subName),
               "CWidget");
}

}  // namespace
